// SPDX-License-Identifier: GPL-3.0-or-later
import { expect, type Page } from '@playwright/test';
import { testWithPrograms as test } from './fixtures';
import { open } from './steps';

const root = (page: Page) => page.locator('html');
const choice = (page: Page, group: string, name: string) =>
  page.getByRole('radiogroup', { name: group }).getByRole('radio', { name, exact: true });

// The settings must outlive the program, so the flow starts it twice on the same folders.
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
