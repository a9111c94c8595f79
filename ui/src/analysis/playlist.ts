// SPDX-License-Identifier: GPL-3.0-or-later
import type { BatchAnswer, BatchItem, BatchPreset } from '../downloads/types';
import type { AudioFormat } from '../settings/types';
import type { FormatDefaults } from './analysis';
import type { PlaylistEntry } from './types';

export type PresetType = 'video' | 'audio';

export interface PresetOption {
  value: BatchPreset;
  label: string;
}

// The presets a batch offers, by format type, in the order the choice lists them.
export const PRESET_GROUPS: Readonly<Record<PresetType, readonly PresetOption[]>> = {
  video: [
    { value: 'best', label: 'Best quality' },
    { value: '2160p', label: '2160p' },
    { value: '1080p', label: '1080p' },
    { value: '720p', label: '720p' },
    { value: '480p', label: '480p' },
  ],
  audio: [
    { value: 'audio_mp3', label: 'MP3' },
    { value: 'audio_mp3_320', label: 'MP3 · 320 kbps' },
    { value: 'audio_m4a', label: 'M4A' },
    { value: 'audio_opus', label: 'Opus' },
    { value: 'audio_best', label: 'Original audio' },
  ],
};

export function presetType(preset: BatchPreset): PresetType {
  return PRESET_GROUPS.audio.some((option) => option.value === preset) ? 'audio' : 'video';
}

const AUDIO_PRESETS: Readonly<Record<AudioFormat, BatchPreset>> = {
  mp3: 'audio_mp3',
  m4a: 'audio_m4a',
  original: 'audio_best',
};

// The preset a list starts on, and the one a switch of the format type lands on: what Settings ›
// Downloads chose for that type. A list is mostly videos, so it starts on video unless the user
// asked for audio.
export function defaultPreset(defaults: Partial<FormatDefaults> | undefined, type: PresetType = 'video'): BatchPreset {
  if (type === 'audio') return AUDIO_PRESETS[defaults?.audio ?? 'mp3'] ?? 'audio_mp3';
  switch (defaults?.video) {
    case '1080':
      return '1080p';
    case '720':
      return '720p';
    case '480':
      return '480p';
    default:
      return 'best';
  }
}

// The entries checked when a list opens: every one that can be downloaded.
export function initialSelection(entries: readonly PlaylistEntry[]): Set<number> {
  return new Set(entries.filter((entry) => entry.downloadable && entry.url !== null).map((entry) => entry.index));
}

// Select all: every downloadable entry; select none: the empty set. An entry that cannot be
// downloaded is never checked.
export function selectAll(entries: readonly PlaylistEntry[], all: boolean): Set<number> {
  return all ? initialSelection(entries) : new Set();
}

export function toggled(selection: ReadonlySet<number>, entry: PlaylistEntry, on: boolean): Set<number> {
  const next = new Set(selection);
  if (on && entry.downloadable && entry.url !== null) next.add(entry.index);
  else next.delete(entry.index);
  return next;
}

export interface SelectionTotals {
  count: number;
  seconds: number;
  // Checked entries whose length the listing does not name.
  unknown: number;
}

export function selectionTotals(entries: readonly PlaylistEntry[], selection: ReadonlySet<number>): SelectionTotals {
  const totals: SelectionTotals = { count: 0, seconds: 0, unknown: 0 };
  for (const entry of entries) {
    if (!selection.has(entry.index)) continue;
    totals.count += 1;
    if (entry.duration === null || !Number.isFinite(entry.duration)) totals.unknown += 1;
    else totals.seconds += Math.max(0, entry.duration);
  }
  return totals;
}

// A length for people: "45 s", "12 min", "3 h 05 min".
export function durationText(seconds: number): string {
  const total = Math.round(Math.max(0, seconds));
  if (total < 60) return `${total} s`;
  const minutes = Math.round(total / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')} min`;
}

// The line under the list: "12 selected · 1 h 05 min", with a "+" when some lengths are unknown.
export function selectionText({ count, seconds, unknown }: SelectionTotals): string {
  if (count === 0) return 'None selected';
  if (unknown === count) return `${count} selected`;
  return `${count} selected · ${durationText(seconds)}${unknown > 0 ? '+' : ''}`;
}

// A duration on a row: "m:ss" or "h:mm:ss".
export function entryDuration(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return '';
  const total = Math.max(0, Math.round(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

// The checked entries as the batch command takes them, in list order.
export function batchItems(entries: readonly PlaylistEntry[], selection: ReadonlySet<number>): BatchItem[] {
  const items: BatchItem[] = [];
  for (const entry of entries) {
    if (selection.has(entry.index) && entry.url !== null) items.push({ url: entry.url, title: entry.title });
  }
  return items;
}

function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

// The toast after a batch was handed over: "12 downloads added · 3 skipped · 1 refused", the
// last two only when there are some.
export function batchSummary(answer: Pick<BatchAnswer, 'tasks' | 'skipped' | 'refused'>): string {
  const parts = [plural(answer.tasks.length, 'download added', 'downloads added')];
  if (answer.skipped.length > 0) parts.push(`${answer.skipped.length} skipped`);
  if (answer.refused.length > 0) parts.push(`${answer.refused.length} refused`);
  return parts.join(' · ');
}

export const TRUNCATED_NOTE = 'Only the first 10,000 entries are shown.';

export function listingText(entries: number): string {
  return `Listing the playlist… ${entries.toLocaleString('en-US')} ${entries === 1 ? 'entry' : 'entries'} found`;
}
