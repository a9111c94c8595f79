// SPDX-License-Identifier: GPL-3.0-or-later
import { expect, test, type Page } from '@playwright/test';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import type { BrowserState, DetectedMedia, FindingKind } from '../src/browser/state';
import { makeState } from '../src/browser/state-fixture';
import { makeTask } from '../src/downloads/task-fixture';
import type { Task } from '../src/downloads/types';

// The browser window's two pages on their own. Only the desktop shell hosts them for real, so
// here they are built, served from a loopback server and given a stand-in for the shell: a
// script message handler whose answers each test decides, and events sent the way the shell
// sends them (`window.lumeroaEvents.emit`). The window itself, its views and their geometry
// are covered by the desktop shell's own tests.

const UI_DIR = fileURLToPath(new URL('..', import.meta.url));
const MB = 1024 * 1024;

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

let outDir = '';
let server: Server | null = null;
let origin = '';

test.beforeAll(async () => {
  test.setTimeout(180_000);
  outDir = await mkdtemp(join(tmpdir(), 'lumeroa-browser-pages-'));
  await build({
    root: UI_DIR,
    configFile: join(UI_DIR, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir, emptyOutDir: true },
  });
  server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname));
    if (request.method !== 'GET' || path.includes('..')) {
      response.writeHead(404).end();
      return;
    }
    readFile(join(outDir, path)).then(
      (body) => response.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' }).end(body),
      () => response.writeHead(404).end(),
    );
  });
  await new Promise<void>((resolve) => server?.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

test.afterAll(async () => {
  await new Promise((resolve) => (server ? server.close(resolve) : resolve(null)));
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

type Reply = { ok: unknown } | { error: unknown };
type Answer = (command: string, args: Record<string, unknown>) => Reply | undefined | Promise<Reply | undefined>;

interface Call {
  command: string;
  args: Record<string, unknown>;
}

function browserState(fields: Partial<BrowserState> = {}) {
  return makeState({ url: 'https://video.example/watch?v=1', ...fields });
}

function finding(kind: FindingKind, url: string, sizeBytes: number | null = null): DetectedMedia {
  const parsed = new URL(url);
  return { kind, url, host: parsed.host, name: parsed.pathname.split('/').pop() ?? '', sizeBytes, via: 'page' };
}

const SETTINGS = {
  downloadDir: '/home/ana/Videos/Lumeroa',
  concurrency: 3,
  resourceMode: 'balanced',
  limits: {
    maxDownloads: 3,
    maxConversions: 1,
    ffmpegThreads: 2,
    concurrentFragments: 4,
    progressInterval: 500,
    thumbnailPx: 320,
    childPriority: 'normal',
    reducedMotion: false,
  },
  ranges: { concurrency: { min: 1, max: 8 } },
};

function info(url: string, sizeBytes: number | null = null) {
  return {
    url,
    host: new URL(url).host,
    engine: 'ytdlp',
    title: 'Harbour at dawn',
    subtitle: '',
    publisher: 'Example',
    duration: '3:12',
    released: null,
    license: null,
    notice: null,
    formats: {
      video: [
        {
          id: '{"s":"22","m":"mp4"}',
          quality: '720p',
          detail: 'MP4 · H.264',
          size: '5 MB',
          extension: 'mp4',
          sizeBytes,
          tag: 'Recommended',
        },
      ],
      audio: [],
      subtitles: [],
    },
  };
}

function task(id: string, url: string, fields: Partial<Task> = {}) {
  return makeTask({
    id,
    url,
    sourceHost: new URL(url).host,
    title: 'Harbour at dawn (720p)',
    engine: 'ytdlp',
    formatId: '{"s":"22","m":"mp4"}',
    formatLabel: '720p',
    state: 'downloading',
    destDir: SETTINGS.downloadDir,
    fileName: 'Harbour at dawn (720p).mp4',
    totalBytes: 8 * MB,
    ...fields,
  });
}

// Opens one of the pages with the stand-in shell. Commands the test does not answer get the
// answers of a quiet application: no tasks, no history, the settings above.
async function openPage(page: Page, path: string, state: unknown, answer: Answer = () => undefined) {
  const calls: Call[] = [];
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.exposeFunction('lumeroaShell', async (command: string, args: Record<string, unknown>) => {
    calls.push({ command, args });
    const given = await answer(command, args);
    if (given) return given;
    switch (command) {
      case 'browser_state':
        return { ok: state };
      case 'downloads_list':
      case 'history_list':
        return { ok: [] };
      case 'settings_get':
        return { ok: SETTINGS };
      default:
        return { ok: null };
    }
  });
  await page.addInitScript(() => {
    const scope = window as unknown as Record<string, unknown>;
    const forward = scope.lumeroaShell as (command: unknown, args: unknown) => Promise<unknown>;
    scope.webkit = {
      messageHandlers: {
        lumeroa: { postMessage: (message: { command: unknown; args: unknown }) => forward(message.command, message.args) },
      },
    };
  });
  await page.goto(`${origin}/${path}`);
  return {
    calls,
    errors,
    argsOf: (command: string) => calls.filter((call) => call.command === command).map((call) => call.args),
    emit: (event: string, payload: unknown) =>
      page.evaluate(
        ([name, value]) =>
          (window as unknown as { lumeroaEvents: { emit(n: unknown, p: unknown): void } }).lumeroaEvents.emit(name, value),
        [event, payload] as const,
      ),
  };
}

test.describe('toolbar page', () => {
  test('the start page takes an address and explains a refused one beside the field', async ({ page }) => {
    const shell = await openPage(page, 'browser.html', browserState({ url: '', title: '', startPage: true }), (command) =>
      command === 'browser_navigate'
        ? { error: { code: 'not_a_web_address', message: 'Enter a web address, like example.org' } }
        : undefined,
    );
    const address = page.getByRole('textbox', { name: 'Address' });
    await expect(page.getByRole('heading', { name: 'Open a web page' })).toBeVisible();
    await expect(page.getByText('Only download media you own or have permission to save.')).toBeVisible();
    await expect(page.getByText('New tab', { exact: true })).toBeVisible();
    await expect(page.getByRole('button', { name: 'Close tab' })).toHaveCount(0);
    await expect(page.getByRole('button', { name: 'Reload' })).toBeDisabled();
    await expect(address).toBeFocused();
    await expect(address).toHaveAttribute('placeholder', 'Type a web address');

    await page.keyboard.type('hello');
    await page.keyboard.press('Enter');
    await expect(page.getByText('Enter a web address, like example.org')).toBeVisible();
    await expect(address).toHaveAttribute('aria-invalid', 'true');
    expect(shell.argsOf('browser_navigate')).toEqual([{ address: 'hello' }]);
    await expect(page.getByRole('heading', { name: 'Open a web page' })).toBeVisible();

    // Typing clears the message; Escape ends editing.
    await page.keyboard.type('.org');
    await expect(page.getByText('Enter a web address, like example.org')).toHaveCount(0);
    await page.keyboard.press('Escape');
    await expect(address).not.toBeFocused();
    await expect(address).toHaveValue('');

    // The free space of the title bar moves the window; its buttons act on it.
    const bar = page.locator('.titlebar-space');
    const box = await bar.boundingBox();
    if (!box) throw new Error('the title bar has no free space');
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.getByRole('button', { name: 'Minimize' }).click();
    expect(shell.calls.map((call) => call.command)).toEqual(
      expect.arrayContaining(['window_start_dragging', 'window_minimize']),
    );
    expect(shell.errors).toEqual([]);
  });

  test('a loading page is labelled with its host; its media, keys and shortcuts', async ({ page }) => {
    const media = [finding('video', 'https://cdn.example/a.mp4'), finding('audio', 'https://cdn.example/b.mp3')];
    const shell = await openPage(
      page,
      'browser.html',
      browserState({ title: '', loading: true, canGoBack: true, media }),
      (command) => {
        if (command !== 'downloads_list') return undefined;
        const done = task('t2', 'https://cdn.example/c.mp4', { state: 'completed' });
        return { ok: [task('t1', 'https://cdn.example/a.mp4'), done] };
      },
    );
    await expect(page.getByText('video.example', { exact: true }).first()).toBeVisible();
    await expect(page.getByRole('button', { name: 'Stop' })).toBeEnabled();
    await expect(page.getByRole('button', { name: 'Back' })).toBeEnabled();
    await expect(page.getByRole('button', { name: 'Forward' })).toBeDisabled();
    await expect(page.getByRole('button', { name: 'Downloads, 1 in progress' })).toBeVisible();
    await expect(page.locator('.address-display')).toHaveText('video.example/watch?v=1');

    await page.getByRole('button', { name: '2 media' }).click();
    expect(shell.argsOf('browser_sheet')).toEqual([{ open: true }]);

    // Ctrl+L pressed in the visited page: the native side hands the focus over, the field
    // takes it with the whole address selected.
    await shell.emit('browser://shortcut', 'Ctrl+L');
    const address = page.getByRole('textbox', { name: 'Address' });
    await expect(address).toBeFocused();
    expect(
      await address.evaluate((input: HTMLInputElement) => [input.value, input.selectionStart, input.selectionEnd]),
    ).toEqual(['https://video.example/watch?v=1', 0, 'https://video.example/watch?v=1'.length]);
    await page.keyboard.press('Escape');

    await page.keyboard.press('F5');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.keyboard.press('Control+Shift+S');
    expect(shell.argsOf('browser_nav')).toEqual([{ action: 'reload' }, { action: 'back' }]);
    expect(shell.argsOf('browser_sheet')).toEqual([{ open: true }, { open: true }]);

    await shell.emit('browser://state', browserState({ media }));
    await expect(page.getByRole('button', { name: 'Reload' })).toBeEnabled();
    await expect(page.getByText('Harbour at dawn', { exact: true })).toBeVisible();
    await page.getByRole('button', { name: 'Close tab' }).click();
    expect(shell.argsOf('browser_nav').at(-1)).toEqual({ action: 'home' });
    expect(shell.errors).toEqual([]);
  });
});

test.describe('overlay page', () => {
  test('the button downloads the page player, shows the progress, then "Saved · Play" that stays and plays it', async ({
    page,
  }) => {
    await page.clock.install();
    const pageUrl = 'https://video.example/watch?v=1';
    const media = [finding('video', 'https://cdn.example/a.mp4'), finding('audio', 'https://cdn.example/b.mp3')];
    const state = browserState({ streamPlayer: true, media });
    const shell = await openPage(page, 'browser-overlay.html', state, (command, args) => {
      switch (command) {
        case 'validate_media_url':
          return { ok: { url: args.url, host: new URL(String(args.url)).host } };
        case 'analyze_link':
          return { ok: { status: 'ready', info: info(String(args.url)) } };
        case 'downloads_start':
          return { ok: task('t1', pageUrl, { state: 'queued' }) };
        case 'library_by_task':
          return { ok: { id: 4, title: 'Clip' } };
        default:
          return undefined;
      }
    });
    const download = page.getByRole('button', { name: 'Download · 3' });
    await expect(download).toBeVisible();
    await expect.poll(() => shell.argsOf('browser_fab_size').at(-1)).toMatchObject({ height: 52 });

    await download.click();
    await expect.poll(() => shell.argsOf('downloads_start')).toHaveLength(1);
    expect(shell.argsOf('validate_media_url')).toEqual([{ url: pageUrl }]);
    expect(shell.argsOf('downloads_start')[0]).toMatchObject({
      request: { url: pageUrl, formatLabel: '720p', kind: 'video', startNow: true },
    });

    await shell.emit('downloads://event', { type: 'task', payload: task('t1', pageUrl) });
    await shell.emit('downloads://event', {
      type: 'progress',
      payload: {
        id: 't1',
        downloaded: 2 * MB,
        total: 8 * MB,
        bytesPerSec: 1.5 * MB,
        supportsResume: true,
        stage: 'downloading',
        etaSecs: 4,
      },
    });
    const progress = page.getByRole('button', { name: 'Downloading, 25 percent. Show downloads' });
    await expect(progress).toHaveText('25% · 1.5 MB/s');
    await progress.click();
    expect(shell.argsOf('browser_show_in_app')).toEqual([{ screen: 'downloads' }]);

    await shell.emit('downloads://event', {
      type: 'task',
      payload: task('t1', pageUrl, { state: 'completed', downloadedBytes: 8 * MB, completedAt: 1_700_000_100_000 }),
    });
    const saved = page.getByRole('button', { name: 'Saved · Play' });
    await expect(saved).toBeVisible();
    // It stays: a late click must not download the file again.
    await page.clock.fastForward(4100);
    await expect(saved).toBeVisible();
    await saved.click();
    await expect
      .poll(() => shell.argsOf('browser_show_in_app').at(-1))
      .toEqual({ screen: 'player', mediaId: 4 });
    expect(shell.argsOf('library_by_task')).toEqual([{ taskId: 't1' }]);
    expect(shell.errors).toEqual([]);
  });

  test('two checked entries: the second cannot be analysed, so the first alone starts and the sheet closes', async ({
    page,
  }) => {
    const first = 'https://cdn.example/a.mp4';
    const second = 'https://cdn.example/b.mp3';
    const media = [finding('video', first), finding('audio', second)];
    const shell = await openPage(page, 'browser-overlay.html', browserState({ sheet: true, media }), (command, args) => {
      switch (command) {
        case 'validate_media_url':
          return { ok: { url: args.url, host: 'cdn.example' } };
        case 'analyze_link':
          return args.url === first
            ? { ok: { status: 'ready', info: info(first, 5 * MB) } }
            : { ok: { status: 'no_media', reason: 'HTTP 403' } };
        case 'downloads_start':
          return { ok: task('t1', first, { state: 'queued' }) };
        default:
          return undefined;
      }
    });
    const sheet = page.getByRole('dialog', { name: 'Download from this page' });
    await expect(sheet).toBeVisible();
    await expect(sheet.getByText('video.example · 2 media found')).toBeVisible();
    await expect(sheet.getByRole('checkbox')).toHaveCount(2);
    await expect(sheet.getByRole('checkbox').first()).toBeChecked();
    await expect(sheet.getByRole('radio', { name: /720p/ })).toBeChecked();
    await expect(sheet.getByText('/home/ana/Videos/Lumeroa')).toBeVisible();
    await expect(sheet.getByRole('button', { name: 'Download · 5 MB' })).toBeEnabled();

    await sheet.getByRole('checkbox').nth(1).check();
    await sheet.getByRole('button', { name: 'Download 2' }).click();
    await expect.poll(() => shell.argsOf('browser_sheet')).toEqual([{ open: false }]);
    expect(shell.argsOf('downloads_start')).toEqual([{ request: expect.objectContaining({ url: first, startNow: true }) }]);
    expect(shell.argsOf('analyze_link')).toEqual([{ url: first }, { url: second }]);

    // Nothing checked: nothing to analyse or start.
    await sheet.getByRole('checkbox').first().uncheck();
    await sheet.getByRole('checkbox').nth(1).uncheck();
    await expect(sheet.getByText('Select at least one item.')).toBeVisible();
    await expect(sheet.getByRole('button', { name: 'Add to queue' })).toBeDisabled();
    await page.keyboard.press('Escape');
    expect(shell.argsOf('browser_sheet').at(-1)).toEqual({ open: false });
    expect(shell.errors).toEqual([]);
  });
});

test('without the desktop shell both pages stay empty and nothing breaks', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // The serve shell answers every browser command with this error.
  await page.route('**/api/invoke/**', (route) => {
    const command = new URL(route.request().url()).pathname.split('/').pop() ?? '';
    if (command.startsWith('browser_')) {
      const refusal = { code: 'browser_failed', message: 'no browser window here' };
      return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(refusal) });
    }
    const body = command === 'settings_get' ? JSON.stringify(SETTINGS) : '[]';
    return route.fulfill({ status: 200, contentType: 'application/json', body });
  });
  await page.route('**/api/events**', (route) => route.abort());

  await page.goto(`${origin}/browser.html`);
  await expect(page.locator('.browser-titlebar')).toBeVisible();
  await expect(page.getByRole('textbox', { name: 'Address' })).toHaveCount(0);
  await page.goto(`${origin}/browser-overlay.html`);
  await expect(page.locator('#app')).toBeEmpty();
  expect(errors).toEqual([]);
});
