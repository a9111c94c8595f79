// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { addressDisplay, addressMark } from './address';
import { toolbarKey, type KeyPress } from './keys';

describe('address display', () => {
  it.each([
    ['https://example.org/', { host: 'example.org', rest: '', secure: true }],
    ['https://example.org/?q=1#top', { host: 'example.org', rest: '?q=1', secure: true }],
    ['http://example.org:8080/a/b%20c?x=1&y=2', { host: 'example.org:8080', rest: '/a/b%20c?x=1&y=2', secure: false }],
    ['https://example.org/watch', { host: 'example.org', rest: '/watch', secure: true }],
    ['about:blank', { host: 'about:blank', rest: '', secure: false }],
  ])('%s', (url, expected) => {
    expect(addressDisplay(url)).toEqual(expected);
  });

  it('shows nothing without an address, so the placeholder shows', () => {
    expect(addressDisplay('')).toBeNull();
  });

  it.each([
    ['https://example.org/', null, 'secure'],
    ['http://example.org/', null, 'plain'],
    // A secure address whose connection failed never shows the lock.
    ['https://example.org/', 'insecure', 'insecure-failed'],
    ['https://example.org/', 'refused', 'plain'],
    ['http://127.0.0.1:9/', 'refused', 'plain'],
    ['', null, 'none'],
  ] as const)('marks %s (load error %s) as %s', (url, loadError, expected) => {
    expect(addressMark(addressDisplay(url), loadError)).toBe(expected);
  });
});

describe('toolbar keys', () => {
  const press = (fields: Partial<KeyPress>): KeyPress => ({
    key: '',
    code: '',
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...fields,
  });

  it.each<[Partial<KeyPress>, string | null]>([
    [{ key: 'F5' }, 'reload'],
    [{ key: 'F5', ctrlKey: true }, null],
    [{ key: 'ArrowLeft', altKey: true }, 'back'],
    [{ key: 'ArrowRight', altKey: true }, 'forward'],
    [{ key: 'ArrowLeft' }, null],
    [{ key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true }, 'sheet'],
    [{ key: 'Ы', code: 'KeyS', ctrlKey: true, shiftKey: true }, 'sheet'],
    [{ key: 's', code: 'KeyS', ctrlKey: true }, null],
    [{ key: 'l', code: 'KeyL', ctrlKey: true }, 'address'],
    [{ key: 'Escape' }, 'stop'],
  ])('%j → %s', (fields, expected) => {
    expect(toolbarKey(press(fields))).toBe(expected);
  });
});
