// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { checkText, shownVersion, sourceText, updateFound } from './tool-labels';
import { COMPONENTS_PROGRESS, createToolsStore, type ComponentStatus, type LastCheck } from './tools';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const SYSTEM_YTDLP: ComponentStatus = {
  id: 'yt_dlp',
  name: 'yt-dlp',
  version: '2023.03.04',
  license: 'Unlicense',
  downloadBytes: 0,
  installed: true,
  installable: true,
  path: '/usr/bin/yt-dlp',
  source: 'system',
  updatable: true,
  canRollback: false,
  lastCheck: null,
};
const MANAGED_YTDLP: ComponentStatus = {
  ...SYSTEM_YTDLP,
  version: '2099.01.01',
  path: '/data/components/yt-dlp/2099.01.01/yt-dlp',
  source: 'managed',
  canRollback: true,
};
const FFMPEG: ComponentStatus = {
  id: 'ffmpeg',
  name: 'FFmpeg',
  version: 'ffmpeg version 5.1.8-0+deb12u1 Copyright (c) 2000-2025 the FFmpeg developers',
  license: 'LGPL-2.1-or-later',
  downloadBytes: 0,
  installed: true,
  installable: false,
  path: '/usr/bin/ffmpeg',
  source: 'system',
  updatable: false,
  canRollback: false,
  lastCheck: null,
};

function failure(command: string, code: string, message: string): BridgeError {
  return BridgeError.fromCommandError(command, { code, message });
}

// A store whose statuses are already on screen.
async function setup() {
  const bridge = new FakeBridge();
  const errors: string[] = [];
  const tools = createToolsStore(bridge, (message) => errors.push(message));
  const loading = tools.refresh();
  bridge.take('components_status').resolve([SYSTEM_YTDLP, FFMPEG]);
  await loading;
  return { bridge, tools, errors };
}

describe('tools store', () => {
  it('records a check on the status it was for and leaves the buttons free afterwards', async () => {
    const { bridge, tools, errors } = await setup();
    const checking = tools.checkUpdate('yt_dlp');
    expect(tools.working.value).toEqual({ id: 'yt_dlp', action: 'check' });
    await settle();
    const call = bridge.take('components_check_update');
    expect(call.args).toEqual({ id: 'yt_dlp' });
    call.resolve({ current: '2023.03.04', updateAvailable: true });
    await expect(checking).resolves.toEqual({ current: '2023.03.04', updateAvailable: true });

    const [ytdlp, ffmpeg] = tools.statuses.value ?? [];
    expect(ytdlp?.lastCheck).toMatchObject({ updateAvailable: true, current: '2023.03.04' });
    expect(ffmpeg).toBe(FFMPEG);
    expect(tools.working.value).toBeNull();
    expect(errors).toEqual([]);
  });

  it.each([
    ['reported', false, ['No connection to the release server.']],
    ['kept quiet', true, []],
  ])('a failed check is %s and the statuses are read afresh', async (_, quiet, reported) => {
    const { bridge, tools, errors } = await setup();
    const checking = tools.checkUpdate('yt_dlp', { quiet });
    await settle();
    bridge
      .take('components_check_update')
      .reject(failure('components_check_update', 'network', 'No connection to the release server.'));
    await expect(checking).resolves.toBeNull();
    expect(errors).toEqual(reported);
    const failed: LastCheck = { at: 5, error: { code: 'network', message: 'No connection to the release server.' } };
    bridge.take('components_status').resolve([{ ...SYSTEM_YTDLP, lastCheck: failed }, FFMPEG]);
    await settle();
    expect(tools.statuses.value?.[0]?.lastCheck).toEqual(failed);
    expect(tools.working.value).toBeNull();
  });

  it('moves the bar only with the running update and replaces that one status with the answer', async () => {
    const { bridge, tools } = await setup();
    // Another window's download, before this page started one.
    bridge.send(COMPONENTS_PROGRESS, { id: 'yt_dlp', name: 'yt-dlp', downloaded: 10, total: 100 });
    expect(tools.progress.value).toBeNull();

    const updating = tools.update('yt_dlp');
    await settle();
    const call = bridge.take('components_update');
    expect(call.args).toEqual({ id: 'yt_dlp' });
    bridge.send(COMPONENTS_PROGRESS, { id: 'ffmpeg', name: 'FFmpeg', downloaded: 1, total: 2 });
    expect(tools.progress.value).toBeNull();
    const step = { id: 'yt_dlp', name: 'yt-dlp', downloaded: 40, total: 0 };
    bridge.send(COMPONENTS_PROGRESS, step);
    expect(tools.progress.value).toEqual(step);
    // One action at a time: the buttons are disabled meanwhile, and a second call sends nothing.
    await expect(tools.rollback('yt_dlp')).resolves.toBeNull();
    expect(bridge.calls).toEqual([]);

    call.resolve(MANAGED_YTDLP);
    await expect(updating).resolves.toEqual(MANAGED_YTDLP);
    expect(tools.statuses.value).toEqual([MANAGED_YTDLP, FFMPEG]);
    expect([tools.progress.value, tools.working.value]).toEqual([null, null]);
    bridge.send(COMPONENTS_PROGRESS, step);
    expect(tools.progress.value).toBeNull();
  });

  it('rolls back to the answered status', async () => {
    const { bridge, tools } = await setup();
    tools.show([MANAGED_YTDLP, FFMPEG]);
    const rolling = tools.rollback('yt_dlp');
    expect(tools.working.value).toEqual({ id: 'yt_dlp', action: 'rollback' });
    await settle();
    bridge.take('components_rollback').resolve(SYSTEM_YTDLP);
    await expect(rolling).resolves.toEqual(SYSTEM_YTDLP);
    expect(tools.statuses.value).toEqual([SYSTEM_YTDLP, FFMPEG]);
  });

  it.each([
    [
      'components_update',
      'signature_invalid',
      "The update's signature does not match yt-dlp's signing key. Nothing was installed.",
    ],
    ['components_update', 'busy', 'Another update of yt-dlp is running.'],
    ['components_update', 'disk_full', 'There is not enough free space for the update.'],
    ['components_rollback', 'nothing_to_roll_back', 'There is no earlier yt-dlp to go back to.'],
  ] as const)(
    '%s failing with %s shows its sentence and the statuses as read afresh',
    async (command, code, message) => {
      const { bridge, tools, errors } = await setup();
      const running = command === 'components_update' ? tools.update('yt_dlp') : tools.rollback('yt_dlp');
      await settle();
      bridge.take(command).reject(failure(command, code, message));
      await expect(running).resolves.toBeNull();
      expect(errors).toEqual([message]);
      expect(tools.working.value).toBeNull();
      // No half state: whatever the program has now is what the rows show.
      const now = { ...SYSTEM_YTDLP, canRollback: true };
      bridge.take('components_status').resolve([now, FFMPEG]);
      await settle();
      expect(tools.statuses.value).toEqual([now, FFMPEG]);
    },
  );

  it('still installs what is missing, with its progress', async () => {
    const { bridge, tools } = await setup();
    const installing = tools.install();
    await settle();
    const step = { id: 'yt_dlp', name: 'yt-dlp', downloaded: 5, total: 10 };
    bridge.send(COMPONENTS_PROGRESS, step);
    expect(tools.progress.value).toEqual(step);
    bridge.take('components_install').resolve([MANAGED_YTDLP, FFMPEG]);
    await expect(installing).resolves.toBe(true);
    expect(tools.progress.value).toBeNull();
  });
});

