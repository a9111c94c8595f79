// SPDX-License-Identifier: GPL-3.0-or-later
import { test as base, expect, type Page } from '@playwright/test';
import { rm } from 'node:fs/promises';
import { attachStderr, launch, makeFolders, type Folders, type Program } from './fixtures';
import { open } from './steps';

interface Programs {
  folders: Folders;
  // `lumeroa serve` on the folders; stopped at the end unless the test stops it first.
  start(): Promise<Program>;
}

// The settings must outlive the program, so the flow starts it twice on the same folders.
// Set up before the browser context (the test names it first), torn down after it: a page's idle
// connections would delay the program's stop.
const test = base.extend<{ programs: Programs }>({
  programs: async ({}, use, testInfo) => {
    const folders = await makeFolders();
    const started: Program[] = [];
    const stoppedInTime: boolean[] = [];
    try {
      await use({
        folders,
        start: async () => {
          const program = await launch(folders);
          started.push(program);
          return program;
        },
      });
    } finally {
      for (const program of started) {
        stoppedInTime.push(await program.stop());
        await attachStderr(testInfo, program);
      }
      await rm(folders.root, { recursive: true, force: true });
    }
    expect(stoppedInTime.every(Boolean), 'lumeroa serve stops within 10 s of SIGTERM').toBe(true);
  },
});

const root = (page: Page) => page.locator('html');
const choice = (page: Page, group: string, name: string) =>
  page.getByRole('radiogroup', { name: group }).getByRole('radio', { name, exact: true });

test('the look chosen in Settings reaches the other open pages at once and survives a restart', async ({
  programs,
  context,
  page,
}) => {
  const first = await programs.start();
  await page.goto(first.url);
  // A second page on the same program stands in for another window: it is told of the change.
  const other = await context.newPage();
  await other.goto(first.url);
  await expect(root(other)).toHaveAttribute('data-theme', 'dark');

  await open(page, 'Settings');
  await choice(page, 'Theme', 'Light').check();
  await choice(page, 'Accent', 'Teal').check();
  await choice(page, 'Density', 'Compact').check();
  for (const shown of [page, other]) {
    await expect(root(shown)).toHaveAttribute('data-theme', 'light');
    await expect(root(shown)).toHaveAttribute('data-accent', 'teal');
    await expect(root(shown)).toHaveAttribute('data-density', 'compact');
  }
  // The accent colour itself follows: the light theme's teal.
  await expect
    .poll(() => root(other).evaluate((html) => getComputedStyle(html).getPropertyValue('--accent').trim()))
    .toBe('#0f857a');
  await other.close();
  expect(await first.invoke('settings_get')).toMatchObject({ theme: 'light', accent: 'teal', density: 'compact' });

  expect(await first.stop(), 'lumeroa serve stops within 10 s of SIGTERM').toBe(true);
  const second = await programs.start();
  await page.goto(second.url);
  await expect(root(page)).toHaveAttribute('data-theme', 'light');
  await expect(root(page)).toHaveAttribute('data-accent', 'teal');
  await open(page, 'Settings');
  await expect(choice(page, 'Theme', 'Light')).toBeChecked();
  await expect(choice(page, 'Density', 'Compact')).toBeChecked();
  // The removed controls stay removed.
  for (const gone of ['Hardware acceleration', 'Thumbnail quality', 'Language']) {
    await expect(page.getByText(gone, { exact: true })).toHaveCount(0);
  }
});
