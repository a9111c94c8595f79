// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import type { TaskState } from '../downloads';
import { droppedLink, keyCommand, pastedLinks, pasteTarget, type KeyPress } from './input';

function press(key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, code, ctrlKey: true, metaKey: false, altKey: false, ...mods };
}

const tasks = (...states: TaskState[]) => states.map((state) => ({ state }));
const idle = { dialogOpen: false, desktop: true, tasks: [] };

describe('global keys', () => {
  it.each([
    ['1', 'Digit1', 'home'],
    ['2', 'Digit2', 'downloads'],
    ['3', 'Numpad3', 'library'],
    ['4', 'Digit4', 'player'],
    ['5', 'Digit5', 'history'],
    ['6', 'Digit6', 'browser'],
    ['7', 'Digit7', 'settings'],
    // A layout whose number row gives "&" without Shift still counts by the key's place.
    ['&', 'Digit1', 'home'],
  ])('Ctrl+%s (%s) opens %s', (key, code, entry) => {
    expect(keyCommand(press(key, code), idle)).toEqual({ type: 'open', entry });
  });

  it('maps B, K and the Meta key; leaves other digits and letters alone', () => {
    expect(keyCommand(press('b', 'KeyB'), idle)).toEqual({ type: 'toggle-sidebar' });
    expect(keyCommand(press('k', 'KeyK', { ctrlKey: false, metaKey: true }), idle)).toEqual({
      type: 'focus-search',
    });
    expect(keyCommand(press('8', 'Digit8'), idle)).toBeNull();
    // A plain browser has no browser window; the other digits keep their entries there.
    expect(keyCommand(press('6', 'Digit6'), { ...idle, desktop: false })).toBeNull();
    expect(keyCommand(press('7', 'Digit7'), { ...idle, desktop: false })).toEqual({
      type: 'open',
      entry: 'settings',
    });
    expect(keyCommand(press('0', 'Digit0'), idle)).toBeNull();
    expect(keyCommand(press('c', 'KeyC'), idle)).toBeNull();
  });

  it.each([
    ['one task processing', tasks('processing', 'paused'), 'pause-all'],
    ['one task downloading', tasks('queued', 'downloading'), 'pause-all'],
    ['only paused, queued and waiting tasks', tasks('paused', 'queued', 'waiting', 'failed'), 'resume-all'],
    ['no tasks', tasks(), 'resume-all'],
  ])('Ctrl+P with %s: %s', (_, list, type) => {
    expect(keyCommand(press('p', 'KeyP'), { ...idle, tasks: list })).toEqual({ type });
  });

  it('ignores keys with Alt, without Ctrl or Meta, and while a dialog is open', () => {
    const busy = tasks('downloading');
    expect(keyCommand(press('p', 'KeyP', { altKey: true }), { ...idle, tasks: busy })).toBeNull();
    expect(keyCommand(press('1', 'Digit1', { altKey: true, metaKey: true }), idle)).toBeNull();
    expect(keyCommand(press('1', 'Digit1', { ctrlKey: false }), idle)).toBeNull();
    expect(keyCommand(press('p', 'KeyP'), { ...idle, dialogOpen: true, tasks: busy })).toBeNull();
    expect(keyCommand(press('b', 'KeyB'), { ...idle, dialogOpen: true })).toBeNull();
  });
});

describe('global paste', () => {
  const linkField = { tagName: 'INPUT', type: 'url', dataset: { linkField: '' } };

  it('does not analyse a paste into the link field or another text field', () => {
    expect(pasteTarget(linkField)).toBe('link-field');
    expect(pastedLinks('https://a.example/v', pasteTarget(linkField), false)).toBeNull();
    for (const field of [
      { tagName: 'INPUT', type: 'search', dataset: {} },
      { tagName: 'textarea' },
      { tagName: 'DIV', isContentEditable: true },
    ]) {
      expect(pastedLinks('https://a.example/v', pasteTarget(field), false)).toBeNull();
    }
  });

  it('analyses the links of a paste anywhere else, or its text, unless it is empty or a dialog is open', () => {
    for (const target of [null, { tagName: 'BODY' }, { tagName: 'BUTTON' }, { tagName: 'INPUT', type: 'checkbox' }]) {
      expect(pastedLinks('  https://a.example/v \n', pasteTarget(target), false)).toEqual(['https://a.example/v']);
    }
    expect(pastedLinks('1: https://a.example/1\n2: https://a.example/2', 'page', false)).toEqual([
      'https://a.example/1',
      'https://a.example/2',
    ]);
    // Without a link the check says what is wrong with the text.
    expect(pastedLinks(' a.example/v ', 'page', false)).toEqual(['a.example/v']);
    expect(pastedLinks(' \n', 'page', false)).toBeNull();
    expect(pastedLinks('https://a.example/v', 'page', true)).toBeNull();
  });

  it('takes the first link of a dropped URI list, else the plain text', () => {
    expect(droppedLink('# from the browser\r\nhttps://a.example/1\r\nhttps://a.example/2', 'x')).toBe(
      'https://a.example/1',
    );
    expect(droppedLink('', ' https://b.example/ ')).toBe('https://b.example/');
    expect(droppedLink('', '  ')).toBeNull();
  });
});
