// SPDX-License-Identifier: GPL-3.0-or-later
import { computed, signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import type { Look } from '../shared/look';
import { clampToRange, DEFAULT_RANGES, DEFAULT_SETTINGS, deriveLimits, readSettings } from './limits';
import type {
  AppSettings,
  ResourceLimits,
  ResourceMode,
  SettingChange,
  SettingKey,
  SettingRanges,
  SettingValues,
  StorageUsage,
  Theme,
} from './types';

// Sent by the native side to every window after any setting changed, with the whole settings.
export const SETTINGS_CHANGED = 'settings://changed';
export const TRAY_CHANGED = 'tray://changed';

function defaultProcessors(): number {
  return typeof navigator !== 'undefined' && navigator.hardwareConcurrency > 0
    ? navigator.hardwareConcurrency
    : 2;
}

// The settings store. Every setting belongs to the native side: the store reads them all with
// settings_get, changes one with settings_set and takes every later whole (a command's answer,
// or `settings://changed` after a change made in any window) as it comes. A control shows its
// new value at once; when the native side refuses it, the value goes back and the reason is
// reported.
export function createSettingsStore(
  bridge: Bridge,
  reportError: (message: string) => void,
  processors: number = defaultProcessors(),
) {
  const values = signal<SettingValues>(DEFAULT_SETTINGS);
  const downloadDir = signal<string | null>(null);
  // The native side's limits once it has answered; until then they are derived here.
  const answeredLimits = signal<ResourceLimits | null>(null);
  // The ranges of the numbers the user sets, as the native side declares them in every answer.
  const ranges = signal<SettingRanges>(DEFAULT_RANGES);
  const ready = signal(false);
  // Whether a tray shows the icon, so that closing can hide the window there: null until the
  // desktop shell has said (and for good in a browser, which has no tray).
  const trayAvailable = signal<boolean | null>(null);
  let trayWatched = false;

  const concurrency = computed(() => values.value.concurrency);
  const resourceMode = computed(() => values.value.resourceMode);
  const limits = computed(
    () =>
      answeredLimits.value ??
      deriveLimits(resourceMode.value, concurrency.value, processors, ranges.value.concurrency),
  );
  const reduceMotionChoice = computed(() => values.value.reduceMotion);
  // Eco mode asks the interface to avoid animation whatever the user chose.
  const reduceMotion = computed(() => limits.value.reducedMotion || reduceMotionChoice.value);
  const look = computed<Look>(() => ({
    theme: values.value.theme,
    density: values.value.density,
    accent: values.value.accent,
    reduceMotion: reduceMotion.value,
  }));

  const usage = signal<StorageUsage | null>(null);

  // The changes sent and not yet answered, by setting: the value each shows until then, so that
  // a whole that was read before the change (an older answer, an event) does not undo it on the
  // screen for a moment.
  const pending = new Map<SettingKey, { serial: number; value: unknown }>();
  let serial = 0;
  let started = false;

  function accept(answer: unknown): boolean {
    const settings: AppSettings | null = readSettings(answer);
    if (!settings) return false;
    const { downloadDir: dir, limits: answered, ranges: declared, ...rest } = settings;
    const next: Record<string, unknown> = { ...rest };
    for (const [key, change] of pending) next[key] = change.value;
    values.value = next as unknown as SettingValues;
    downloadDir.value = dir;
    answeredLimits.value = answered;
    ranges.value = declared;
    ready.value = true;
    return true;
  }

  async function load(): Promise<void> {
    try {
      accept(await bridge.invoke('settings_get'));
    } catch (error) {
      reportError(errorText(error));
    }
  }

  // Shows the value at once and sends it. Answers whether the native side took it; when it did
  // not, the control goes back to what it showed before (unless a later change replaced it).
  async function set<K extends SettingKey>(key: K, value: SettingValues[K]): Promise<boolean> {
    const before = values.value[key];
    const mine = ++serial;
    pending.set(key, { serial: mine, value });
    values.value = { ...values.value, [key]: value };
    const settle = () => {
      if (pending.get(key)?.serial === mine) pending.delete(key);
    };
    try {
      const answer = await bridge.invoke('settings_set', { key, value } as SettingChange);
      settle();
      return accept(answer);
    } catch (error) {
      const latest = pending.get(key)?.serial === mine;
      settle();
      if (latest) values.value = { ...values.value, [key]: before };
      reportError(errorText(error));
      return false;
    }
  }

  async function loadUsage(): Promise<void> {
    try {
      usage.value = await bridge.invoke('storage_usage');
    } catch (error) {
      reportError(errorText(error));
    }
  }

  // Runs a clean-up command that answers a byte count; null when it failed (already reported).
  async function cleanUp(command: 'storage_clear_thumbnails' | 'storage_clean_temp'): Promise<number | null> {
    try {
      const freed: unknown = await bridge.invoke(command);
      return typeof freed === 'number' ? freed : 0;
    } catch (error) {
      reportError(errorText(error));
      return null;
    } finally {
      void loadUsage();
    }
  }

  // The option an analysis starts on, per type.
  const formatDefaults = computed(() => ({
    video: values.value.defaultVideoQuality,
    audio: values.value.defaultAudioFormat,
  }));

  return {
    values,
    formatDefaults,
    downloadDir,
    resourceMode,
    concurrency,
    checkYtdlpUpdates: computed(() => values.value.checkYtdlpUpdates),
    askBeforeQuit: computed(() => values.value.askBeforeQuit),
    resumeInterrupted: computed(() => values.value.resumeInterruptedDownloads),
    theme: computed(() => values.value.theme),
    limits,
    ranges,
    ready,
    reduceMotion,
    reduceMotionChoice,
    look,
    usage,

    // Listens before it reads, so that a change made meanwhile in another window is not missed;
    // after the event stream was lost for a while, everything is read again.
    async start(): Promise<void> {
      if (started) return;
      started = true;
      bridge.onResync(() => void load());
      try {
        await bridge.listen(SETTINGS_CHANGED, (payload) => void accept(payload));
      } catch {
        // Without the event the page still shows what it reads; changes elsewhere show later.
      }
      await load();
    },
    load,
    set,
    trayAvailable,
    // Desktop window only: follows whether the desktop has a tray.
    async watchTray(): Promise<void> {
      if (trayWatched) return;
      trayWatched = true;
      try {
        await bridge.listen<{ available: boolean }>(TRAY_CHANGED, (payload) => {
          trayAvailable.value = payload.available === true;
        });
        const answer = await bridge.invoke('tray_status');
        // An event that came meanwhile is newer than the answer.
        if (trayAvailable.value === null) trayAvailable.value = answer.available;
      } catch {
        trayAvailable.value = false;
      }
    },

    setConcurrency: (value: number) => set('concurrency', clampToRange(value, ranges.value.concurrency)),
    setResourceMode: (mode: ResourceMode) => set('resourceMode', mode),
    setCheckYtdlpUpdates: (enabled: boolean) => set('checkYtdlpUpdates', enabled),
    setAskBeforeQuit: (enabled: boolean) => set('askBeforeQuit', enabled),
    setResumeInterrupted: (enabled: boolean) => set('resumeInterruptedDownloads', enabled),
    setTheme: (next: Theme) => set('theme', next),
    setReduceMotion: (on: boolean) => set('reduceMotion', on),
    // Answers false when the user closed the folder dialog without choosing.
    async pickDownloadDir(): Promise<boolean> {
      try {
        const answer = await bridge.invoke('settings_pick_download_dir');
        return answer === null ? false : accept(answer);
      } catch (error) {
        reportError(errorText(error));
        return false;
      }
    },

    loadUsage,
    clearThumbnails: () => cleanUp('storage_clear_thumbnails'),
    cleanTemp: () => cleanUp('storage_clean_temp'),
  };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;
