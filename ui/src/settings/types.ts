// SPDX-License-Identifier: GPL-3.0-or-later
// Settings as the native side sends them (member names as in the JSON).

export type ResourceMode = 'eco' | 'balanced' | 'performance';
export const RESOURCE_MODES: readonly ResourceMode[] = ['eco', 'balanced', 'performance'];

export interface ResourceLimits {
  maxDownloads: number;
  maxConversions: number;
  ffmpegThreads: number;
  concurrentFragments: number;
  progressInterval: number; // milliseconds
  thumbnailPx: number;
  childPriority: 'normal' | 'below_normal';
  reducedMotion: boolean;
}

// The whole numbers a setting may take, both ends included, as the native side declares them.
export interface SettingRange {
  min: number;
  max: number;
}

export interface SettingRanges {
  concurrency: SettingRange;
}

export type Theme = 'dark' | 'light' | 'system';
export type Density = 'comfortable' | 'compact';
export type Accent = 'blue' | 'teal' | 'violet' | 'amber';
export type PasteBehaviour = 'analyze' | 'fill';
export type VideoQuality = 'best' | '1080' | '720' | '480';
export type AudioFormat = 'mp3' | 'm4a' | 'original';

// Every setting `settings_set` changes, by the name the native side declares it under, with
// the value it holds. The download folder is not one: only its folder dialog sets it.
export interface SettingValues {
  concurrency: number;
  resourceMode: ResourceMode;
  // Whether the program looks for a newer yt-dlp once a day and offers it.
  checkYtdlpUpdates: boolean;
  resumeInterruptedDownloads: boolean;
  // Whether closing the window while downloads run asks first.
  askBeforeQuit: boolean;
  theme: Theme;
  reduceMotion: boolean;
  density: Density;
  accent: Accent;
  // KiB/s; 0 is no limit.
  speedLimit: number;
  // Connections one direct download uses at once (1–16); fragments an extractor run fetches.
  connectionsPerDownload: number;
  detectCopiedLinks: boolean;
  pasteBehaviour: PasteBehaviour;
  defaultVideoQuality: VideoQuality;
  defaultAudioFormat: AudioFormat;
  subfolderPerSource: boolean;
  // Whether finished files get the title, artist, source link and a cover image as tags.
  writeTags: boolean;
  launchAtStartup: boolean;
  closeToTray: boolean;
  notifications: boolean;
}

export type SettingKey = keyof SettingValues;

// The arguments of `settings_set`: one setting and its new value.
export type SettingChange = { [K in SettingKey]: { key: K; value: SettingValues[K] } }[SettingKey];

// The answer of settings_get and of every command that changes a setting, and the payload of
// `settings://changed`. The native side also sends its table (`schema`); the page knows the
// same table at build time (limits.ts) and does not read it.
export interface AppSettings extends SettingValues {
  downloadDir: string;
  limits: ResourceLimits;
  ranges: SettingRanges;
}

export interface DiskSpace {
  free: number;
  total: number;
}

// The answer of `storage_usage`.
export interface StorageUsage {
  downloadDir: string;
  disk: DiskSpace | null;
  libraryBytes: number;
  thumbnailBytes: number;
  orphanTempBytes: number;
  orphanTempCount: number;
}
