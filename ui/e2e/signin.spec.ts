// SPDX-License-Identifier: GPL-3.0-or-later
import { expect } from '@playwright/test';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { testWithPrograms as test } from './fixtures';
import { open } from './steps';

// What the in-app browser leaves after signing in to two sites; the values are secrets that no
// screen may show.
const COOKIES = [
  '# Netscape HTTP Cookie File',
  '',
  '.example.org\tTRUE\t/\tTRUE\t4102444800\tsid\tvalue-one',
  'www.example.org\tFALSE\t/\tFALSE\t0\tpref\tvalue-two',
  'videos.test\tFALSE\t/\tFALSE\t0\tsession\tvalue-three',
  '',
].join('\n');

test('Settings › Sign-in lists the sessions without their values, signs out of one and lends the own browser', async ({
  programs,
  page,
}) => {
  const { dataDir, env } = programs.folders;
  await mkdir(join(dataDir, 'browser-profile'), { recursive: true });
  await writeFile(join(dataDir, 'browser-profile', 'cookies.txt'), COOKIES);
  // A Firefox profile in the home folder, as Firefox leaves it (its store need not be read here).
  const firefox = join(env.HOME ?? '', '.mozilla', 'firefox');
  await mkdir(join(firefox, 'ab12.default-release'), { recursive: true });
  await writeFile(join(firefox, 'profiles.ini'), '[Profile0]\nName=default-release\nIsRelative=1\nPath=ab12.default-release\n');
  await writeFile(join(firefox, 'ab12.default-release', 'cookies.sqlite'), '');

  const app = await programs.start();
  await page.goto(app.url);
  await open(page, 'Settings');

  const sessions = page.getByRole('list', { name: 'Sessions' });
  const row = (site: string) => sessions.getByRole('listitem').filter({ hasText: site });
  await expect(row('example.org')).toContainText('2 cookies');
  await expect(row('videos.test')).toContainText('1 cookie');
  await expect(page.getByRole('main')).not.toContainText('value-');

  await row('videos.test').getByRole('button', { name: 'Sign out' }).click();
  await expect(row('videos.test')).toHaveCount(0);
  await expect(row('example.org')).toHaveCount(1);
  expect(await readFile(join(dataDir, 'browser-profile', 'cookies.txt'), 'utf8')).not.toContain('value-three');

  // The own browser's profile, for every site without a session of its own.
  await page.getByRole('combobox', { name: 'Use cookies from' }).click();
  await page.getByRole('option', { name: 'Firefox · default-release' }).click();
  await expect
    .poll(async () => (await app.invoke<{ all: { browser: string } | null }>('sessions_fallback')).all?.browser)
    .toBe('firefox');
});
