// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { takeToken, type TokenScope } from './token';

function scope(href: string, stored: string | null) {
  const storage = new Map<string, string>();
  if (stored !== null) storage.set('lumeroa.token', stored);
  const replaced: string[] = [];
  const value: TokenScope = {
    location: { href },
    history: { state: { screen: 'downloads' }, replaceState: (_data, _unused, url) => replaced.push(url) },
    sessionStorage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, v) => void storage.set(key, v),
    },
  };
  return { value, storage, replaced };
}

describe('takeToken', () => {
  it.each<[string, string | null, string, string | null, string[]]>([
    // address, stored before, token, stored after, address replaced by
    ['http://127.0.0.1:5000/?token=abc', null, 'abc', 'abc', ['/']],
    ['http://127.0.0.1:5000/?token=new', 'old', 'new', 'new', ['/']],
    ['http://127.0.0.1:5000/browser.html?x=1&token=abc#top', null, 'abc', 'abc', ['/browser.html?x=1#top']],
    ['http://127.0.0.1:5000/browser.html', 'abc', 'abc', 'abc', []],
    ['http://127.0.0.1:5000/?token=', 'abc', 'abc', 'abc', ['/']],
    ['http://127.0.0.1:5000/', null, '', null, []],
  ])('%s with %s stored', (href, stored, token, storedAfter, replaced) => {
    const s = scope(href, stored);
    expect(takeToken(s.value)).toBe(token);
    expect(s.storage.get('lumeroa.token') ?? null).toBe(storedAfter);
    expect(s.replaced).toEqual(replaced);
  });

  it('still answers the token when storage is refused', () => {
    const s = scope('http://127.0.0.1:5000/?token=abc', null);
    s.value.sessionStorage.setItem = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    expect(takeToken(s.value)).toBe('abc');
    expect(s.replaced).toEqual(['/']);
  });
});
