// SPDX-License-Identifier: GPL-3.0-or-later
import type { MediaItem, MediaTrack } from '../library';

// The player's small decisions, kept apart from the media element so that they can be tested.

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;
export const START_VOLUME = 0.8;
export const SKIP_SECS = 10;
export const UP_NEXT_COUNT = 5;

// "1.0×" for whole rates, "0.75×" otherwise.
export function speedLabel(rate: number): string {
  return `${Number.isInteger(rate) ? rate.toFixed(1) : String(rate)}×`;
}

// The next rate of the cycle; a rate outside it (set by the engine) goes on with the next
// larger one, or starts the cycle over.
export function nextSpeed(rate: number): number {
  return SPEEDS.find((speed) => speed > rate + 1e-9) ?? SPEEDS[0];
}

// The mute button switches between silence and the starting volume.
export function mutedVolume(volume: number): number {
  return volume > 0 ? 0 : START_VOLUME;
}

// A skip stays inside the media; an unknown duration only bounds it below.
export function skipTo(position: number, delta: number, duration: number): number {
  const target = Math.max(0, position + delta);
  return Number.isFinite(duration) ? Math.min(target, duration) : target;
}

export type PlayerCommand = 'toggle' | 'back' | 'forward' | 'fullscreen' | 'exit-fullscreen';

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  // The key went to a text field, a select or a slider, which use these keys themselves.
  inField: boolean;
  // The key went to a button, which Space activates by itself.
  onButton: boolean;
  // A modal dialog (a confirmation) is open.
  dialogOpen: boolean;
  fullscreen: boolean;
}

export function playerCommand(input: KeyInput): PlayerCommand | null {
  if (input.inField || input.dialogOpen || input.ctrlKey || input.altKey || input.metaKey)
    return null;
  switch (input.key) {
    case ' ':
      return input.onButton ? null : 'toggle';
    case 'ArrowLeft':
      return 'back';
    case 'ArrowRight':
      return 'forward';
    case 'f':
    case 'F':
      return input.fullscreen ? 'exit-fullscreen' : 'fullscreen';
    case 'Escape':
      return input.fullscreen ? 'exit-fullscreen' : null;
    default:
      return null;
  }
}

export interface Neighbours {
  previous: MediaItem | null;
  next: MediaItem | null;
  // The item is the last one read so far but the list goes on: the next page has the next item.
  nextOnNextPage: boolean;
}

export function neighbours(items: readonly MediaItem[], total: number, id: number): Neighbours {
  const at = items.findIndex((item) => item.id === id);
  if (at < 0) return { previous: null, next: null, nextOnNextPage: false };
  return {
    previous: items[at - 1] ?? null,
    next: items[at + 1] ?? null,
    nextOnNextPage: at === items.length - 1 && items.length < total,
  };
}

// Up to five other items of the same kind, in the order of the library list.
export function upNext(items: readonly MediaItem[], current: MediaItem): MediaItem[] {
  return items
    .filter((item) => item.kind === current.kind && item.id !== current.id)
    .slice(0, UP_NEXT_COUNT);
}

// One entry of the subtitle menu: "Off" (no index) or a track, by its place among the video's
// <track> elements.
export interface TrackEntry {
  label: string;
  index: number | null;
  checked: boolean;
}

// "Off", then each track by its label. A label that two tracks share (an .srt and a .vtt of the
// same language) names the file type too, so that every entry can be told apart.
export function trackMenu(tracks: readonly MediaTrack[], shown: number | null): TrackEntry[] {
  const labels = tracks.map((track) => track.label || track.language);
  const entries: TrackEntry[] = [{ label: 'Off', index: null, checked: shown === null }];
  tracks.forEach((track, index) => {
    const label = labels[index] as string;
    const shared = labels.filter((other) => other === label).length > 1 || label === 'Off';
    entries.push({
      label: shared ? `${label} (${track.ext.toUpperCase()})` : label,
      index,
      checked: shown === index,
    });
  });
  return entries;
}

// The mode of each text track once `shown` is chosen: that one showing, the others disabled (not
// hidden: a hidden track still loads and fires cue events for nothing).
export function trackModes(count: number, shown: number | null): TextTrackMode[] {
  return Array.from({ length: count }, (_, index) => (index === shown ? 'showing' : 'disabled'));
}
