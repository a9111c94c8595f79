// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { assetEndpoint, buildAssetUrl } from './asset';
import type { TokenScope } from './token';

function scope(href: string, stored: string | null, lumeroaAssets?: unknown) {
  const storage = new Map<string, string>(stored === null ? [] : [['lumeroa.token', stored]]);
  const value: TokenScope & { lumeroaAssets?: unknown } = {
    location: { href },
    history: { state: null, replaceState: () => {} },
    sessionStorage: {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, v) => void storage.set(key, v),
    },
  };
  if (lumeroaAssets !== undefined) value.lumeroaAssets = lumeroaAssets;
  return value;
}

describe('asset addresses', () => {
  const desktop = { origin: 'http://127.0.0.1:40123', token: 'f00d' };

  it.each<[string, string]>([
    ['/home/ana/Videos/clip.mp4', '/asset/home/ana/Videos/clip.mp4?token=f00d'],
    ['/home/ana/My clip (1).webm', '/asset/home/ana/My%20clip%20(1).webm?token=f00d'],
    [
      '/home/ana/Música/Canción #1?.mp3',
      '/asset/home/ana/M%C3%BAsica/Canci%C3%B3n%20%231%3F.mp3?token=f00d',
    ],
    ['/data/100% & more.mkv', '/asset/data/100%25%20&%20more.mkv?token=f00d'],
  ])('%s', (path, tail) => {
    expect(buildAssetUrl(desktop, path)).toBe(`http://127.0.0.1:40123${tail}`);
    expect(buildAssetUrl({ origin: '', token: 'f00d' }, path)).toBe(tail);
  });

  it('uses the desktop shell’s endpoint when it is given, else the page’s origin and token', () => {
    expect(assetEndpoint(scope('lumeroa://app/index.html', null, desktop))).toEqual(desktop);
    expect(assetEndpoint(scope('http://127.0.0.1:5000/?token=abc', null))).toEqual({
      origin: '',
      token: 'abc',
    });
    // After the bridge took the token out of the address, it is found where the bridge put it.
    expect(assetEndpoint(scope('http://127.0.0.1:5000/', 'abc'))).toEqual({
      origin: '',
      token: 'abc',
    });
    expect(assetEndpoint(scope('http://127.0.0.1:5000/', 'abc', { origin: 1 }))).toEqual({
      origin: '',
      token: 'abc',
    });
  });
});
