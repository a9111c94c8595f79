// SPDX-License-Identifier: GPL-3.0-or-later
// A key press as the window-wide handlers of the pages read it.
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

// The letter as typed; layouts without Latin letters fall back to the key's place, so that the
// shortcuts work alike on every layout.
export function letterOf(press: Pick<KeyPress, 'key' | 'code'>): string {
  if (/^[a-z]$/i.test(press.key)) return press.key.toLowerCase();
  return /^Key([A-Z])$/.exec(press.code)?.[1]?.toLowerCase() ?? '';
}
