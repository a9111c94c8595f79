// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { listKey, typeAhead, type ListPress, type ListState } from './listbox';

const LABELS = ['Best available', '1080p', '720p', '480p', 'Balanced'];
const closed: ListState = { open: false, active: 0 };
const at = (active: number): ListState => ({ open: true, active });
const press = (key: string, mods: Partial<ListPress> = {}): ListPress => ({ key, ...mods });

describe('select keys', () => {
  it.each([
    // [state, key, open after, active after, chosen]
    ['closed', closed, press('ArrowDown'), true, 2, null],
    ['closed', closed, press('Enter'), true, 2, null],
    ['closed', closed, press(' '), true, 2, null],
    ['closed', closed, press('End'), true, 4, null],
    ['open', at(2), press('ArrowDown'), true, 3, null],
    ['open at the end', at(4), press('ArrowDown'), true, 4, null],
    ['open at the start', at(0), press('ArrowUp'), true, 0, null],
    ['open', at(3), press('Home'), true, 0, null],
    ['open', at(0), press('PageDown'), true, 4, null],
    ['open', at(3), press('Enter'), false, 3, 3],
    ['open', at(1), press(' '), false, 1, 1],
    ['open', at(1), press('ArrowUp', { altKey: true }), false, 1, 1],
    // Escape keeps the value: the list forgets where it pointed.
    ['open', at(4), press('Escape'), false, 2, null],
  ])('%s %o, %o', (_, state, key, open, active, chosen) => {
    expect(listKey(state, key, LABELS, 2)).toEqual({ open, active, chosen, consumed: true });
  });

  it('takes the active option on Tab without holding the focus back', () => {
    expect(listKey(at(1), press('Tab'), LABELS, 2)).toEqual({
      open: false,
      active: 1,
      chosen: 1,
      consumed: false,
    });
    expect(listKey(closed, press('Tab'), LABELS, 2)).toBeNull();
  });

  it('leaves other keys, shortcuts and empty lists alone', () => {
    expect(listKey(closed, press('Escape'), LABELS, 2)).toBeNull();
    expect(listKey(at(1), press('F2'), LABELS, 2)).toBeNull();
    expect(listKey(at(1), press('ArrowDown', { ctrlKey: true }), LABELS, 2)).toBeNull();
    expect(listKey(closed, press('ArrowDown'), [], 0)).toBeNull();
  });

  it('jumps to typed letters, moving on when one letter is typed again', () => {
    expect(listKey(closed, press('b'), LABELS, 2, 'b')).toEqual({
      open: true,
      active: 4,
      chosen: null,
      consumed: true,
    });
    expect(listKey(at(4), press('b'), LABELS, 2, 'bb')).toMatchObject({ open: true, active: 0 });
    expect(listKey(at(4), press(' '), LABELS, 2, 'best ')).toMatchObject({ open: true, active: 0 });
    // Nothing matches: the key is used up, nothing moves.
    expect(listKey(at(3), press('z'), LABELS, 2, 'z')).toEqual({ open: true, active: 3, chosen: null, consumed: true });
    expect(typeAhead(LABELS, 0, '7')).toBe(2);
    expect(typeAhead(LABELS, 0, 'BAL')).toBe(4);
    expect(typeAhead(LABELS, 0, '')).toBeNull();
  });
});
