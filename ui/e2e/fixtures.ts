// SPDX-License-Identifier: GPL-3.0-or-later
import { test as base, expect, type TestInfo } from '@playwright/test';
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { startMediaServer, type MediaServer } from './media-server';

const run = promisify(execFile);

// Relative program paths are taken from ui/, where npm runs the tests.
const UI_DIR = fileURLToPath(new URL('..', import.meta.url));
const EXE = resolve(UI_DIR, process.env.LUMEROA_EXE ?? '../build/release/src/lumeroa');
const ADDRESS_LINE = /Lumeroa Media is running at (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/;

// One running `lumeroa serve` with folders of its own.
export interface App {
  url: string;
  dataDir: string;
  downloadDir: string;
  // A command on the running instance, as `lumeroa invoke` answers it.
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
}

interface WorkerFixtures {
  // Twenty seconds of H.264/AAC video, made once per worker.
  clip: Buffer;
}
interface TestFixtures {
  media: MediaServer;
  // Variables added to the environment of the test's `lumeroa serve`.
  programEnv: NodeJS.ProcessEnv;
  program: App;
  app: App;
}

async function makeClip(folder: string): Promise<Buffer> {
  const file = join(folder, 'clip.mp4');
  // 20 seconds: long enough that a position 10 seconds in is kept by the player.
  // prettier-ignore
  await run('ffmpeg', [
    '-hide_banner', '-loglevel', 'error',
    '-f', 'lavfi', '-i', 'testsrc=duration=20:size=320x240:rate=10',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=20',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '64k',
    '-movflags', '+faststart', '-shortest', file,
  ]);
  return readFile(file);
}

// The address line, or the reason the program never printed it.
function addressOf(child: ChildProcess, errors: () => string): Promise<string> {
  return new Promise((resolveAddress, reject) => {
    let seen = '';
    const timer = setTimeout(() => fail('no address within 20 s'), 20_000);
    const fail = (why: string) => {
      clearTimeout(timer);
      reject(new Error(`lumeroa serve: ${why}\n${seen}${errors()}`));
    };
    child.stdout?.on('data', (data: Buffer) => {
      seen += data.toString();
      const match = ADDRESS_LINE.exec(seen);
      if (match?.[1]) {
        clearTimeout(timer);
        resolveAddress(match[1]);
      }
    });
    child.once('error', (error) => fail(error.message));
    child.once('exit', (code, signal) => fail(`exited (${code ?? signal}) before it was ready`));
  });
}

function stopped(child: ChildProcess, ms: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((done) => {
    const timer = setTimeout(() => done(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      done(true);
    });
  });
}

// A test's own folders: a home that stands in for the user's session, the data folder and the
// download folder, all under `root`.
export interface Folders {
  root: string;
  dataDir: string;
  downloadDir: string;
  env: NodeJS.ProcessEnv;
}

export async function makeFolders(): Promise<Folders> {
  const root = await mkdtemp(join(tmpdir(), 'lumeroa-e2e-'));
  const home = join(root, 'home');
  await mkdir(join(home, 'runtime'), { recursive: true, mode: 0o700 });
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_RUNTIME_DIR: join(home, 'runtime'),
  };
  // Nothing from the machine's own session: no display (serve needs none) and no data folder.
  delete env.LUMEROA_DATA_DIR;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  // The daily yt-dlp check runs soon after start; it must never reach the real release site.
  // Port 9 (discard) refuses at once. A test that checks for updates names its own site.
  env.LUMEROA_YTDLP_RELEASES = 'http://127.0.0.1:9/releases';
  return { root, dataDir: join(root, 'data'), downloadDir: join(root, 'downloads'), env };
}

// A started `lumeroa serve`, until `stop`.
export interface Program extends App {
  // SIGTERM, then SIGKILL if it has not ended within 10 s; false then.
  stop(): Promise<boolean>;
  stderr(): string;
}

// Starts `lumeroa serve` on the folders and waits for its address.
export async function launch({ dataDir, downloadDir, env }: Folders): Promise<Program> {
  if (!existsSync(EXE)) throw new Error(`no lumeroa program at ${EXE} (set LUMEROA_EXE)`);
  const child = spawn(
    EXE,
    ['serve', '--port', '0', '--data-dir', dataDir, '--download-dir', downloadDir],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let errors = '';
  child.stderr.on('data', (data: Buffer) => (errors += data.toString()));
  const stop = async () => {
    child.kill('SIGTERM');
    const ended = await stopped(child, 10_000);
    if (!ended) {
      child.kill('SIGKILL');
      await stopped(child, 5_000);
    }
    return ended;
  };
  let url: string;
  try {
    url = await addressOf(child, () => errors);
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    url,
    dataDir,
    downloadDir,
    async invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
      const argv = ['invoke', '--data-dir', dataDir, command];
      if (args) argv.push(JSON.stringify(args));
      try {
        const { stdout } = await run(EXE, argv, { env });
        return JSON.parse(stdout) as T;
      } catch (error) {
        const failed = error as { stdout?: string; stderr?: string };
        const output = `${failed.stdout ?? ''}${failed.stderr ?? ''}`;
        throw new Error(`lumeroa invoke ${command}: ${output}`);
      }
    },
    stop,
    stderr: () => errors,
  };
}

export async function attachStderr(testInfo: TestInfo, program: Program) {
  const errors = program.stderr();
  if (errors) await testInfo.attach('lumeroa stderr', { body: errors, contentType: 'text/plain' });
}

// For flows that need the same folders across several runs of the program, which they start
// themselves. Set up before the browser context (the test names it first), torn down after it:
// a page's idle connections would delay the program's stop.
export interface Programs {
  folders: Folders;
  // `lumeroa serve` on the folders; stopped at the end unless the test stops it first.
  start(): Promise<Program>;
}

export const testWithPrograms = base.extend<{ programs: Programs }>({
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

export const test = base.extend<TestFixtures, WorkerFixtures>({
  clip: [
    async ({}, use) => {
      const folder = await mkdtemp(join(tmpdir(), 'lumeroa-e2e-clip-'));
      try {
        await use(await makeClip(folder));
      } finally {
        await rm(folder, { recursive: true, force: true });
      }
    },
    { scope: 'worker' },
  ],

  media: async ({ clip }, use) => {
    const server = await startMediaServer(clip);
    await use(server);
    await server.close();
  },

  programEnv: [{}, { option: true }],

  // The program with folders of its own. It is stopped after the browser context has closed:
  // idle connections that a page leaves open delay the program's stop by seconds.
  program: async ({ programEnv }, use, testInfo) => {
    const folders = await makeFolders();
    Object.assign(folders.env, programEnv);
    let ended = true;
    try {
      const program = await launch(folders);
      try {
        await use(program);
      } finally {
        ended = await program.stop();
        await attachStderr(testInfo, program);
      }
    } finally {
      await rm(folders.root, { recursive: true, force: true });
    }
    expect(ended, 'lumeroa serve stops within 10 s of SIGTERM').toBe(true);
  },

  // Every test runs against the program: the page is open on it before the test starts.
  app: [
    async ({ program, context, page }, use) => {
      const pageErrors: string[] = [];
      page.on('pageerror', (error) => pageErrors.push(error.message));
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], {
        origin: new URL(program.url).origin,
      });
      await page.goto(program.url);
      await use(program);
      expect(pageErrors, 'uncaught errors in the page').toEqual([]);
    },
    { auto: true },
  ],
});

export { expect };
