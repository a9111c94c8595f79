// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { DEFAULT_SETTINGS, deriveLimits, readSettings, speedLimitOptions } from './limits';
import { createSettingsStore, SETTINGS_CHANGED, TRAY_CHANGED } from './store';
import type { AppSettings } from './types';

function answer(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    ...DEFAULT_SETTINGS,
    downloadDir: '/home/user/Videos',
    limits: deriveLimits('balanced', 3, 8),
    ranges: { concurrency: { min: 1, max: 8 } },
    ...overrides,
  };
}

// Lets the store's awaited subscription go through.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function refusal(message: string) {
  return BridgeError.fromCommandError('settings_set', { code: 'invalid_setting', message });
}

function setup() {
  const bridge = new FakeBridge();
  const errors: string[] = [];
  const store = createSettingsStore(bridge, (message) => errors.push(message), 8);
  return { bridge, store, errors };
}

describe('resource limits', () => {
  it.each([
    // mode, concurrency, processors → downloads, conversions, FFmpeg threads, fragments
    ['balanced', 3, 1, [3, 1, 1, 2]],
    ['balanced', 5, 8, [3, 1, 4, 2]],
    ['performance', 5, 8, [5, 2, 8, 4]],
    ['performance', 20, 1, [8, 1, 1, 4]],
    ['performance', 0, 0, [1, 1, 1, 4]],
    ['eco', 8, 16, [1, 1, 1, 1]],
  ] as const)('%s with concurrency %i on %i processors', (mode, c, p, expected) => {
    const limits = deriveLimits(mode, c, p);
    expect([limits.maxDownloads, limits.maxConversions, limits.ffmpegThreads, limits.concurrentFragments]).toEqual(
      expected,
    );
  });

  it('keeps the eco mode slow and still', () => {
    expect(deriveLimits('eco', 3, 4)).toMatchObject({
      progressInterval: 2000,
      thumbnailPx: 240,
      childPriority: 'below_normal',
      reducedMotion: true,
    });
  });
});

