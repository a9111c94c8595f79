import type { AppSettings, ResourceLimits, ResourceMode } from './types';
import { RESOURCE_MODES } from './types';

export const MIN_CONCURRENCY = 1;
export const MAX_CONCURRENCY = 8;

// Whole numbers from 1 to 8; what the native side stores for "Simultaneous downloads".
export function clampConcurrency(value: number): number {
  if (!Number.isFinite(value)) return MIN_CONCURRENCY;
  return Math.min(MAX_CONCURRENCY, Math.max(MIN_CONCURRENCY, Math.round(value)));
}

// The working limits the native side derives from the mode, the concurrency and the processor
// count. The page computes them itself only until the first settings answer arrives, so that
// the header and the Performance section never show an empty value at start.
export function deriveLimits(mode: ResourceMode, concurrency: number, processors: number): ResourceLimits {
  const c = clampConcurrency(concurrency);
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

// A settings answer, or null when it is not one (an answer the page cannot read must not blank
// the screen's values).
export function readSettings(value: unknown): AppSettings | null {
  if (!isRecord(value)) return null;
  const { downloadDir, concurrency, resourceMode } = value;
  const limits = readLimits(value.limits);
  if (
    typeof downloadDir !== 'string' ||
    !isCount(concurrency) ||
    !RESOURCE_MODES.includes(resourceMode as ResourceMode) ||
    !limits
  ) {
    return null;
  }
  return { downloadDir, concurrency, resourceMode: resourceMode as ResourceMode, limits };
}
