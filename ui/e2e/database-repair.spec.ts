// SPDX-License-Identifier: GPL-3.0-or-later
import { expect } from '@playwright/test';
import { mkdir, open as openFile, readdir, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { testWithPrograms as test, type Program } from './fixtures';
import { open } from './steps';

const PAGE_SIZE = 4096;
const CLIPS = 300;

// Overwrites the pages from 40 % to 60 % of the file with a byte pattern that is no valid page of
// any kind: the media table's rows fill those pages, and page 1 (the header) stays intact.
async function damage(database: string) {
  const pages = (await stat(database)).size / PAGE_SIZE;
  const first = Math.max(1, Math.floor(pages * 0.4));
  const last = Math.floor(pages * 0.6);
  const garbage = Buffer.from(Array.from({ length: PAGE_SIZE }, (_, index) => (index * 131 + 77) & 0xff));
  const file = await openFile(database, 'r+');
  try {
    for (let page = first; page < last; page += 1) {
      await file.write(garbage, 0, PAGE_SIZE, page * PAGE_SIZE);
    }
  } finally {
    await file.close();
  }
}

const libraryCount = async (program: Program) =>
  (await program.invoke<{ stats: { count: number } }>('library_overview')).stats.count;

test('a database damaged while the program was stopped is reported at start and repaired from the banner', async ({
  programs,
  page,
}) => {
  const { dataDir, downloadDir } = programs.folders;
  const database = join(dataDir, 'lumeroa.db');

  // Enough files that the start-up scan spreads the library's rows over many pages.
  await mkdir(downloadDir, { recursive: true });
  for (let index = 1; index <= CLIPS; index += 1) {
    await writeFile(join(downloadDir, `clip-${String(index).padStart(3, '0')}.mp4`), `clip ${index}`);
  }
  const first = await programs.start();
  await expect.poll(() => libraryCount(first), { timeout: 30_000 }).toBe(CLIPS);
  expect(await first.stop(), 'lumeroa serve stops within 10 s of SIGTERM').toBe(true);
  // A clean stop leaves everything in the main file: no write-ahead log that would hide the damage.
  expect(await readdir(dataDir)).not.toContain('lumeroa.db-wal');
  await damage(database);

  const second = await programs.start();
  const pageErrors: string[] = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.goto(second.url);

  // The page learns of the damage at start, before the user has tried to save anything; the
  // banner is the one place that says so.
  const banner = page.getByRole('alert').filter({ hasText: 'is damaged' });
  await expect(banner).toContainText(database);
  const repair = banner.getByRole('button', { name: 'Repair database' });
  await expect(repair).toBeEnabled();

  await repair.click();
  await expect(page.getByRole('status').filter({ hasText: 'Database repaired: ' })).toContainText(
    `${database}.damaged-`,
  );
  await expect(banner).toHaveCount(0);
  expect(await second.invoke('storage_database_status')).toMatchObject({ state: 'healthy', path: database });
  expect((await readdir(dataDir)).filter((name) => name.startsWith('lumeroa.db.damaged-'))).not.toEqual([]);

  // Writes are saved again: a setting changed on its screen, and the rescan after the repair
  // brings back the library rows that were lost.
  await open(page, 'Settings');
  await page.getByRole('combobox', { name: 'Simultaneous downloads' }).click();
  await page.getByRole('option', { name: '5', exact: true }).click();
  const concurrency = async () => (await second.invoke<{ concurrency: number }>('settings_get')).concurrency;
  await expect.poll(concurrency).toBe(5);
  await expect.poll(() => libraryCount(second)).toBe(CLIPS);
  await expect(page.getByRole('alert')).toHaveCount(0);
  expect(pageErrors, 'uncaught errors in the page').toEqual([]);
});
