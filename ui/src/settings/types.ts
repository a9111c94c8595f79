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

export interface AppSettings {
  downloadDir: string;
  concurrency: number;
  resourceMode: ResourceMode;
  limits: ResourceLimits;
  ranges: SettingRanges;
  // Whether the program looks for a newer yt-dlp once a day and offers it.
  checkYtdlpUpdates: boolean;
  // Whether closing the window while downloads run asks first.
  askBeforeQuit: boolean;
  resumeInterruptedDownloads: boolean;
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

export type Theme = 'dark' | 'light' | 'system';

// Controls of the Settings screen that live only in this page: they keep their value while the
// window is open and change nothing outside the screen.
export interface Preferences {
  launchAtStartup: boolean;
  closeToTray: boolean;
  detectCopiedLinks: boolean;
  pasteBehaviour: 'analyze' | 'fill';
  defaultVideoQuality: 'best' | '1080' | '720' | '480';
  defaultAudioFormat: 'mp3' | 'm4a' | 'original';
  speedLimit: 'none' | '1' | '5' | '10';
  subfolderPerSource: boolean;
  hardwareAcceleration: boolean;
  thumbnailQuality: 'standard' | 'high';
  density: 'comfortable' | 'compact';
  accent: 'blue' | 'teal' | 'violet' | 'amber';
  language: 'en';
}

export const DEFAULT_PREFERENCES: Preferences = {
  launchAtStartup: false,
  closeToTray: false,
  detectCopiedLinks: true,
  pasteBehaviour: 'analyze',
  defaultVideoQuality: 'best',
  defaultAudioFormat: 'mp3',
  speedLimit: 'none',
  subfolderPerSource: false,
  hardwareAcceleration: true,
  thumbnailQuality: 'standard',
  density: 'comfortable',
  accent: 'blue',
  language: 'en',
};
