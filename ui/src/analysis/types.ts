// SPDX-License-Identifier: GPL-3.0-or-later
import type { ComponentStatus } from '../settings';

// The answer of `analyze_link`, as the native side sends it.

export interface FormatOption {
  // "original" for a direct file as it is; otherwise compact JSON: the extractor's format
  // selector, or for a direct file the conversion of its sound ({"x":"mp3"}).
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

// A subtitle track of the page. `id` is what a download names it by: the language key for
// subtitles the site offers ("en"), "auto:" and the key for captions the site generated
// ("auto:en"), which are listed after the others. `name` is the language as people read it.
export interface SubtitleTrack {
  id: string;
  language: string;
  name: string;
  ext: string;
  auto: boolean;
}

export interface MediaFormats {
  video: FormatOption[];
  audio: FormatOption[];
  subtitles: SubtitleTrack[];
}

export interface MediaInfo {
  url: string;
  host: string;
  // The host as a reader names the site ("example.com" for "www.example.com").
  site?: string;
  engine: string;
  title: string;
  subtitle: string;
  publisher: string;
  duration: string | null;
  released: string | null;
  license: string | null;
  notice: string | null;
  // The page's picture: its remote address (never loaded by the page, whose content security
  // policy allows no remote images) and the local copy the native side keeps of it, shown
  // through the asset endpoint. Both null for a direct file or a page without one; the copy is
  // null too when it could not be fetched. Optional only for answers built by hand.
  thumbnailUrl?: string | null;
  thumbnail?: string | null;
  formats: MediaFormats;
}

// Why an analysis found nothing: a missing page or file (HTTP 404, 410), no connection, no
// answer in time, a failing server (HTTP 5xx), a page the extractor does not know, an account or
// region that is needed (HTTP 401, 403, 451), protected media, or anything else.
export type FailureCode =
  | 'not_found'
  | 'unreachable'
  | 'timed_out'
  | 'server_error'
  | 'unsupported'
  | 'sign_in'
  | 'drm'
  | 'other';

// The site a failed analysis offers to sign in to, as the sessions name sites ("example.com").
export interface SignInOffer {
  site: string;
}

// The newest library item downloaded from the same link.
export interface LibraryHit {
  id: number;
  title: string;
}

// One entry of a playlist's flat listing. `url` is null for an entry without a link of its own;
// such an entry, and one that cannot be downloaded for another reason (a live stream), carries
// `downloadable: false` and the reason. `thumbnail` is a remote address.
export interface PlaylistEntry {
  index: number;
  url: string | null;
  title: string;
  duration: number | null; // seconds
  thumbnail: string | null;
  downloadable: boolean;
  reason: string | null;
}

// A link that names a list (a playlist, a channel, a feed): its entries as the extractor lists
// them, cut at a limit (`truncated`). `count`: the number the site states, when it states one.
export interface Playlist {
  url: string;
  title: string;
  uploader: string | null;
  count: number | null;
  truncated: boolean;
  entries: PlaylistEntry[];
}

// The payload of `analysis://progress` while a list is read; `url` is the link as analysed.
export interface AnalysisProgress {
  url: string;
  stage: 'listing';
  entries: number;
}

export type AnalyzeResult =
  | { status: 'ready'; info: MediaInfo; inLibrary?: LibraryHit | null }
  | { status: 'playlist'; playlist: Playlist }
  // `reason`: a sentence for the detail line. `updateMayHelp`: the extractor failed the way a
  // newer yt-dlp often fixes. `signIn`: the site asked for an account, and signing in to it in
  // the in-app browser may let the link be read.
  | { status: 'no_media'; reason: string; code?: string; updateMayHelp?: boolean; signIn?: SignInOffer }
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
  // The chosen option's size when the source names it: a file that cannot fit is refused
  // before it starts ("disk_full").
  sizeBytes?: number | null;
  // Subtitle tracks saved beside the file (by their ids), or alone when `formatId` is null;
  // `subtitleFormat` "srt" converts them, null keeps what the site sends.
  subtitles?: string[];
  subtitleFormat?: 'srt' | null;
}