describe('tool labels', () => {
  it.each([
    [FFMPEG.version, '5.1.8-0+deb12u1'],
    ['2023.03.04', '2023.03.04'],
    ['ffmpeg version n7.1 Copyright', 'n7.1'],
    [null, null],
  ])('shows %s as %s', (version, shown) => {
    expect(shownVersion(version)).toBe(shown);
  });

  it.each([
    [MANAGED_YTDLP, 'Managed by Lumeroa Media'],
    [SYSTEM_YTDLP, "From your system's packages"],
    [FFMPEG, "From your system's packages, updated with them"],
    [{ ...FFMPEG, source: null }, "From your system's packages, updated with them"],
    [{ ...SYSTEM_YTDLP, source: null }, null],
  ])('names where %# comes from', (status, text) => {
    expect(sourceText(status)).toBe(text);
  });

  const now = new Date(2025, 2, 20, 12, 0).getTime();
  const minutes = (n: number) => now - n * 60_000;
  it.each([
    ['never checked', null, 'Not checked yet', false],
    [
      'up to date',
      { at: minutes(5), updateAvailable: false, current: '2023.03.04' },
      'Checked 5 min ago: up to date',
      false,
    ],
    [
      'newer one',
      { at: now, updateAvailable: true, current: '2023.03.04' },
      'Checked just now: update available',
      true,
    ],
    [
      'current unknown',
      { at: minutes(60 * 30), updateAvailable: true, current: null },
      'Checked yesterday: update available',
      true,
    ],
    [
      'failed',
      { at: new Date(2025, 2, 4).getTime(), error: { code: 'network', message: 'Offline.' } },
      'Checked on 4 Mar: Offline.',
      false,
    ],
    // Made before the program changed: it says nothing about the one that runs.
    [
      'about an earlier version',
      { at: now, updateAvailable: true, current: '2022.01.01' },
      'Not checked since it changed',
      false,
    ],
  ] as const)('%s', (_, lastCheck, text, offered) => {
    const status = { version: '2023.03.04', lastCheck };
    expect(checkText(status, now)).toBe(text);
    expect(updateFound(status)).toBe(offered);
  });
});
