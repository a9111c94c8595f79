// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of a pop-up list of choices (the themed select), decided apart from the page so that
// they can be checked on their own. The focus stays on the field; the list only marks an
// "active" option, which Enter, Space or Tab takes.

export interface ListState {
  open: boolean;
  // The option the keys point at; meaningful while the list is open.
  active: number;
}

export interface ListPress {
  key: string;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
}

export interface ListStep extends ListState {
  // The option taken, or null when the value stays.
  chosen: number | null;
  // Whether the key did its work here (its default is then prevented); Tab takes the active
  // option and still moves the focus on.
  consumed: boolean;
}

// Typed letters go to the next option whose label starts with them, letter case ignored. One
// letter typed again moves on to the next option with that letter.
export function typeAhead(labels: readonly string[], from: number, typed: string): number | null {
  const text = typed.toLowerCase();
  if (text === '' || labels.length === 0) return null;
  const repeat = [...text].every((char) => char === text[0]);
  const needle = repeat ? text.charAt(0) : text;
  const start = repeat ? from + 1 : from;
  for (let offset = 0; offset < labels.length; offset += 1) {
    const index = (((start + offset) % labels.length) + labels.length) % labels.length;
    if (labels[index]?.toLowerCase().startsWith(needle)) return index;
  }
  return null;
}

// What a key does to the list. `selected` is the option of the current value; `typed` is what
// the user typed in quick succession, this key included (empty for other keys). Null: the key
// is not the list's.
export function listKey(
  state: ListState,
  press: ListPress,
  labels: readonly string[],
  selected: number,
  typed = '',
): ListStep | null {
  const last = labels.length - 1;
  if (last < 0 || press.ctrlKey || press.metaKey) return null;
  const step = (open: boolean, active: number, chosen: number | null = null, consumed = true): ListStep => ({
    open,
    active: Math.min(last, Math.max(0, active)),
    chosen,
    consumed,
  });

  // Letters, and a space inside a typed word, look for an option.
  const typing = typed !== '' && press.key.length === 1 && !press.altKey && (press.key !== ' ' || typed.length > 1);
  if (typing) {
    const match = typeAhead(labels, state.open ? state.active : selected, typed);
    return match === null ? step(state.open, state.open ? state.active : selected) : step(true, match);
  }

  if (!state.open) {
    switch (press.key) {
      case 'ArrowDown':
      case 'ArrowUp':
      case 'Enter':
      case ' ':
        return step(true, selected);
      case 'Home':
        return step(true, 0);
      case 'End':
        return step(true, last);
      default:
        return null;
    }
  }
  switch (press.key) {
    case 'ArrowDown':
      return step(true, state.active + 1);
    case 'ArrowUp':
      // Alt+Up takes the option and closes the list, as the platform's own selects do.
      return press.altKey ? step(false, state.active, state.active) : step(true, state.active - 1);
    case 'Home':
      return step(true, 0);
    case 'End':
      return step(true, last);
    case 'PageDown':
      return step(true, state.active + 10);
    case 'PageUp':
      return step(true, state.active - 10);
    case 'Enter':
    case ' ':
      return step(false, state.active, state.active);
    case 'Escape':
      return step(false, selected);
    case 'Tab':
      return step(false, state.active, state.active, false);
    default:
      return null;
  }
}
