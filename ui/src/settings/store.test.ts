import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { deriveLimits } from './limits';
import { createSettingsStore } from './store';
import type { AppSettings } from './types';

function answer(overrides: Partial<AppSettings> = {}): AppSettings {
  return {
    downloadDir: '/home/user/Videos',
    concurrency: 3,
    resourceMode: 'balanced',
    limits: deriveLimits('balanced', 3, 8),
    ranges: { concurrency: { min: 1, max: 8 } },
    checkYtdlpUpdates: true,
    askBeforeQuit: true,
    resumeInterruptedDownloads: true,
    ...overrides,
  };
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
  it('derives the limits locally until settings_get answers, then takes the answer as sent', async () => {
    const { bridge, store } = setup();
    expect(store.limits.value).toEqual(deriveLimits('balanced', 3, 8));
    expect(store.downloadDir.value).toBeNull();

    const loading = store.start();
    // A stored concurrency of 20 comes back unclamped; the limits are the native side's.
    const sent = answer({ concurrency: 20, resourceMode: 'performance', limits: deriveLimits('performance', 20, 2) });
    bridge.take('settings_get').resolve(sent);
    await loading;
    expect(store.concurrency.value).toBe(20);
    expect(store.limits.value).toEqual(sent.limits);
    expect(store.limits.value.ffmpegThreads).toBe(2);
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
  ])('sends concurrency %s as %i', async (typed, sent) => {
    const { bridge, store } = setup();
    void store.setConcurrency(typed);
    expect(bridge.take('settings_set_concurrency').args).toEqual({ value: sent });
  });

  it('clamps to the ranges of the latest answer', async () => {
    const { bridge, store } = setup();
    const loading = store.start();
    bridge.take('settings_get').resolve(answer({ ranges: { concurrency: { min: 2, max: 4 } } }));
    await loading;
    expect(store.ranges.value.concurrency).toEqual({ min: 2, max: 4 });
    for (const [typed, sent] of [[9, 4], [1, 2], [3, 3]] as const) {
      void store.setConcurrency(typed);
      expect(bridge.take('settings_set_concurrency').args).toEqual({ value: sent });
    }
    // An answer without ranges is not a settings answer.
    const { ranges: _dropped, ...withoutRanges } = answer();
    const odd = store.setResourceMode('eco');
    bridge.take('settings_set_resource_mode').resolve(withoutRanges);
    await expect(odd).resolves.toBe(false);
  });

  it('replaces the four native fields with each answer and keeps them on failure', async () => {
    const { bridge, store, errors } = setup();
    const setting = store.setResourceMode('eco');
    const call = bridge.take('settings_set_resource_mode');
    expect(call.args).toEqual({ mode: 'eco' });
    call.resolve(answer({ downloadDir: '/media/new', concurrency: 5, resourceMode: 'eco', limits: deriveLimits('eco', 5, 8) }));
    await expect(setting).resolves.toBe(true);
    expect([store.downloadDir.value, store.concurrency.value, store.resourceMode.value]).toEqual(['/media/new', 5, 'eco']);
    expect(store.limits.value.maxDownloads).toBe(1);
    // Eco forces reduced motion whatever the user chose.
    store.setReduceMotion(false);
    expect(store.reduceMotion.value).toBe(true);

    const failing = store.setConcurrency(2);
    bridge
      .take('settings_set_concurrency')
      .reject(BridgeError.fromCommandError('settings_set_concurrency', { code: 'storage', message: 'database is locked' }));
    await expect(failing).resolves.toBe(false);
    expect(errors).toEqual(['database is locked']);
    expect(store.concurrency.value).toBe(5);

    // An unreadable answer changes nothing either.
    const odd = store.setResourceMode('balanced');
    bridge.take('settings_set_resource_mode').resolve({ downloadDir: '/x' });
    await expect(odd).resolves.toBe(false);
    expect(store.resourceMode.value).toBe('eco');
  });

  it('sends the daily yt-dlp check and takes the answer, an absent member as on', async () => {
    const { bridge, store } = setup();
    const off = store.setCheckYtdlpUpdates(false);
    const call = bridge.take('settings_set_check_ytdlp_updates');
    expect(call.args).toEqual({ enabled: false });
    call.resolve(answer({ checkYtdlpUpdates: false }));
    await expect(off).resolves.toBe(true);
    expect(store.checkYtdlpUpdates.value).toBe(false);

    const { checkYtdlpUpdates: _dropped, ...older } = answer();
    const loading = store.load();
    bridge.take('settings_get').resolve(older);
    await loading;
    expect(store.checkYtdlpUpdates.value).toBe(true);

    const odd = store.setCheckYtdlpUpdates(false);
    bridge.take('settings_set_check_ytdlp_updates').resolve({ ...answer(), checkYtdlpUpdates: 'no' });
    await expect(odd).resolves.toBe(false);
    expect(store.checkYtdlpUpdates.value).toBe(true);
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