describe('settings store', () => {
  it('listens before it reads, derives the limits until settings_get answers, then takes the answer', async () => {
    const { bridge, store } = setup();
    expect(store.limits.value).toEqual(deriveLimits('balanced', 3, 8));
    expect(store.downloadDir.value).toBeNull();

    const loading = store.start();
    await settle();
    expect(bridge.log).toEqual([`listen ${SETTINGS_CHANGED}`, 'settings_get']);
    // A stored concurrency of 20 comes back unclamped; the limits are the native side's.
    const sent = answer({ concurrency: 20, resourceMode: 'performance', limits: deriveLimits('performance', 20, 2) });
    bridge.take('settings_get').resolve(sent);
    await loading;
    expect(store.concurrency.value).toBe(20);
    expect(store.limits.value).toEqual(sent.limits);
    expect(store.ready.value).toBe(true);

    await store.start();
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    [0, 1],
    [12, 8],
    [4, 4],
    [2.6, 3],
    [Number.NaN, 1],
  ])('sends concurrency %s as %i through settings_set', (typed, sent) => {
    const { bridge, store } = setup();
    void store.setConcurrency(typed);
    expect(bridge.take('settings_set').args).toEqual({ key: 'concurrency', value: sent });
  });

  it('clamps to the ranges of the latest answer', async () => {
    const { bridge, store } = setup();
    const loading = store.start();
    await settle();
    bridge.take('settings_get').resolve(answer({ ranges: { concurrency: { min: 2, max: 4 } } }));
    await loading;
    expect(store.ranges.value.concurrency).toEqual({ min: 2, max: 4 });
    for (const [typed, sent] of [[9, 4], [1, 2], [3, 3]] as const) {
      void store.setConcurrency(typed);
      expect(bridge.take('settings_set').args).toEqual({ key: 'concurrency', value: sent });
    }
  });

  it('sends every control as one setting, shows it at once and takes the answer', async () => {
    const { bridge, store } = setup();
    const cases = [
      [() => store.setResourceMode('eco'), 'resourceMode', 'eco'],
      [() => store.setCheckYtdlpUpdates(false), 'checkYtdlpUpdates', false],
      [() => store.setAskBeforeQuit(false), 'askBeforeQuit', false],
      [() => store.setResumeInterrupted(false), 'resumeInterruptedDownloads', false],
      [() => store.setTheme('light'), 'theme', 'light'],
      [() => store.setReduceMotion(true), 'reduceMotion', true],
      [() => store.set('accent', 'amber'), 'accent', 'amber'],
      [() => store.set('speedLimit', 5120), 'speedLimit', 5120],
      [() => store.set('defaultVideoQuality', '720'), 'defaultVideoQuality', '720'],
      [() => store.set('writeTags', false), 'writeTags', false],
    ] as const;
    for (const [change, key, value] of cases) {
      const done = change();
      expect(store.values.value[key]).toBe(value);
      const call = bridge.take('settings_set');
      expect(call.args).toEqual({ key, value });
      call.resolve(answer({ ...store.values.value, downloadDir: '/media/new' }));
      await expect(done).resolves.toBe(true);
      expect(store.values.value[key]).toBe(value);
    }
    expect(store.downloadDir.value).toBe('/media/new');
    expect(store.look.value).toEqual({ theme: 'light', density: 'comfortable', accent: 'amber', reduceMotion: true });
  });

  it('puts a refused value back and reports why', async () => {
    const { bridge, store, errors } = setup();
    const setting = store.set('speedLimit', 99);
    expect(store.values.value.speedLimit).toBe(99);
    bridge.take('settings_set').reject(refusal('`speedLimit` must be a whole number from 0 to 1048576'));
    await expect(setting).resolves.toBe(false);
    expect(store.values.value.speedLimit).toBe(0);
    expect(errors).toEqual(['`speedLimit` must be a whole number from 0 to 1048576']);

    // A refusal of an older change leaves a later one in place.
    const first = store.setTheme('light');
    const second = store.setTheme('system');
    const [older, newer] = bridge.takeAll();
    older?.reject(refusal('database is locked'));
    await first;
    expect(store.theme.value).toBe('system');
    newer?.resolve(answer({ theme: 'system' }));
    await expect(second).resolves.toBe(true);
    expect(store.theme.value).toBe('system');
  });

  it('follows settings://changed from any window, keeping a change still on its way', async () => {
    const { bridge, store } = setup();
    const loading = store.start();
    await settle();
    bridge.take('settings_get').resolve(answer());
    await loading;

    // Eco mode, with the limits the native side derives for it, stops animations.
    bridge.send(
      SETTINGS_CHANGED,
      answer({ theme: 'light', density: 'compact', resourceMode: 'eco', limits: deriveLimits('eco', 3, 8) }),
    );
    expect(store.look.value).toEqual({ theme: 'light', density: 'compact', accent: 'blue', reduceMotion: true });
    // Something the page cannot read changes nothing.
    bridge.send(SETTINGS_CHANGED, { ...answer(), theme: 'neon' });
    bridge.send(SETTINGS_CHANGED, null);
    expect(store.theme.value).toBe('light');

    // The accent sent here has not been answered: a whole read before it does not undo it.
    const accent = store.set('accent', 'teal');
    bridge.send(SETTINGS_CHANGED, answer({ theme: 'dark' }));
    expect([store.theme.value, store.values.value.accent]).toEqual(['dark', 'teal']);
    bridge.take('settings_set').resolve(answer({ accent: 'teal' }));
    await accent;
    bridge.send(SETTINGS_CHANGED, answer({ accent: 'violet' }));
    expect(store.values.value.accent).toBe('violet');
  });

  it('takes the default for a setting an answer leaves out and refuses a value of the wrong kind', () => {
    const { checkYtdlpUpdates: _check, theme: _theme, speedLimit: _speed, writeTags: _tags, ...older } = answer({
      checkYtdlpUpdates: false,
      theme: 'light',
      writeTags: false,
    });
    expect(readSettings(older)).toMatchObject({
      checkYtdlpUpdates: true,
      theme: 'dark',
      speedLimit: 0,
      writeTags: true,
    });
    for (const odd of [
      { theme: 'neon' },
      { speedLimit: -1 },
      { speedLimit: 1.5 },
      { reduceMotion: 'yes' },
      { writeTags: 1 },
      { defaultVideoQuality: 720 },
      { ranges: undefined },
    ]) {
      expect(readSettings({ ...answer(), ...odd }), JSON.stringify(odd)).toBeNull();
    }
  });

  it('keeps everything when the folder dialog is canceled and takes a chosen folder', async () => {
    const { bridge, store } = setup();
    const canceled = store.pickDownloadDir();
    bridge.take('settings_pick_download_dir').resolve(null);
    await expect(canceled).resolves.toBe(false);
    expect(store.downloadDir.value).toBeNull();

    const chosen = store.pickDownloadDir();
    bridge.take('settings_pick_download_dir').resolve(answer({ downloadDir: '/mnt/media' }));
    await expect(chosen).resolves.toBe(true);
    expect(store.downloadDir.value).toBe('/mnt/media');
  });
});

describe('tray', () => {
  it('asks once whether the desktop has a tray and follows its comings and goings', async () => {
    const { bridge, store } = setup();
    const watching = store.watchTray();
    void store.watchTray();
    await settle();
    expect(store.trayAvailable.value).toBeNull();
    bridge.take('tray_status').resolve({ available: false });
    await watching;
    expect(store.trayAvailable.value).toBe(false);
    expect(bridge.log.filter((entry) => entry === 'tray_status')).toHaveLength(1);

    bridge.send(TRAY_CHANGED, { available: true });
    expect(store.trayAvailable.value).toBe(true);
    bridge.send(TRAY_CHANGED, { available: false });
    expect(store.trayAvailable.value).toBe(false);
  });

  it('takes an event that overtook the answer, and no answer as no tray', async () => {
    const { bridge, store } = setup();
    const watching = store.watchTray();
    await settle();
    bridge.send(TRAY_CHANGED, { available: true });
    bridge.take('tray_status').resolve({ available: false });
    await watching;
    expect(store.trayAvailable.value).toBe(true);

    const other = setup();
    const refused = other.store.watchTray();
    await settle();
    other.bridge.take('tray_status').reject(new Error('command tray_status is not allowed'));
    await refused;
    expect(other.store.trayAvailable.value).toBe(false);
  });
});

describe('speed limit choices', () => {
  it.each([
    [0, []],
    [5120, []],
    [2048, [['2048', '2048 KB/s']]],
  ])('for a stored %i KiB/s', (stored, extra) => {
    expect(speedLimitOptions(stored)).toEqual([
      ['0', 'No limit'],
      ['1024', '1 MB/s'],
      ['5120', '5 MB/s'],
      ['10240', '10 MB/s'],
      ...extra,
    ]);
  });
});
