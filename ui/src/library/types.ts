// SPDX-License-Identifier: GPL-3.0-or-later
import type { ReadonlySignal } from '@preact/signals';

// A library entry as the native side describes it.
export interface MediaItem {
  id: number;
  path: string;
  title: string;
  kind: 'video' | 'audio';
  sourceHost: string | null;
  sourceUrl: string | null;
  taskId: string | null;
  sizeBytes: number;
  durationSecs: number | null;
  width: number | null;
  height: number | null;
  videoCodec: string | null;
  audioCodec: string | null;
  container: string | null;
  // Absolute path of the cut thumbnail, shown through the asset endpoint.
  thumbnail: string | null;
  probed: boolean;
  missing: boolean;
  addedAt: number;
  modifiedAt: number;
  // Read from the file's own tags when it was probed. Optional only for items built by hand.
  artist?: string | null;
  tagTitle?: string | null;
}

// A subtitle file beside a video (`{stem}.{language}.{vtt|srt}`), as `library_tracks` lists it.
export interface MediaTrack {
  language: string;
  label: string;
  ext: string;
  path: string;
}

export interface MediaPage {
  items: MediaItem[];
  total: number;
}

export type MediaKind = 'video' | 'audio';
// "artist": by artist (items without one last), then by title.
export type MediaSort = 'added' | 'title' | 'size' | 'duration' | 'artist';

export interface LibraryStats {
  count: number;
  totalBytes: number;
  videoCount: number;
  videoBytes: number;
  audioCount: number;
  audioBytes: number;
}

export interface LibraryOverview {
  stats: LibraryStats;
  disk: { free: number; total: number } | null;
  downloadDir: string;
}

// The library store's face, as every screen uses it (Home reads `recent` and `overview`).
export interface LibraryStore {
  readonly search: ReadonlySignal<string>;
  readonly kind: ReadonlySignal<MediaKind | null>;
  readonly sort: ReadonlySignal<MediaSort>;
  readonly items: ReadonlySignal<readonly MediaItem[]>;
  readonly total: ReadonlySignal<number>;
  readonly overview: ReadonlySignal<LibraryOverview | null>;
  readonly recent: ReadonlySignal<readonly MediaItem[]>;
  readonly ready: ReadonlySignal<boolean>;
  // Subscribes to library changes (once) and refreshes; called when a screen first shows it.
  start(): void;
  refresh(): Promise<void>;
  setSearch(search: string): void; // refreshes 150 ms after the last call
  // Refreshes at once; leaving the audio items leaves the artist order too.
  setKind(kind: MediaKind | null): void;
  setSort(sort: MediaSort): void; // refreshes at once

  // The search text the shown items answer; the field runs ahead of it while the user types.
  readonly shownSearch: ReadonlySignal<string>;
  // Appends the next page of the current query (the list is read in pages, never all at once).
  loadMore(): Promise<void>;
  // The item actions. Each reports its own failure and answers null or false; a rename or delete
  // refreshes the lists.
  rename(id: number, title: string): Promise<MediaItem | null>;
  remove(id: number): Promise<boolean>;
  reveal(id: number): Promise<boolean>;
  openExternal(id: number): Promise<boolean>;
  // A video's subtitle files; none when it has none or they cannot be read.
  tracks(id: number): Promise<MediaTrack[]>;
}
