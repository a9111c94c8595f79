// SPDX-License-Identifier: GPL-3.0-or-later
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { expect, test } from './fixtures';
import { analyze, open, partFiles, rowOf, screenHeading } from './steps';

const SPEED = /^\d+\.\d MB\/s/;

test('a running download pauses, resumes from where it stopped and is cancelled after a confirmation', async ({
  page,
  app,
  media,
}) => {
  await analyze(page, media.url('/slow/Voyage.mp4'), 'Voyage');
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  await expect(screenHeading(page, 'Downloads')).toBeVisible();
  const row = rowOf(page, 'Voyage');
  await expect(row.getByText(SPEED)).toBeVisible();

  await row.getByRole('button', { name: 'Pause', exact: true }).click();
  await expect(row.getByText('Paused', { exact: true })).toBeVisible();
  await expect(page.getByRole('navigation').getByText('All paused')).toBeVisible();
  // The bytes so far stay on disk for the resume. A large file comes in over several
  // connections: its state beside the part file says where each segment's data ends.
  const [part] = await partFiles(app.downloadDir);
  expect(part).toBeDefined();
  const partPath = join(app.downloadDir, part ?? '');
  const segments = (await readFile(`${partPath}.segs`, 'utf8'))
    .split('\n')
    .filter((line) => line.startsWith('segment '))
    .map((line) => line.split(' ').slice(1).map(Number) as [number, number, number]);
  const resumeFrom = segments.filter(([start, end, done]) => start + done < end).map(([start, , done]) => start + done);
  expect(resumeFrom.length).toBeGreaterThan(0);
  expect(segments.reduce((sum, [, , done]) => sum + done, 0)).toBeGreaterThan(0);
  expect((await stat(partPath)).size).toBeGreaterThan(0);

  const asked = media.requests().length;
  await row.getByRole('button', { name: 'Resume', exact: true }).click();
  await expect(row.getByText(SPEED)).toBeVisible();
  for (const rangeStart of resumeFrom) {
    await expect
      .poll(() => media.requests().slice(asked))
      .toContainEqual({ path: '/slow/Voyage.mp4', rangeStart });
  }

  // "Keep" leaves it running.
  const cancel = row.getByRole('button', { name: 'Cancel download' });
  const dialog = page.getByRole('dialog', { name: 'Cancel this download?' });
  await cancel.click();
  const body = /^“Voyage” will stop and the partial file \(\d+ (B|KB|MB)\) will be deleted\.$/;
  await expect(dialog.getByText(body)).toBeVisible();
  await dialog.getByRole('button', { name: 'Keep' }).click();
  await expect(dialog).toBeHidden();
  await expect(row.getByText(SPEED)).toBeVisible();

  await cancel.click();
  await dialog.getByRole('button', { name: 'Cancel download' }).click();
  await expect(row).toHaveCount(0);
  await expect(page.getByText('Nothing downloading. Paste a link on Home to start.')).toBeVisible();
  await expect.poll(() => partFiles(app.downloadDir)).toEqual([]);

  await open(page, 'History');
  await expect(rowOf(page, 'Voyage')).toContainText('Cancelled');
});
