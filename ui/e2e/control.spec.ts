// SPDX-License-Identifier: GPL-3.0-or-later
import { stat } from 'node:fs/promises';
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
  // The bytes so far stay on disk for the resume.
  const [part] = await partFiles(app.downloadDir);
  expect(part).toBeDefined();
  const kept = (await stat(join(app.downloadDir, part ?? ''))).size;
  expect(kept).toBeGreaterThan(0);

  const asked = media.requests().length;
  await row.getByRole('button', { name: 'Resume', exact: true }).click();
  await expect(row.getByText(SPEED)).toBeVisible();
  expect(media.requests().slice(asked)).toContainEqual({
    path: '/slow/Voyage.mp4',
    rangeStart: kept,
  });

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
