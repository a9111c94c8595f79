import type { ComponentStatus } from '../settings';

// The answer of `analyze_link`, as the native side sends it.

export interface FormatOption {
  // "original" for a direct file; otherwise the extractor's format selector as compact JSON.
  id: string;
  quality: string;
  detail: string;
  size: string;
  extension: string;
  sizeBytes: number | null;
  tag: string | null;
}

export type FormatType = 'video' | 'audio' | 'subtitles';
export const FORMAT_TYPES: readonly FormatType[] = ['video', 'audio', 'subtitles'];

export interface MediaInfo {
  url: string;
  host: string;
  engine: string;
  title: string;
  subtitle: string;
  publisher: string;
  duration: string | null;
  released: string | null;
  license: string | null;
  notice: string | null;
  formats: Record<FormatType, FormatOption[]>;
}

export type AnalyzeResult =
  | { status: 'ready'; info: MediaInfo }
  // `updateMayHelp`: the extractor failed the way a newer yt-dlp often fixes.
  | { status: 'no_media'; reason: string; updateMayHelp?: boolean }
  | { status: 'needs_components'; components: ComponentStatus[] };

// What `downloads_start` receives as its `request`.
export interface StartRequest {
  url: string;
  title: string;
  kind: 'video' | 'audio';
  engine: string;
  formatId: string | null;
  formatLabel: string;
  extension: string;
  startNow: boolean;
}
