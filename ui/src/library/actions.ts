// SPDX-License-Identifier: GPL-3.0-or-later
// What the keys and the rename dialog of a library item mean, apart from the screen.

export const TITLE_MAX_CHARS = 200;

export type ItemAction = 'play' | 'reveal' | 'copy' | 'rename' | 'delete';

export interface ItemKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function itemAction({
  key,
  ctrlKey,
  metaKey,
  altKey,
  shiftKey,
}: ItemKey): ItemAction | null {
  if (altKey || shiftKey) return null;
  const command = ctrlKey || metaKey;
  if (command) {
    if (key === 'e' || key === 'E') return 'reveal';
    if (key === 'c' || key === 'C') return 'copy';
    return null;
  }
  switch (key) {
    case 'Enter':
      return 'play';
    case 'F2':
      return 'rename';
    case 'Delete':
      return 'delete';
    default:
      return null;
  }
}

// The title to send for a rename, or null when there is nothing to do: the field was left
// empty (or only spaces) or still holds the current title. At most 200 characters are sent,
// counted as the native side counts them (code points, so an emoji is one).
export function renameTitle(current: string, typed: string): string | null {
  const title = Array.from(typed.trim()).slice(0, TITLE_MAX_CHARS).join('');
  return title === '' || title === current ? null : title;
}
