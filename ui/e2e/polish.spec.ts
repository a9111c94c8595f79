// SPDX-License-Identifier: GPL-3.0-or-later
import type { Page, TestInfo } from '@playwright/test';
import { expect, test, type App } from './fixtures';
import type { MediaServer } from './media-server';
import { directRequest, open, screenHeading } from './steps';

// A paste outside the text fields, as the engine delivers it: the text rides on the event.
async function pasteText(page: Page, text: string) {
  await page.evaluate((value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

async function shoot(page: Page, testInfo: TestInfo, name: string) {
  const path = testInfo.outputPath(`${name}.png`);
  await page.screenshot({ path });
  await testInfo.attach(name, { path, contentType: 'image/png' });
}

// A clip downloaded through the command line: a precondition here, not the flow under test.
async function downloaded(app: App, media: MediaServer, title: string) {
  await app.invoke('downloads_start', { request: directRequest(media.url(`/clip/${title}.mp4`), title) });
  const history = async () =>
    (await app.invoke<{ title: string }[]>('history_list', { limit: 5 })).map((entry) => entry.title);
  await expect.poll(history, { timeout: 30_000 }).toContain(title);
  const library = async () =>
    (await app.invoke<{ total: number }>('library_query', { query: { search: title } })).total;
  await expect.poll(library, { timeout: 30_000 }).toBe(1);
}

test('two pasted links: the first is analysed, the second waits under it until asked for', async ({
  page,
  media,
}, testInfo) => {
  const first = media.url('/clip/First.mp4');
  const second = media.url('/clip/Second.mp4');
  await pasteText(page, `${first}\n${second}\n`);

  await expect(screenHeading(page, 'First')).toBeVisible();
  const waiting = page.getByRole('region', { name: 'Also pasted:' });
  await expect(waiting.getByRole('listitem')).toHaveText([`${second}Analyze`]);
  await shoot(page, testInfo, 'also-pasted');

  await waiting.getByRole('button', { name: `Analyze ${second}` }).click();
  await expect(screenHeading(page, 'Second')).toBeVisible();
  await expect(page.getByRole('region', { name: 'Also pasted:' })).toHaveCount(0);
});

test('a link inside pasted text is picked out, on the page and in the link field', async ({ page, media }) => {
  const link = media.url('/clip/Inside.mp4');
  const answer = page.waitForResponse('**/api/invoke/validate_media_url');
  await pasteText(page, `Watch this: ${link}. So cool`);
  expect((await (await answer).request().postDataJSON()) as unknown).toEqual({ url: link });
  await expect(screenHeading(page, 'Inside')).toBeVisible();

  // In the link field the link replaces the text and waits for "Analyze".
  await open(page, 'Home');
  const field = page.getByLabel('Media link');
  await field.fill('old text');
  await field.evaluate((input, value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    input.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, `see (${link})`);
  await expect(field).toHaveValue(link);
  await expect(screenHeading(page, 'Home')).toBeVisible();
});

test('the title bar finds a finished download in the library and the history', async ({
  page,
  app,
  media,
}, testInfo) => {
  await downloaded(app, media, 'Findme');

  const search = page.getByRole('combobox', { name: 'Search library and history' });
  await page.keyboard.press('Control+K');
  await expect(search).toBeFocused();
  await search.pressSequentially('findm');
  const results = page.getByRole('listbox', { name: 'Search results' });
  await expect(results.getByRole('group', { name: 'Library' }).getByRole('option')).toHaveCount(1);
  const found = results.getByRole('group', { name: 'History' }).getByRole('option', { name: /Findme/ });
  await expect(found).toContainText('Completed');
  await shoot(page, testInfo, 'title-bar-search');

  // Down to the history entry, and Enter: the History screen shows it lit.
  await search.press('ArrowDown');
  await search.press('ArrowDown');
  await expect(found).toHaveAttribute('aria-selected', 'true');
  await search.press('Enter');
  await expect(screenHeading(page, 'History')).toBeVisible();
  const row = page.getByRole('main').getByRole('listitem').filter({ hasText: 'Findme' });
  await expect(row).toHaveAttribute('aria-current', 'true');
  await shoot(page, testInfo, 'history-found');

  // Nothing matches: the list says so.
  await search.fill('no such title');
  await expect(page.getByText('No matches for “no such title”.')).toBeVisible();
  await search.press('Escape');
  await expect(page.getByText('No matches for “no such title”.')).toHaveCount(0);
});

test('the themed select works with the keyboard and saves the choice', async ({ page, app }) => {
  await open(page, 'Settings');
  const field = page.getByRole('combobox', { name: 'Simultaneous downloads' });
  await expect(field).toHaveText('3');
  await field.focus();
  await field.press('ArrowDown');
  await expect(field).toHaveAttribute('aria-expanded', 'true');
  const list = page.getByRole('listbox', { name: 'Simultaneous downloads' });
  await expect(list.getByRole('option', { selected: true })).toHaveText('3');
  // Escape closes without a change; typing "5" and Enter takes 5.
  await field.press('ArrowDown');
  await field.press('Escape');
  await expect(list).toHaveCount(0);
  await expect(field).toHaveText('3');
  await field.press('5');
  await field.press('Enter');
  await expect(field).toHaveText('5');
  await expect.poll(async () => (await app.invoke<{ concurrency: number }>('settings_get')).concurrency).toBe(5);
});

test('the serve page offers no browser window and no desktop-only switches', async ({ page }) => {
  const sidebar = page.getByRole('navigation', { name: 'Main' });
  await expect(sidebar.getByRole('button', { name: 'Settings' })).toBeVisible();
  await expect(sidebar.getByRole('button', { name: 'Browser' })).toHaveCount(0);
  await page.keyboard.press('Control+6');
  await expect(screenHeading(page, 'Home')).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: 'Could not open the browser' })).toHaveCount(0);

  await open(page, 'Settings');
  await expect(page.getByRole('switch', { name: 'Resume interrupted downloads at start' })).toBeVisible();
  for (const name of ['Launch at startup', 'Close to tray', 'Ask before quitting']) {
    await expect(page.getByRole('switch', { name })).toHaveCount(0);
  }
  // About names the licence and what the program is built from.
  const licences = page.getByRole('table', { name: 'Third-party licences' });
  await expect(licences.getByRole('row', { name: /preact · in the screens MIT/ })).toBeVisible();
  await expect(licences.getByRole('row', { name: /WebKitGTK/ })).toBeVisible();
});

test('after the end, a seek plays from there and Space starts over', async ({ page, app, media }) => {
  await downloaded(app, media, 'Ending');
  await open(page, 'Library');
  await page.getByRole('main').getByRole('listitem', { name: 'Ending' }).click();
  const video = page.locator('video');
  const state = () =>
    video.evaluate((element: HTMLVideoElement) => ({ at: element.currentTime, paused: element.paused }));
  const playToEnd = async () => {
    await video.evaluate((element: HTMLVideoElement) => {
      element.currentTime = element.duration - 0.3;
      void element.play();
    });
    await expect.poll(() => video.evaluate((element: HTMLVideoElement) => element.ended)).toBe(true);
  };

  await playToEnd();
  // The middle of the bar: 10 of the clip's 20 seconds.
  await page.getByRole('slider', { name: 'Position' }).click();
  await expect.poll(state).toMatchObject({ paused: false });
  expect((await state()).at).toBeGreaterThanOrEqual(9);
  expect((await state()).at).toBeLessThan(14);
  await expect(page.locator('.player-time')).toContainText(/^0:1\d \/ 0:20$/);

  await playToEnd();
  await screenHeading(page, 'Ending').click();
  await page.keyboard.press('Space');
  await expect.poll(state).toMatchObject({ paused: false });
  expect((await state()).at).toBeLessThan(3);
});

const SIZES = [
  { width: 1280, height: 800 },
  { width: 960, height: 640 },
] as const;
const SCREENS = ['Home', 'Downloads', 'Library', 'Player', 'History', 'Settings'] as const;

test('every screen in both themes and both window sizes', async ({ page, app, media }, testInfo) => {
  test.setTimeout(180_000);
  await downloaded(app, media, 'Clip');
  // The player needs an item: the one in the library.
  await open(page, 'Library');
  await page.getByRole('main').getByRole('listitem', { name: 'Clip' }).click();
  await expect(screenHeading(page, 'Clip')).toBeVisible();
  await page.locator('video').evaluate((video: HTMLVideoElement) => video.pause());

  for (const theme of ['Dark', 'Light'] as const) {
    await open(page, 'Settings');
    await page.getByRole('radiogroup', { name: 'Theme' }).getByRole('radio', { name: theme }).check();
    await expect(page.locator('html')).toHaveAttribute('data-theme', theme.toLowerCase());
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const screen of SCREENS) {
        await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: screen }).click();
        await expect(screenHeading(page, screen === 'Player' ? 'Clip' : screen)).toBeVisible();
        await shoot(page, testInfo, `${theme.toLowerCase()}-${size.width}x${size.height}-${screen.toLowerCase()}`);
      }
      // The pop-ups drawn in the theme: the sort list and the title bar's results.
      await open(page, 'Library');
      await page.getByRole('combobox', { name: 'Sort by' }).click();
      await expect(page.getByRole('listbox', { name: 'Sort by' })).toBeVisible();
      await shoot(page, testInfo, `${theme.toLowerCase()}-${size.width}x${size.height}-library-sort`);
      await page.keyboard.press('Escape');
      const search = page.getByRole('combobox', { name: 'Search library and history' });
      await search.fill('Clip');
      await expect(page.getByRole('listbox', { name: 'Search results' }).getByRole('option')).toHaveCount(2);
      await shoot(page, testInfo, `${theme.toLowerCase()}-${size.width}x${size.height}-search`);
      await search.fill('');
      await page.locator('body').click({ position: { x: 5, y: 200 } });
    }
  }

  // Two long titles that differ only at their end: the cards keep the ends in view.
  const long = 'A rather long recording of the whole evening lecture on steam trains, part';
  for (const part of ['one', 'two']) {
    await app.invoke('downloads_start', { request: directRequest(media.url(`/clip/${part}.mp4`), `${long} ${part}`) });
  }
  const lectures = async () =>
    (await app.invoke<{ total: number }>('library_query', { query: { search: 'evening lecture' } })).total;
  await expect.poll(lectures, { timeout: 30_000 }).toBe(2);
  await page.setViewportSize(SIZES[1]);
  await open(page, 'Library');
  for (const part of ['one', 'two']) {
    const card = page.getByRole('main').getByRole('listitem', { name: `${long} ${part}` });
    const tail = card.locator('.title-tail');
    await expect(tail).toHaveText(` part ${part}`);
    const [cardBox, tailBox] = [await card.boundingBox(), await tail.boundingBox()];
    expect(tailBox!.x + tailBox!.width).toBeLessThanOrEqual(cardBox!.x + cardBox!.width);
    expect(tailBox!.x).toBeGreaterThan(cardBox!.x);
  }
  await shoot(page, testInfo, 'light-960x640-library-long-titles');
});
