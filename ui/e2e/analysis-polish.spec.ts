// SPDX-License-Identifier: GPL-3.0-or-later
import type { Page } from '@playwright/test';
import { expect, test, type App } from './fixtures';
import type { MediaServer } from './media-server';
import { analyze, open, rowOf, screenHeading, tasks } from './steps';

const SPACE_WARNING =
  /^This file needs 1024 TB, but only \d+(\.\d)? [KMGT]?B is free in .+\. Free some space or choose another folder\.$/;

// The clip downloaded from the analysis of its link, until it is in the library.
async function downloadClip(page: Page, app: App, link: string) {
  await analyze(page, link, 'Clip');
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  await expect(screenHeading(page, 'Downloads')).toBeVisible();
  await expect(rowOf(page, 'Clip').getByText('Completed', { exact: true })).toBeVisible();
  await expect
    .poll(async () => (await app.invoke<{ total: number }>('library_query', { query: {} })).total)
    .toBe(1);
}

test('a file larger than the free space is named before the click, and its start is refused in the same words', async ({
  page,
  app,
  media,
}) => {
  await analyze(page, media.url('/huge/Enormous.mp4'), 'Enormous');
  const alert = page.getByRole('alert').filter({ hasText: 'This file needs' });
  const warning = alert.getByText(SPACE_WARNING);
  await expect(warning).toBeVisible();
  await expect(warning).toContainText(`is free in ${app.downloadDir}.`);
  await expect(alert.getByRole('button', { name: 'Change folder' })).toBeVisible();
  const before = await warning.textContent();

  // The program refuses it anyway; its own sentence replaces the warning, and nothing starts.
  const answer = page.waitForResponse('**/api/invoke/downloads_start');
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  expect((await answer).status()).toBe(400);
  // Once the answer is taken in, the sentence stands in the panel only, not in a toast as well.
  await expect(page.getByRole('button', { name: 'Download', exact: true })).toBeEnabled();
  await expect(warning).toHaveText(before ?? '');
  await expect(page.getByText(SPACE_WARNING)).toHaveCount(1);
  await expect(screenHeading(page, 'Enormous')).toBeVisible();
  expect(await tasks(app)).toEqual([]);
});

test('a link already in the library says so and downloads again only on a second click', async ({
  page,
  app,
  media,
}) => {
  const link = media.url('/clip/Clip.mp4');
  await downloadClip(page, app, link);

  const starts: string[] = [];
  page.on('request', (request) => {
    if (request.url().includes('/api/invoke/downloads_start')) starts.push(request.postData() ?? '');
  });
  await analyze(page, link, 'Clip');
  const notice = page.getByRole('status').filter({ hasText: 'Already in your library' });
  await expect(notice).toContainText('Clip');

  // The second copy goes by a name of its own, typed into the file name field.
  await page.getByLabel('File name').fill('Clip, second copy');
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  const again = page.getByRole('button', { name: 'Download again' });
  await expect(again).toBeVisible();
  expect(starts).toEqual([]);

  await again.click();
  await expect(screenHeading(page, 'Downloads')).toBeVisible();
  expect(starts).toHaveLength(1);
  const titles = async () =>
    (await app.invoke<{ items: { title: string }[] }>('library_query', { query: {} })).items.map((item) => item.title);
  await expect.poll(async () => (await titles()).sort()).toEqual(['Clip', 'Clip, second copy']);

  // Play opens the newest copy in the Player.
  await analyze(page, link, 'Clip');
  await page
    .getByRole('status')
    .filter({ hasText: 'Already in your library' })
    .getByRole('button', { name: 'Play' })
    .click();
  await expect(screenHeading(page, 'Clip, second copy')).toBeVisible();
});

// Each cause reads as itself, with the action that helps.
interface Failure {
  cause: string;
  link: (media: MediaServer) => string;
  heading: string;
  reason: RegExp;
  action: string;
}

const FAILURES: Failure[] = [
  {
    cause: 'a page that is not there',
    link: (media) => media.url('/gone/Nope.mp4'),
    heading: 'Nothing found at this link',
    reason: /^Reason: .*HTTP 404/,
    action: 'Check the link',
  },
  {
    cause: 'a host that refuses the connection',
    link: () => 'http://127.0.0.1:9/x.mp4',
    heading: 'The website could not be reached',
    reason: /^Reason: the website could not be reached/,
    action: 'Try again',
  },
];

for (const { cause, link, heading, reason, action } of FAILURES) {
  test(`the analysis of ${cause} reads "${heading}"`, async ({ page, media }) => {
    const url = link(media);
    await open(page, 'Home');
    await page.getByLabel('Media link').fill(url);
    await page.getByRole('button', { name: 'Analyze' }).click();
    // yt-dlp has its say too before the program gives up on the link.
    await expect(screenHeading(page, heading)).toBeVisible({ timeout: 30_000 });
    await expect(page.getByText(reason)).toBeVisible();
    await expect(page.getByText('No downloadable media found')).toHaveCount(0);
    await page.getByRole('button', { name: action, exact: true }).click();
    if (action === 'Check the link') {
      await expect(screenHeading(page, 'Home')).toBeVisible();
      await expect(page.getByLabel('Media link')).toHaveValue(url);
      await expect(page.getByLabel('Media link')).toBeFocused();
    } else {
      // Read afresh, and failing the same way.
      await expect(page.getByText('Reading available formats…')).toBeVisible();
      await expect(screenHeading(page, heading)).toBeVisible({ timeout: 30_000 });
    }
  });
}

test('a title renamed with characters that file names refuse is shown as typed', async ({ page, app, media }) => {
  const title = 'Test Pattern: 1080p / "HD"?';
  await downloadClip(page, app, media.url('/clip/Clip.mp4'));

  await open(page, 'Library');
  const card = page.getByRole('main').getByRole('listitem', { name: 'Clip' });
  await card.focus();
  await page.keyboard.press('F2');
  const field = page.getByRole('dialog').getByLabel('Title');
  await field.fill(title);
  await page.getByRole('dialog').getByRole('button', { name: 'Rename' }).click();

  const renamed = page.getByRole('main').getByRole('listitem', { name: title, exact: true });
  await expect(renamed.locator('.card-title')).toHaveText(title);
  await renamed.click();
  await expect(screenHeading(page, title)).toBeVisible();
});
