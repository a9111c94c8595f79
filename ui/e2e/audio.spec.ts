// SPDX-License-Identifier: GPL-3.0-or-later
import { execFile } from 'node:child_process';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { expect, test, testWithPrograms } from './fixtures';
import { open, rowOf, screenHeading } from './steps';

// The clip is H.264 video with AAC sound; the program converts its sound with the system's
// FFmpeg after the download.
const MP3 = '{"x":"mp3"}';

test('"Audio only" on Home opens the analysis of a direct MP4 on MP3, which is saved as an .mp3 file', async ({
  page,
  app,
  media,
}) => {
  await open(page, 'Home');
  await page.getByRole('button', { name: /^Audio only/ }).click();
  const field = page.getByLabel('Media link');
  await expect(field).toBeFocused();
  await expect(page.getByText('Paste a link: the analysis opens on Audio only.')).toBeVisible();
  await field.fill(media.url('/clip/Clip.mp4'));
  await page.getByRole('button', { name: 'Analyze' }).click();
  await expect(screenHeading(page, 'Clip')).toBeVisible();

  const type = page.getByRole('radiogroup', { name: 'Format type' });
  await expect(type.getByRole('radio', { name: 'Audio only' })).toBeChecked();
  const formats = page.getByRole('radiogroup', { name: 'Audio only formats' });
  await expect(formats.locator(`input[value='${MP3}']`)).toBeChecked();

  const request = page.waitForRequest('**/api/invoke/downloads_start');
  await page.getByRole('button', { name: 'Download', exact: true }).click();
  expect((await request).postDataJSON()).toMatchObject({
    request: { engine: 'http', kind: 'audio', formatId: MP3, extension: 'mp3' },
  });

  await expect(screenHeading(page, 'Downloads')).toBeVisible();
  const row = rowOf(page, 'Clip');
  await expect(row).toHaveCount(1);
  await expect(row.getByText('Completed', { exact: true })).toBeVisible({ timeout: 30_000 });
  const saved = await readdir(app.downloadDir);
  expect(saved.filter((name) => name.endsWith('.mp3')), saved.join(', ')).toHaveLength(1);
});

test('a batch of two links in "Audio only" · MP3 becomes two MP3 tasks', async ({ page, app, media }) => {
  // Large bodies paced at about 1 MB/s: the tasks are still open whenever they are looked at.
  const links = [media.url('/slow/First.mp4'), media.url('/slow/Second.mp4')];
  await open(page, 'Home');
  await page.getByRole('button', { name: /^Batch links/ }).click();
  const sheet = page.getByRole('dialog', { name: 'Batch links' });
  await sheet.getByLabel('Links').fill(links.join('\n'));
  await expect(sheet.getByText('2 links · 2 valid')).toBeVisible();

  await sheet.getByRole('radiogroup', { name: 'Format type' }).getByRole('radio', { name: 'Audio only' }).check();
  const quality = sheet.getByRole('combobox', { name: 'Quality' });
  await expect(quality).toHaveText('MP3');
  await quality.click();
  await expect(sheet.getByRole('option')).toHaveText(['MP3', 'MP3 · 320 kbps', 'M4A', 'Opus', 'Original audio']);
  await sheet.getByRole('option', { name: 'MP3', exact: true }).click();

  const request = page.waitForRequest('**/api/invoke/downloads_start_batch');
  await sheet.getByRole('button', { name: 'Add all to queue' }).click();
  expect((await request).postDataJSON()).toMatchObject({ preset: 'audio_mp3', startNow: false });

  await expect(sheet).toHaveCount(0);
  const labels = async () =>
    (await app.invoke<{ url: string; formatLabel: string }[]>('downloads_list'))
      .filter((task) => links.includes(task.url))
      .map((task) => task.formatLabel);
  await expect.poll(labels).toEqual(['MP3', 'MP3']);
});

test('"Write tags and cover art" is on at first and the program keeps it switched off', async ({ page, app }) => {
  await open(page, 'Settings');
  const tags = page.getByRole('switch', { name: 'Write tags and cover art' });
  await expect(tags).toBeChecked();
  await expect(
    page.getByText('Title, artist, source link and a cover image are saved inside downloaded files.'),
  ).toBeVisible();
  await tags.press('Space');
  await expect(tags).not.toBeChecked();
  await expect.poll(async () => (await app.invoke<{ writeTags: boolean }>('settings_get')).writeTags).toBe(false);
});

// A video with subtitle files beside it, found by the start-up scan of the download folder.
testWithPrograms("a video's subtitle files are offered by the player, an SRT one converted", async ({
  programs,
  page,
}) => {
  const folder = programs.folders.downloadDir;
  await mkdir(folder, { recursive: true });
  // prettier-ignore
  await promisify(execFile)('ffmpeg', [
    '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', 'testsrc=duration=2:size=160x120:rate=10',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(folder, 'Clip.mp4'),
  ]);
  await writeFile(join(folder, 'Clip.en.vtt'), 'WEBVTT\n\n00:00:00.000 --> 00:00:02.000\nHello harbour\n');
  await writeFile(join(folder, 'Clip.de.srt'), '1\n00:00:00,000 --> 00:00:02,000\nHallo Hafen\n');
  const app = await programs.start();
  await page.goto(app.url);

  await open(page, 'Library');
  await page.getByRole('main').getByRole('listitem', { name: 'Clip' }).click();
  const button = page.getByRole('button', { name: 'Subtitles', exact: true });
  await button.click();
  const menu = page.getByRole('menu', { name: 'Subtitles' });
  await expect(menu.getByRole('menuitemradio')).toHaveText(['Off', 'German', 'English']);
  await expect(menu.getByRole('menuitemradio', { name: 'Off' })).toHaveAttribute('aria-checked', 'true');
  await menu.getByRole('menuitemradio', { name: 'German' }).click();

  // The German cue arrives as WebVTT from the asset endpoint; the English track stays unloaded.
  const video = page.locator('video');
  const tracks = () =>
    video.evaluate((element: HTMLVideoElement) =>
      [...element.textTracks].map((track) => `${track.label} ${track.mode} ${track.cues?.[0]?.startTime ?? '-'}`),
    );
  await expect.poll(tracks).toEqual(['German showing 0', 'English disabled -']);
  await expect.poll(() => video.evaluate((element: HTMLVideoElement) => element.currentTime)).toBeGreaterThan(0.2);
});
