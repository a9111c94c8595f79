// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { makeItem } from '../library';
import {
  neighbours,
  nextSpeed,
  playerCommand,
  speedLabel,
  trackMenu,
  trackModes,
  upNext,
  type KeyInput,
} from './controls';

describe('player controls', () => {
  it('cycles the speeds with their labels', () => {
    const seen: string[] = [];
    let rate = 1;
    for (let i = 0; i < 7; i += 1) {
      seen.push(speedLabel(rate));
      rate = nextSpeed(rate);
    }
    expect(seen).toEqual(['1.0×', '1.25×', '1.5×', '2.0×', '0.5×', '0.75×', '1.0×']);
    expect(nextSpeed(1.1)).toBe(1.25);
    expect(nextSpeed(3)).toBe(0.5);
  });

  const key = (fields: Partial<KeyInput>): KeyInput => ({
    key: ' ',
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    inField: false,
    onButton: false,
    dialogOpen: false,
    fullscreen: false,
    ...fields,
  });

  it.each<[string, Partial<KeyInput>, string | null]>([
    ['Space', {}, 'toggle'],
    ['Space on a button (it clicks the button)', { onButton: true }, null],
    ['Left', { key: 'ArrowLeft' }, 'back'],
    ['Right', { key: 'ArrowRight', onButton: true }, 'forward'],
    ['F', { key: 'f' }, 'fullscreen'],
    ['F in full screen', { key: 'F', fullscreen: true }, 'exit-fullscreen'],
    ['Escape in full screen', { key: 'Escape', fullscreen: true }, 'exit-fullscreen'],
    ['Escape otherwise', { key: 'Escape' }, null],
    ['a key in a field', { key: 'ArrowLeft', inField: true }, null],
    ['a key with a dialog open', { dialogOpen: true }, null],
    ['Ctrl+F', { key: 'f', ctrlKey: true }, null],
    ['Alt+Left', { key: 'ArrowLeft', altKey: true }, null],
  ])('%s', (_case, fields, command) => {
    expect(playerCommand(key(fields))).toBe(command);
  });

  it('finds the neighbours and up to five others of the same kind', () => {
    const list = [
      makeItem({ id: 1 }),
      makeItem({ id: 2, kind: 'audio' }),
      makeItem({ id: 3 }),
      ...[4, 5, 6, 7, 8].map((id) => makeItem({ id })),
    ];
    const third = list[2]!;
    expect(neighbours(list, 8, 3)).toMatchObject({
      previous: { id: 2 },
      next: { id: 4 },
      nextOnNextPage: false,
    });
    expect(neighbours(list, 8, 1).previous).toBeNull();
    expect(neighbours(list, 8, 8)).toMatchObject({ next: null, nextOnNextPage: false });
    expect(neighbours(list, 50, 8)).toMatchObject({ next: null, nextOnNextPage: true });
    expect(neighbours(list, 8, 99)).toEqual({ previous: null, next: null, nextOnNextPage: false });
    expect(upNext(list, third).map((item) => item.id)).toEqual([1, 4, 5, 6, 7]);
    expect(upNext(list, list[1]!)).toEqual([]);
  });
});

describe('subtitle menu', () => {
  const track = (language: string, label: string, ext = 'vtt') => ({
    language,
    label,
    ext,
    path: `/v/C.${language}.${ext}`,
  });

  it('offers Off and every track, marks the one shown and names a shared label by its file type', () => {
    const tracks = [track('de', 'German'), track('en', 'English', 'srt'), track('en', 'English'), track('xx', '')];
    const menu = (shown: number | null) =>
      trackMenu(tracks, shown).map((entry) => [entry.label, entry.index, entry.checked]);
    expect(menu(null)).toEqual([
      ['Off', null, true],
      ['German', 0, false],
      ['English (SRT)', 1, false],
      ['English (VTT)', 2, false],
      ['xx', 3, false],
    ]);
    expect(menu(2).filter(([, , checked]) => checked)).toEqual([['English (VTT)', 2, true]]);
  });

  it.each<[number, number | null, TextTrackMode[]]>([
    [3, null, ['disabled', 'disabled', 'disabled']],
    [3, 1, ['disabled', 'showing', 'disabled']],
    [0, null, []],
  ])('%i tracks with %s shown', (count, shown, modes) => {
    expect(trackModes(count, shown)).toEqual(modes);
  });
});
