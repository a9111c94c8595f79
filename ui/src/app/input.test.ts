import { describe, expect, it } from 'vitest';
import type { TaskState } from '../downloads';
import { droppedLink, keyCommand, pastedLink, pasteTarget, type KeyPress } from './input';

function press(key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, code, ctrlKey: true, metaKey: false, altKey: false, ...mods };
}

const tasks = (...states: TaskState[]) => states.map((state) => ({ state }));
const idle = { dialogOpen: false, tasks: [] };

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
    expect(keyCommand(press('0', 'Digit0'), idle)).toBeNull();
    expect(keyCommand(press('c', 'KeyC'), idle)).toBeNull();
  });

  it.each([
    ['one task processing', tasks('processing', 'paused'), 'pause-all'],
    ['one task downloading', tasks('queued', 'downloading'), 'pause-all'],
    ['only paused, queued and waiting tasks', tasks('paused', 'queued', 'waiting', 'failed'), 'resume-all'],
    ['no tasks', tasks(), 'resume-all'],
  ])('Ctrl+P with %s: %s', (_, list, type) => {
    expect(keyCommand(press('p', 'KeyP'), { dialogOpen: false, tasks: list })).toEqual({ type });
  });

  it('ignores keys with Alt, without Ctrl or Meta, and while a dialog is open', () => {
    const busy = tasks('downloading');
    expect(keyCommand(press('p', 'KeyP', { altKey: true }), { dialogOpen: false, tasks: busy })).toBeNull();
    expect(keyCommand(press('1', 'Digit1', { altKey: true, metaKey: true }), idle)).toBeNull();
    expect(keyCommand(press('1', 'Digit1', { ctrlKey: false }), idle)).toBeNull();
    expect(keyCommand(press('p', 'KeyP'), { dialogOpen: true, tasks: busy })).toBeNull();
    expect(keyCommand(press('b', 'KeyB'), { dialogOpen: true, tasks: [] })).toBeNull();
  });
});

describe('global paste', () => {
  const linkField = { tagName: 'INPUT', type: 'url', dataset: { linkField: '' } };

  it('does not analyse a paste into the link field or another text field', () => {
    expect(pasteTarget(linkField)).toBe('link-field');
    expect(pastedLink('https://a.example/v', pasteTarget(linkField), false)).toBeNull();
    for (const field of [
      { tagName: 'INPUT', type: 'search', dataset: {} },
      { tagName: 'textarea' },
      { tagName: 'DIV', isContentEditable: true },
    ]) {
      expect(pastedLink('https://a.example/v', pasteTarget(field), false)).toBeNull();
    }
  });

  it('analyses a paste anywhere else, trimmed, unless it is empty or a dialog is open', () => {
    for (const target of [null, { tagName: 'BODY' }, { tagName: 'BUTTON' }, { tagName: 'INPUT', type: 'checkbox' }]) {
      expect(pastedLink('  https://a.example/v \n', pasteTarget(target), false)).toBe('https://a.example/v');
    }
    expect(pastedLink(' \n', 'page', false)).toBeNull();
    expect(pastedLink('https://a.example/v', 'page', true)).toBeNull();
  });

  it('takes the first link of a dropped URI list, else the plain text', () => {
    expect(droppedLink('# from the browser\r\nhttps://a.example/1\r\nhttps://a.example/2', 'x')).toBe(
      'https://a.example/1',
    );
    expect(droppedLink('', ' https://b.example/ ')).toBe('https://b.example/');
    expect(droppedLink('', '  ')).toBeNull();
  });
});
