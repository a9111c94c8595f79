// SPDX-License-Identifier: GPL-3.0-or-later
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test as base } from './fixtures';
import { open, screenHeading } from './steps';

const ENTRIES = 5000;
const TITLE = 'E2E list';
// The second entry has no link of its own: it is listed but cannot be downloaded.
const NO_LINK = 2;

function entryUrl(index: number): string {
  return `https://video.example/watch?v=${index}`;
}

// A stand-in for yt-dlp that answers every call with the same long flat listing: one counting
// line per entry, a pause (so the count can be seen), then the list's document. Only the version
// question gets its own answer.
async function fakeExtractor(folder: string): Promise<void> {
  const entries = Array.from({ length: ENTRIES }, (_, i) => {
    const index = i + 1;
    const entry: Record<string, unknown> = { _type: 'url', title: `Entry ${index}`, duration: 60 + index };
    if (index !== NO_LINK) entry.url = entryUrl(index);
    return entry;
  });
  const counting = Array.from({ length: ENTRIES }, (_, i) => `LMPL ${i + 1}`).join('\n');
  await writeFile(join(folder, 'counting.txt'), `${counting}\n`);
  await writeFile(join(folder, 'listing.json'), `${JSON.stringify({ _type: 'playlist', title: TITLE, entries })}\n`);
  const script = [
    '#!/bin/sh',
    'for argument in "$@"; do',
    '  if [ "$argument" = "--version" ]; then echo 2099.01.01; exit 0; fi',
    '  if [ "$argument" = "--dump-single-json" ]; then listing=1; fi',
    'done',
    // A download of an entry runs until it is stopped, so the group's buttons meet running tasks.
    'if [ -z "$listing" ]; then exec sleep 600; fi',
    `cat '${join(folder, 'counting.txt')}'`,
    'sleep 2',
    `cat '${join(folder, 'listing.json')}'`,
    '',
  ].join('\n');
  const program = join(folder, 'yt-dlp');
  await writeFile(program, script);
  await chmod(program, 0o755);
}

// The program finds the stand-in first on its PATH.
const test = base.extend<{ fakes: string }>({
  fakes: async ({}, use) => {
    const folder = await mkdtemp(join(tmpdir(), 'lumeroa-e2e-fake-'));
    await fakeExtractor(folder);
    await use(folder);
    await rm(folder, { recursive: true, force: true });
  },
  programEnv: async ({ fakes }, use) => {
    await use({ PATH: `${fakes}:${process.env.PATH ?? ''}` });
  },
});

test('a playlist of 5,000 entries is listed, scrolled, picked from and queued as one batch', async ({ page, app }) => {
  await open(page, 'Home');
  // Port 9 refuses at once: the link is no direct file, so the extractor describes it.
  await page.getByLabel('Media link').fill('http://127.0.0.1:9/playlist?list=e2e');
  await page.getByRole('button', { name: 'Analyze' }).click();
  await expect(page.getByRole('heading', { name: /^Listing the playlist… [\d,]+ entr/ })).toBeVisible({
    timeout: 30_000,
  });
  await expect(screenHeading(page, TITLE)).toBeVisible({ timeout: 30_000 });

  const list = page.getByRole('list', { name: 'Playlist entries' });
  const rows = list.getByRole('listitem');
  // Only the rows in view are in the page.
  await expect(rows.first()).toContainText('Entry 1');
  expect(await rows.count()).toBeLessThan(100);
  await expect(page.getByRole('button', { name: `Add ${ENTRIES - 1} to queue` })).toBeVisible();
  const entry = (index: number) => list.getByRole('checkbox', { name: `Entry ${index}`, exact: true });
  await expect(entry(1)).toBeChecked();
  const noLink = entry(NO_LINK);
  await expect(noLink).toBeDisabled();
  await expect(noLink).not.toBeChecked();

  // To the end and back.
  const box = page.locator('.playlist-scroll');
  await box.evaluate((element) => (element.scrollTop = element.scrollHeight));
  await expect(entry(ENTRIES)).toBeVisible();
  await expect(entry(1)).toHaveCount(0);
  expect(await rows.count()).toBeLessThan(100);
  await box.evaluate((element) => (element.scrollTop = 0));
  await expect(entry(1)).toBeVisible();

  // Nothing, then three of them.
  await page.getByRole('button', { name: 'Select none' }).click();
  await expect(page.getByRole('button', { name: 'Add 0 to queue' })).toBeDisabled();
  const picked = [1, 4, 5];
  for (const index of picked) {
    await entry(index).check();
  }
  const request = page.waitForRequest('**/api/invoke/downloads_start_batch');
  await page.getByRole('button', { name: `Add ${picked.length} to queue` }).click();
  const sent = (await request).postDataJSON() as { items: { url: string }[]; folder?: string; startNow: boolean };
  expect(sent.items.map((item) => item.url)).toEqual(picked.map(entryUrl));
  expect(sent.folder).toBe(TITLE);
  expect(sent.startNow).toBe(false);

  await expect(screenHeading(page, 'Downloads')).toBeVisible();
  await expect(page.getByRole('status').filter({ hasText: `${picked.length} downloads added` })).toBeVisible();
  const group = page.getByRole('listitem', { name: `Batch ${TITLE}` });
  await expect(group).toContainText(`of ${picked.length} done`);
  await group.getByRole('button', { name: `Show the downloads of ${TITLE}` }).click();
  const tasks = group.getByRole('list', { name: `Downloads of ${TITLE}` }).getByRole('listitem');
  await expect(tasks).toHaveCount(picked.length);

  // The group's buttons act on every task of the batch (closed again, so that only the group's
  // own buttons are in it).
  await group.getByRole('button', { name: `Hide the downloads of ${TITLE}` }).click();
  const states = async () =>
    ((await app.invoke('downloads_list')) as { batchName: string | null; state: string }[])
      .filter((task) => task.batchName === TITLE)
      .map((task) => task.state)
      .sort();
  await group.getByRole('button', { name: 'Pause', exact: true }).click();
  await expect.poll(states).toEqual(['paused', 'paused', 'paused']);
  await group.getByRole('button', { name: 'Resume', exact: true }).click();
  await expect.poll(states).not.toContain('paused');
  await group.getByRole('button', { name: 'Cancel', exact: true }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel downloads' }).click();
  await expect.poll(states).toEqual([]);
  await expect(group).toHaveCount(0);
});
