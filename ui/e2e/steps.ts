// SPDX-License-Identifier: GPL-3.0-or-later
import type { Locator, Page } from '@playwright/test';
import { readdir } from 'node:fs/promises';
import { expect, type App } from './fixtures';
import type { MediaServer } from './media-server';

// What `downloads_list` answers per task, as far as the tests look at it.
export interface TaskRecord {
  id: string;
  title: string;
  state: string;
  position: number;
  downloadedBytes: number;
}

export function screenHeading(page: Page, name: string): Locator {
  return page.getByRole('heading', { level: 1, name, exact: true });
}

type Entry = 'Home' | 'Downloads' | 'Library' | 'History' | 'Settings';

// A screen chosen in the sidebar, once its heading shows.
export async function open(page: Page, entry: Entry) {
  await page.getByRole('navigation').getByRole('button', { name: entry }).click();
  await expect(screenHeading(page, entry)).toBeVisible();
}

// A row of the current screen's lists (downloads, queue, history) that shows the title.
export function rowOf(page: Page, title: string): Locator {
  return page.getByRole('main').getByRole('listitem').filter({ hasText: title });
}

// Puts the text on the system clipboard and presses Ctrl+V where the focus is, as a user would.
export async function paste(page: Page, text: string) {
  await page.evaluate((value) => navigator.clipboard.writeText(value), text);
  await page.keyboard.press('Control+V');
}

// Types the link on Home and analyses it; the analysis shows the title the program read.
export async function analyze(page: Page, link: string, title: string) {
  await open(page, 'Home');
  await page.getByLabel('Media link').fill(link);
  await page.getByRole('button', { name: 'Analyze' }).click();
  await expect(screenHeading(page, title)).toBeVisible();
}

export async function tasks(app: App): Promise<TaskRecord[]> {
  return app.invoke<TaskRecord[]>('downloads_list');
}

export async function taskTitled(app: App, title: string): Promise<TaskRecord | undefined> {
  return (await tasks(app)).find((task) => task.title === title);
}

// Eco mode allows one download at a time; a long download then holds that slot, so whatever
// else is added stays in the queue. The settings and the blocking download are preconditions
// here, not the flow under test, so they are set through the command line.
export async function occupyTheOnlySlot(app: App, media: MediaServer) {
  await app.invoke('settings_set_resource_mode', { mode: 'eco' });
  await app.invoke('downloads_start', { request: directRequest(media.url('/slow/Blocker.mp4'), 'Blocker') });
  await expect.poll(async () => (await taskTitled(app, 'Blocker'))?.state).toBe('downloading');
}

export async function partFiles(folder: string): Promise<string[]> {
  return (await readdir(folder)).filter((name) => name.endsWith('.part'));
}

// The request the screens send for a direct MP4 file, started at once.
export function directRequest(url: string, title: string) {
  return {
    url,
    title,
    kind: 'video',
    engine: 'http',
    formatId: null,
    formatLabel: 'MP4',
    extension: 'mp4',
    startNow: true,
  };
}
