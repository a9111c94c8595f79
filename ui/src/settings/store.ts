import { computed, signal } from '@preact/signals';
import type { ArgsOf, Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { clampToRange, DEFAULT_RANGES, deriveLimits, readSettings } from './limits';
import type {
  AppSettings,
  Preferences,
  ResourceLimits,
  ResourceMode,
  SettingRanges,
  StorageUsage,
  Theme,
} from './types';
import { DEFAULT_PREFERENCES } from './types';

// The commands whose answer is the whole of the settings.
type SettingsCommand =
  | 'settings_get'
  | 'settings_set_concurrency'
  | 'settings_set_resource_mode'
  | 'settings_set_check_ytdlp_updates'
  | 'settings_set_ask_before_quit'
  | 'settings_set_resume_interrupted';

const DEFAULT_MODE: ResourceMode = 'balanced';
const DEFAULT_CONCURRENCY = 3;

function defaultProcessors(): number {
  return typeof navigator !== 'undefined' && navigator.hardwareConcurrency > 0
    ? navigator.hardwareConcurrency
    : 2;
}

// The settings store. Download folder, concurrency, resource mode and the daily yt-dlp check
// belong to the native side: every answer of a settings command replaces all of them (and the limits derived from
// them) at once. Theme, reduce motion and the other controls of the Settings screen are kept in
// this page only.
export function createSettingsStore(
  bridge: Bridge,
  reportError: (message: string) => void,
  processors: number = defaultProcessors(),
) {
  const downloadDir = signal<string | null>(null);
  const resourceMode = signal<ResourceMode>(DEFAULT_MODE);
  const concurrency = signal(DEFAULT_CONCURRENCY);
  const checkYtdlpUpdates = signal(true);
  const askBeforeQuit = signal(true);
  const resumeInterrupted = signal(true);
  // The native side's limits once it has answered; until then they are derived here.
  const answeredLimits = signal<ResourceLimits | null>(null);
  const limits = computed(
    () =>
      answeredLimits.value ??
      deriveLimits(resourceMode.value, concurrency.value, processors, ranges.value.concurrency),
  );
  // The ranges of the numbers the user sets, as the native side declares them in every answer.
  const ranges = signal<SettingRanges>(DEFAULT_RANGES);
  const ready = signal(false);

  const theme = signal<Theme>('dark');
  const reduceMotionChoice = signal(false);
  // Eco mode asks the interface to avoid animation whatever the user chose.
  const reduceMotion = computed(() => limits.value.reducedMotion || reduceMotionChoice.value);
  const preferences = signal<Preferences>(DEFAULT_PREFERENCES);

  const usage = signal<StorageUsage | null>(null);

  let started = false;

  function accept(answer: unknown): boolean {
    const settings: AppSettings | null = readSettings(answer);
    if (!settings) return false;
    downloadDir.value = settings.downloadDir;
    concurrency.value = settings.concurrency;
    resourceMode.value = settings.resourceMode;
    answeredLimits.value = settings.limits;
    ranges.value = settings.ranges;
    checkYtdlpUpdates.value = settings.checkYtdlpUpdates;
    askBeforeQuit.value = settings.askBeforeQuit;
    resumeInterrupted.value = settings.resumeInterruptedDownloads;
    ready.value = true;
    return true;
  }

  // Runs a command whose answer is a settings object; failures are reported and answered null.
  async function change<C extends SettingsCommand>(command: C, ...args: ArgsOf<C>): Promise<boolean> {
    try {
      return accept(await bridge.invoke(command, ...args));
    } catch (error) {
      reportError(errorText(error));
      return false;
    }
  }

  async function load(): Promise<void> {
    await change('settings_get');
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

  return {
    downloadDir,
    resourceMode,
    concurrency,
    checkYtdlpUpdates,
    askBeforeQuit,
    resumeInterrupted,
    limits,
    ranges,
    ready,
    theme,
    reduceMotion,
    reduceMotionChoice,
    preferences,
    usage,

    start(): Promise<void> {
      if (started) return Promise.resolve();
      started = true;
      return load();
    },
    load,

    setConcurrency: (value: number) =>
      change('settings_set_concurrency', { value: clampToRange(value, ranges.value.concurrency) }),
    setResourceMode: (mode: ResourceMode) => change('settings_set_resource_mode', { mode }),
    setCheckYtdlpUpdates: (enabled: boolean) => change('settings_set_check_ytdlp_updates', { enabled }),
    setAskBeforeQuit: (enabled: boolean) => change('settings_set_ask_before_quit', { enabled }),
    setResumeInterrupted: (enabled: boolean) => change('settings_set_resume_interrupted', { enabled }),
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

    setTheme(next: Theme): void {
      theme.value = next;
    },
    setReduceMotion(on: boolean): void {
      reduceMotionChoice.value = on;
    },
    setPreference<K extends keyof Preferences>(key: K, value: Preferences[K]): void {
      preferences.value = { ...preferences.value, [key]: value };
    },

    loadUsage,
    clearThumbnails: () => cleanUp('storage_clear_thumbnails'),
    cleanTemp: () => cleanUp('storage_clean_temp'),
  };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;
