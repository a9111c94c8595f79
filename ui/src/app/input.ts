// SPDX-License-Identifier: GPL-3.0-or-later
import { pastedToAnalyze } from '../analysis/link';
import type { TaskState } from '../downloads';
import { letterOf, type KeyPress } from '../shared/keys';
import { ENTRIES, offered, type Entry } from './routes';

// The window-wide keys, pastes and drops, decided without touching the page so that the rules
// can be checked on their own.

export type KeyCommand =
  | { type: 'open'; entry: Entry }
  | { type: 'toggle-sidebar' }
  | { type: 'focus-search' }
  | { type: 'pause-all' }
  | { type: 'resume-all' };

export type { KeyPress };

export interface KeyContext {
  // A confirmation dialog owns the keyboard while it is open.
  dialogOpen: boolean;
  // Whether the page runs in the desktop window; a plain browser has no browser window to open.
  desktop: boolean;
  tasks: Iterable<{ state: TaskState }>;
}

// The digit of the key, from its position first so that layouts whose number row needs Shift
// (and the keypad) work alike.
function digit(press: KeyPress): number | null {
  const fromCode = /^(?:Digit|Numpad)([0-9])$/.exec(press.code);
  const text = fromCode ? fromCode[1] : /^[0-9]$/.test(press.key) ? press.key : null;
  return text === null || text === undefined ? null : Number(text);
}

export function keyCommand(press: KeyPress, context: KeyContext): KeyCommand | null {
  if (context.dialogOpen || press.altKey || !(press.ctrlKey || press.metaKey)) return null;
  const number = digit(press);
  if (number !== null) {
    const entry = ENTRIES[number - 1]?.entry;
    return entry && offered(entry, context.desktop) ? { type: 'open', entry } : null;
  }
  switch (letterOf(press)) {
    case 'b':
      return { type: 'toggle-sidebar' };
    case 'k':
      return { type: 'focus-search' };
    case 'p': {
      for (const task of context.tasks) {
        if (task.state === 'downloading' || task.state === 'processing') return { type: 'pause-all' };
      }
      return { type: 'resume-all' };
    }
    default:
      return null;
  }
}

// Where a paste lands: the link field handles its own pastes (the user may still edit the
// link), other text fields keep theirs, and anything else is a link for analysis.
export type PasteTarget = 'link-field' | 'text-field' | 'page';

export interface TargetLike {
  tagName?: string;
  isContentEditable?: boolean;
  type?: string;
  dataset?: Record<string, string | undefined>;
}

const TEXTLESS_INPUTS: ReadonlySet<string> = new Set([
  'button',
  'checkbox',
  'radio',
  'range',
  'submit',
  'reset',
  'color',
  'file',
  'image',
]);

export function pasteTarget(target: TargetLike | null): PasteTarget {
  if (!target) return 'page';
  if (target.dataset?.linkField !== undefined) return 'link-field';
  const tag = target.tagName?.toUpperCase();
  if (target.isContentEditable || tag === 'TEXTAREA' || tag === 'SELECT') return 'text-field';
  if (tag === 'INPUT' && !TEXTLESS_INPUTS.has((target.type ?? 'text').toLowerCase())) return 'text-field';
  return 'page';
}

// What to analyse after a paste (see pastedToAnalyze), or null when the paste is not ours.
export function pastedLinks(text: string, target: PasteTarget, dialogOpen: boolean): string[] | null {
  return dialogOpen || target !== 'page' ? null : pastedToAnalyze(text);
}

// The link of a drop: the first entry of a URI list (lines starting with "#" are comments),
// else the plain text.
export function droppedLink(uriList: string, plain: string): string | null {
  const fromList = uriList
    .split(/\r?\n/)
    .map((line) => line.trim())
    .find((line) => line !== '' && !line.startsWith('#'));
  const text = (fromList ?? plain).trim();
  return text === '' ? null : text;
}
