// SPDX-License-Identifier: GPL-3.0-or-later
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { analyze, open, rowOf, screenHeading } from './steps';

// Analyses the link on Home and downloads it in the format the analysis picked.
async function download(page: Page, link: string, title: string) {
  await analyze(page, link, title);
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  await expect(screenHeading(page, 'Downloads')).toBeVisible();
}

test('a new download lists above finished ones, finished rows play and clear, a slow one shows KB/s', async ({
  page,
  app,
  media,
}) => {
  await download(page, media.url('/clip/Clip.mp4'), 'Clip');
  await expect(rowOf(page, 'Clip').getByText('Completed', { exact: true })).toBeVisible();
  // Playing needs the library to have taken the file in; that happens after the completion.
  await expect
    .poll(async () => (await app.invoke<{ items: unknown[] }>('library_query', { query: {} })).items.length)
    .toBe(1);

  // The new download goes on top, above the finished one.
  await download(page, media.url('/trickle/Trickle.mp4'), 'Trickle');
  const rows = page.getByRole('main').getByRole('listitem');
  await expect(rows).toHaveText([/Trickle/, /Clip/]);

  // It arrives at about 32 KB/s: the speed reads in KB/s, beside its percentage.
  const slow = rowOf(page, 'Trickle');
  await expect(slow.getByText(/^\d+ KB\/s · \d+:\d\d left$/)).toBeVisible();
  await expect(slow.getByText(/^\d{1,2}%$/)).toBeVisible();
  const finished = rowOf(page, 'Clip');
  await expect(finished.getByText('100%', { exact: true })).toBeVisible();

  // "Play" on the finished row opens it in the Player.
  await finished.getByRole('button', { name: 'Play', exact: true }).click();
  await expect(screenHeading(page, 'Clip')).toBeVisible();
  await expect(page.locator('video')).toBeVisible();

  // "Clear completed" takes the finished row off the list; the running one stays and the
  // history still has the finished one.
  await open(page, 'Downloads');
  const clear = page.getByRole('button', { name: 'Clear completed' });
  await clear.click();
  await expect(rows).toHaveText([/Trickle/]);
  await expect(clear).toBeDisabled();
  await open(page, 'History');
  await expect(rowOf(page, 'Clip')).toContainText('Completed');
});
