// SPDX-License-Identifier: GPL-3.0-or-later
import { expect, test } from './fixtures';
import { open } from './steps';

test('"Simultaneous downloads" and the resource mode set the limit in the Downloads header', async ({
  page,
  app,
}) => {
  const header = async (limit: number) => {
    await open(page, 'Downloads');
    await expect(page.getByRole('main')).toContainText(` · up to ${limit} at once`);
  };
  const mode = (name: string) =>
    page
      .getByRole('radiogroup', { name: 'Resource mode' })
      .getByRole('radio', { name: new RegExp(`^${name}`) });

  await header(3); // Balanced with three downloads, as a new installation starts

  // Balanced never runs more than three at once.
  await open(page, 'Settings');
  await page.getByRole('combobox', { name: 'Simultaneous downloads' }).click();
  await page.getByRole('option', { name: '5', exact: true }).click();
  await header(3);

  await open(page, 'Settings');
  await mode('Performance').check();
  await header(5);

  await open(page, 'Settings');
  await mode('Eco').check();
  await header(1);

  // The program keeps both: the count and the mode, with the limit it derives from them.
  expect(await app.invoke('settings_get')).toMatchObject({
    concurrency: 5,
    resourceMode: 'eco',
    limits: { maxDownloads: 1 },
  });
});
