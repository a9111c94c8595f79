// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's screens. `analysis` is reached from Home and is shown as part of it.
export type Screen = 'home' | 'analysis' | 'downloads' | 'library' | 'player' | 'history' | 'settings';

// The sidebar's entries in their order; Ctrl+1 … Ctrl+7 follow it. "Browser" is a window of its
// own, not a screen.
export type Entry = 'home' | 'downloads' | 'library' | 'player' | 'history' | 'browser' | 'settings';

export const ENTRIES: readonly { entry: Entry; label: string }[] = [
  { entry: 'home', label: 'Home' },
  { entry: 'downloads', label: 'Downloads' },
  { entry: 'library', label: 'Library' },
  { entry: 'player', label: 'Player' },
  { entry: 'history', label: 'History' },
  { entry: 'browser', label: 'Browser' },
  { entry: 'settings', label: 'Settings' },
];

// Whether the page offers an entry: the browser is a window of the desktop shell, which a plain
// browser on `lumeroa serve` cannot open. The other entries keep their Ctrl+digit there.
export function offered(entry: Entry, desktop: boolean): boolean {
  return desktop || entry !== 'browser';
}

const SCREENS: ReadonlySet<string> = new Set<Screen>([
  'home',
  'analysis',
  'downloads',
  'library',
  'player',
  'history',
  'settings',
]);

// A screen named by another window (`app://navigate`); anything else is ignored.
export function screenNamed(value: unknown): Screen | null {
  return typeof value === 'string' && value !== 'analysis' && SCREENS.has(value) ? (value as Screen) : null;
}

// The library item another window asks the Player to play: `{screen: 'player', mediaId}`.
export function mediaToPlay(value: unknown): number | null {
  if (typeof value !== 'object' || value === null) return null;
  const { screen, mediaId } = value as { screen?: unknown; mediaId?: unknown };
  return screen === 'player' && typeof mediaId === 'number' && Number.isInteger(mediaId) ? mediaId : null;
}

// The sidebar entry that is lit while a screen shows.
export function entryOf(screen: Screen): Entry {
  return screen === 'analysis' ? 'home' : screen;
}
