// SPDX-License-Identifier: GPL-3.0-or-later
import type { Page } from '@playwright/test';
import { expect, test, type App } from './fixtures';
import {
  analyze,
  occupyTheOnlySlot,
  open,
  paste,
  rowOf,
  screenHeading,
  taskTitled,
  tasks,
} from './steps';

const QUEUE_HINT = 'Drag to reorder. Starts automatically when a slot frees up.';

// "Add to queue" on the analysis, then the toast's "View" (which also takes the toast away).
async function addToQueue(page: Page) {
  await page.getByRole('button', { name: 'Add to queue' }).click();
  await expect(page.getByText('Added to queue · MP4', { exact: true })).toBeVisible();
  await page.getByRole('button', { name: 'View', exact: true }).click();
  await expect(screenHeading(page, 'Downloads')).toBeVisible();
}

// The queued titles in the order of their positions, as the program keeps them.
async function queueOrder(app: App): Promise<string[]> {
  return (await tasks(app))
    .filter((task) => task.state === 'queued')
    .sort((a, b) => a.position - b.position)
    .map((task) => task.title);
}

test('"Add to queue" queues a link while the slot is busy and "Start now" starts it anyway', async ({
  page,
  app,
  media,
}) => {
  await occupyTheOnlySlot(app, media);

  // Pasting outside any field analyses the link at once.
  await screenHeading(page, 'Home').click();
  await paste(page, media.url('/clip/Harbour.mp4'));
  await expect(screenHeading(page, 'Harbour')).toBeVisible();
  await addToQueue(page);

  const queue = page.getByRole('region', { name: 'Queue' });
  await expect(queue.getByText(QUEUE_HINT)).toBeVisible();
  const queued = queue.getByRole('listitem').filter({ hasText: 'Harbour' });
  await expect(queued).toHaveCount(1);
  expect((await taskTitled(app, 'Harbour'))?.state).toBe('queued');

  await queued.getByRole('button', { name: 'Start now' }).click();
  await expect(queue).toBeHidden();
  await expect(rowOf(page, 'Harbour').getByText('Completed', { exact: true })).toBeVisible();
  // It ran beside the download that holds the only slot, which goes on.
  expect((await taskTitled(app, 'Blocker'))?.state).toBe('downloading');
});

test('Alt+Up and Alt+Down on a queued row move it, on screen and in the program', async ({
  page,
  app,
  media,
}) => {
  await occupyTheOnlySlot(app, media);
  for (const title of ['Alpha', 'Bravo', 'Charlie']) {
    await analyze(page, media.url(`/clip/${title}.mp4`), title);
    await addToQueue(page);
  }

  const rows = page.getByRole('region', { name: 'Queue' }).getByRole('listitem');
  await expect(rows).toHaveText([/Alpha/, /Bravo/, /Charlie/]);
  expect(await queueOrder(app)).toEqual(['Alpha', 'Bravo', 'Charlie']);

  await rows.filter({ hasText: 'Charlie' }).press('Alt+ArrowUp');
  await expect(rows).toHaveText([/Alpha/, /Charlie/, /Bravo/]);
  await expect.poll(() => queueOrder(app)).toEqual(['Alpha', 'Charlie', 'Bravo']);

  await rows.filter({ hasText: 'Alpha' }).press('Alt+ArrowDown');
  await expect(rows).toHaveText([/Charlie/, /Alpha/, /Bravo/]);
  await expect.poll(() => queueOrder(app)).toEqual(['Charlie', 'Alpha', 'Bravo']);

  // At the top a row stays where it is.
  await rows.filter({ hasText: 'Charlie' }).press('Alt+ArrowUp');
  await expect(rows).toHaveText([/Charlie/, /Alpha/, /Bravo/]);

  // A fresh page reads the order back from the program.
  await page.reload();
  await open(page, 'Downloads');
  await expect(rows).toHaveText([/Charlie/, /Alpha/, /Bravo/]);
  expect(await queueOrder(app)).toEqual(['Charlie', 'Alpha', 'Bravo']);
});
