// SPDX-License-Identifier: GPL-3.0-or-later
import { letterOf, type KeyPress as BaseKeyPress } from '../shared/keys';

// The toolbar page's own keys. Keys pressed inside the visited page never reach it: the native
// side handles those and reports them as `browser://shortcut`.
export type ToolbarKey = 'reload' | 'back' | 'forward' | 'sheet' | 'address' | 'stop';

export interface KeyPress extends BaseKeyPress {
  shiftKey: boolean;
}

export function toolbarKey(press: KeyPress): ToolbarKey | null {
  const ctrl = press.ctrlKey || press.metaKey;
  const plain = !ctrl && !press.altKey && !press.shiftKey;
  if (press.key === 'F5' && plain) return 'reload';
  if (press.key === 'Escape' && plain) return 'stop';
  if (press.altKey && !ctrl && !press.shiftKey) {
    if (press.key === 'ArrowLeft') return 'back';
    if (press.key === 'ArrowRight') return 'forward';
    return null;
  }
  if (!ctrl || press.altKey) return null;
  const name = letterOf(press);
  if (name === 's' && press.shiftKey) return 'sheet';
  if (name === 'l' && !press.shiftKey) return 'address';
  return null;
}
