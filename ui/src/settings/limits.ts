import type { AppSettings, ResourceLimits, ResourceMode, SettingRange, SettingRanges } from './types';
import { RESOURCE_MODES } from './types';

// The ranges as the native side declared them when this page was built. They stand in only
// until its first settings answer, which carries the ranges the store uses from then on.
export const DEFAULT_RANGES: SettingRanges = { concurrency: { min: 1, max: 8 } };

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

// A settings answer, or null when it is not one (an answer the page cannot read must not blank
// the screen's values).
export function readSettings(value: unknown): AppSettings | null {
  if (!isRecord(value)) return null;
  const { downloadDir, concurrency, resourceMode } = value;
  const limits = readLimits(value.limits);
  const ranges = readRanges(value.ranges);
  // A program without the daily check leaves it out; the setting starts on.
  const checkYtdlpUpdates = value.checkYtdlpUpdates ?? true;
  const askBeforeQuit = value.askBeforeQuit ?? true;
  const resumeInterruptedDownloads = value.resumeInterruptedDownloads ?? true;
  if (
    typeof downloadDir !== 'string' ||
    !isCount(concurrency) ||
    !RESOURCE_MODES.includes(resourceMode as ResourceMode) ||
    !limits ||
    !ranges ||
    typeof checkYtdlpUpdates !== 'boolean' ||
    typeof askBeforeQuit !== 'boolean' ||
    typeof resumeInterruptedDownloads !== 'boolean'
  ) {
    return null;
  }
  return {
    downloadDir,
    concurrency,
    resourceMode: resourceMode as ResourceMode,
    limits,
    ranges,
    checkYtdlpUpdates,
    askBeforeQuit,
    resumeInterruptedDownloads,
  };
}
