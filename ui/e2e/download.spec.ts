// SPDX-License-Identifier: GPL-3.0-or-later
import { expect, test } from './fixtures';
import { open, paste, rowOf, screenHeading } from './steps';

test('a pasted direct link downloads, joins the library, plays from where it stopped and is in the history', async ({
  page,
  app,
  media,
}) => {
  const link = media.url('/clip/Clip.mp4');

  // A paste into the focused field only fills it; "Analyze" starts the analysis.
  const field = page.getByLabel('Media link');
  await field.focus();
  await paste(page, link);
  await expect(field).toHaveValue(link);
  await expect(screenHeading(page, 'Home')).toBeVisible();
  await page.getByRole('button', { name: 'Analyze' }).click();

  await expect(screenHeading(page, 'Clip')).toBeVisible();
  await expect(page.getByText('Direct file · can resume if interrupted')).toBeVisible();
  await expect(page.getByRole('radio', { name: /^MP4 · original file/ })).toBeChecked();
  await page.getByRole('button', { name: 'Download', exact: true }).click();

  // The clip takes about two seconds to arrive: the bar shows a value on the way, then the end.
  await expect(screenHeading(page, 'Downloads')).toBeVisible();
  const row = rowOf(page, 'Clip');
  const bar = row.getByRole('progressbar');
  await expect
    .poll(
      async () => {
        const value = Number(await bar.getAttribute('aria-valuenow'));
        return value > 0 && value < 100;
      },
      { message: 'progress between 0 and 100 %', intervals: [100] },
    )
    .toBe(true);
  await expect(row.getByText('Completed', { exact: true })).toBeVisible();
  await expect(bar).toHaveAttribute('aria-valuenow', '100');
  await expect(row).toContainText(/(\d+ [KM]?B) of \1/);
  await expect(row.getByRole('button', { name: 'Show in folder' })).toBeVisible();

  // The library shows it with the thumbnail the program cut, loaded from the asset endpoint.
  await open(page, 'Library');
  const card = page.getByRole('main').getByRole('listitem', { name: 'Clip' });
  const thumbnail = card.locator('img');
  await expect(thumbnail).toHaveAttribute('src', /\/asset\/.+\?token=/, { timeout: 30_000 });
  const loadedWidth = () =>
    thumbnail.evaluate((image: HTMLImageElement) => (image.complete ? image.naturalWidth : 0));
  await expect.poll(loadedWidth).toBeGreaterThan(0);

  // It plays by itself; ten seconds on, a pause keeps the position for the next visit.
  await card.click();
  await expect(screenHeading(page, 'Clip')).toBeVisible();
  const video = page.locator('video');
  const currentTime = () => video.evaluate((element: HTMLVideoElement) => element.currentTime);
  await expect.poll(currentTime).toBeGreaterThan(0.5);
  await page.getByRole('button', { name: 'Forward 10 seconds' }).click();
  await expect.poll(currentTime).toBeGreaterThanOrEqual(10);
  await page.getByRole('button', { name: 'Play/Pause (Space)' }).click();
  await expect.poll(() => video.evaluate((element: HTMLVideoElement) => element.paused)).toBe(true);
  const position = Math.floor(await currentTime());

  const { items } = await app.invoke<{ items: { id: number }[] }>('library_query', { query: {} });
  expect(items).toHaveLength(1);
  const key = `lm:position:${items[0]?.id}`;
  const stored = () => page.evaluate((name) => localStorage.getItem(name), key);
  await expect.poll(stored).toBe(String(position));

  await open(page, 'Library');
  await card.click();
  // Within a few seconds of the load: a start from the beginning could not get there that soon.
  await expect.poll(currentTime, { timeout: 5_000 }).toBeGreaterThanOrEqual(position);
  expect(await currentTime()).toBeLessThan(position + 3);

  await open(page, 'History');
  await expect(rowOf(page, 'Clip')).toContainText('Completed');
});
