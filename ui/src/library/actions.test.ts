// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { itemAction, renameTitle, type ItemKey } from './actions';

describe('library item actions', () => {
  const key = (k: string, fields: Partial<ItemKey> = {}): ItemKey => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...fields,
  });

  it.each<[string, ItemKey, string | null]>([
    ['Enter', key('Enter'), 'play'],
    ['Ctrl E', key('e', { ctrlKey: true }), 'reveal'],
    ['Cmd E', key('e', { metaKey: true }), 'reveal'],
    ['Ctrl C', key('c', { ctrlKey: true }), 'copy'],
    ['F2', key('F2'), 'rename'],
    ['Del', key('Delete'), 'delete'],
    ['plain E', key('e'), null],
    ['Ctrl Enter', key('Enter', { ctrlKey: true }), null],
    ['Shift Del', key('Delete', { shiftKey: true }), null],
    ['Ctrl Alt C', key('c', { ctrlKey: true, altKey: true }), null],
  ])('%s', (_case, input, action) => {
    expect(itemAction(input)).toBe(action);
  });

  it.each<[string, string, string | null]>([
    ['a new title', '  Holiday 2024 ', 'Holiday 2024'],
    ['the same title', 'Clip', null],
    ['the same title with spaces', ' Clip  ', null],
    ['an empty field', '   ', null],
    ['250 characters', 'x'.repeat(250), 'x'.repeat(200)],
    ['emoji counted as one character each', '🎬'.repeat(201), '🎬'.repeat(200)],
  ])('rename with %s', (_case, typed, sent) => {
    expect(renameTitle('Clip', typed)).toBe(sent);
  });
});
