// SPDX-License-Identifier: GPL-3.0-or-later
import type {
  AppSettings,
  ResourceLimits,
  ResourceMode,
  SettingKey,
  SettingRange,
  SettingRanges,
  SettingValues,
} from './types';
import { RESOURCE_MODES } from './types';

// The settings of a new installation, as the native side's table declares them.
export const DEFAULT_SETTINGS: SettingValues = {
  concurrency: 3,
  resourceMode: 'balanced',
  checkYtdlpUpdates: true,
  resumeInterruptedDownloads: true,
  askBeforeQuit: true,
  theme: 'dark',
  reduceMotion: false,
  density: 'comfortable',
  accent: 'blue',
  speedLimit: 0,
  detectCopiedLinks: true,
  pasteBehaviour: 'analyze',
  defaultVideoQuality: 'best',
  defaultAudioFormat: 'mp3',
  subfolderPerSource: false,
  writeTags: true,
  connectionsPerDownload: 4,
  launchAtStartup: false,
  closeToTray: false,
  notifications: true,
};

// The values of the settings that are a choice, as the native side's table declares them.
const SETTING_CHOICES: { readonly [K in SettingKey]?: readonly string[] } = {
  resourceMode: RESOURCE_MODES,
  theme: ['dark', 'light', 'system'],
  density: ['comfortable', 'compact'],
  accent: ['blue', 'teal', 'violet', 'amber'],
  pasteBehaviour: ['analyze', 'fill'],
  defaultVideoQuality: ['best', '1080', '720', '480'],
  defaultAudioFormat: ['mp3', 'm4a', 'original'],
};

export const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS) as readonly SettingKey[];

// The ranges as the native side declared them when this page was built. They stand in only
// until its first settings answer, which carries the ranges the store uses from then on.
export const DEFAULT_RANGES: SettingRanges = { concurrency: { min: 1, max: 8 } };

// The speed limits Settings offers, in KiB/s (what the native side stores); 0 is none.
const SPEED_LIMITS: readonly [number, string][] = [
  [0, 'No limit'],
  [1024, '1 MB/s'],
  [5120, '5 MB/s'],
  [10240, '10 MB/s'],
];

// The select's options: the offered limits, and the stored one too when it is none of them (set
// by hand or by another version), so that the select shows the limit in force.
export function speedLimitOptions(stored: number): [string, string][] {
  const options = SPEED_LIMITS.map(([value, label]): [string, string] => [String(value), label]);
  if (!SPEED_LIMITS.some(([value]) => value === stored)) options.push([String(stored), `${stored} KB/s`]);
  return options;
}

// A whole number within `range`; what the native side stores for such a setting.
export function clampToRange(value: number, range: SettingRange): number {
  if (!Number.isFinite(value)) return range.min;
  return Math.min(range.max, Math.max(range.min, Math.round(value)));
}

// The working limits the native side derives from the mode, the concurrency and the processor
// count. The page computes them itself only until the first settings answer arrives, so that
// the header and the Performance section never show an empty value at start.
export function deriveLimits(
  mode: ResourceMode,
  concurrency: number,
  processors: number,
  range: SettingRange = DEFAULT_RANGES.concurrency,
): ResourceLimits {
  const c = clampToRange(concurrency, range);
  const p = Math.max(1, Math.floor(processors) || 1);
  switch (mode) {
    case 'eco':
      return {
        maxDownloads: 1,
        maxConversions: 1,
        ffmpegThreads: 1,
        concurrentFragments: 1,
        progressInterval: 2000,
        thumbnailPx: 240,
        childPriority: 'below_normal',
        reducedMotion: true,
      };
    case 'balanced':
      return {
        maxDownloads: Math.min(c, 3),
        maxConversions: 1,
        ffmpegThreads: Math.max(1, Math.floor(p / 2)),
        concurrentFragments: 2,
        progressInterval: 1000,
        thumbnailPx: 360,
        childPriority: 'normal',
        reducedMotion: false,
      };
    case 'performance':
      return {
        maxDownloads: c,
        maxConversions: Math.min(p, 2),
        ffmpegThreads: p,
        concurrentFragments: 4,
        progressInterval: 1000,
        thumbnailPx: 480,
        childPriority: 'normal',
        reducedMotion: false,
      };
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

function readLimits(value: unknown): ResourceLimits | null {
  if (!isRecord(value)) return null;
  const { maxDownloads, maxConversions, ffmpegThreads, concurrentFragments, progressInterval } = value;
  const { thumbnailPx, childPriority, reducedMotion } = value;
  if (
    !isCount(maxDownloads) ||
    !isCount(maxConversions) ||
    !isCount(ffmpegThreads) ||
    !isCount(concurrentFragments) ||
    !isCount(progressInterval) ||
    !isCount(thumbnailPx) ||
    (childPriority !== 'normal' && childPriority !== 'below_normal') ||
    typeof reducedMotion !== 'boolean'
  ) {
    return null;
  }
  return {
    maxDownloads,
    maxConversions,
    ffmpegThreads,
    concurrentFragments,
    progressInterval,
    thumbnailPx,
    childPriority,
    reducedMotion,
  };
}

function readRange(value: unknown): SettingRange | null {
  if (!isRecord(value) || !isCount(value.min) || !isCount(value.max) || value.min > value.max) {
    return null;
  }
  return { min: value.min, max: value.max };
}

function readRanges(value: unknown): SettingRanges | null {
  if (!isRecord(value)) return null;
  const concurrency = readRange(value.concurrency);
  return concurrency ? { concurrency } : null;
}

// Whether `value` is one the setting holds: of the kind of its default and, for a choice, one
// of its values.
export function isSettingValue<K extends SettingKey>(key: K, value: unknown): value is SettingValues[K] {
  const fallback: unknown = DEFAULT_SETTINGS[key];
  if (typeof fallback === 'boolean') return typeof value === 'boolean';
  if (typeof fallback === 'number') return isCount(value);
  return typeof value === 'string' && (SETTING_CHOICES[key]?.includes(value) ?? true);
}

// A settings answer, or null when it is not one (an answer the page cannot read must not blank
// the screen's values). A setting the answer leaves out (a program without it) takes its
// default; a value of the wrong kind makes the whole answer unreadable.
export function readSettings(value: unknown): AppSettings | null {
  if (!isRecord(value)) return null;
  const { downloadDir, concurrency, resourceMode } = value;
  const limits = readLimits(value.limits);
  const ranges = readRanges(value.ranges);
  if (
    typeof downloadDir !== 'string' ||
    !isCount(concurrency) ||
    !RESOURCE_MODES.includes(resourceMode as ResourceMode) ||
    !limits ||
    !ranges
  ) {
    return null;
  }
  const values: Partial<Record<SettingKey, unknown>> = {};
  for (const key of SETTING_KEYS) {
    const given = value[key] ?? DEFAULT_SETTINGS[key];
    if (!isSettingValue(key, given)) return null;
    values[key] = given;
  }
  return { ...(values as SettingValues), downloadDir, limits, ranges };
}
