// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { makeState } from './state-fixture';
import { entriesOf, KIND_LABELS, mainEntry, readState, tabLabel, type BrowserState, type DetectedMedia } from './state';

function finding(fields: Partial<DetectedMedia>): DetectedMedia {
  return {
    kind: 'video',
    url: 'https://cdn.example/v/clip.mp4',
    host: 'cdn.example',
    name: 'clip.mp4',
    sizeBytes: null,
    via: 'page',
    ...fields,
  };
}

const state = makeState;

describe('entries', () => {
  it('puts the page itself first when its player streams, then one entry per finding', () => {
    const entries = entriesOf(
      state({
        streamPlayer: true,
        media: [
          finding({ kind: 'audio', url: 'https://a.example/s/', host: 'a.example', name: '', sizeBytes: 2048 }),
          finding({ kind: 'hls', url: 'https://b.example/live.m3u8', host: 'b.example', name: 'live.m3u8' }),
        ],
      }),
    );
    expect(entries).toEqual([
      {
        key: 'page',
        kind: 'page',
        link: 'https://video.example:8443/watch?v=1',
        title: 'Harbour at dawn',
        detail: 'video.example:8443',
        sizeBytes: null,
      },
      expect.objectContaining({
        kind: 'audio',
        link: 'https://a.example/s/',
        title: 'a.example',
        detail: 'a.example',
        sizeBytes: 2048,
      }),
      expect.objectContaining({ kind: 'hls', title: 'live.m3u8', detail: 'b.example', sizeBytes: null }),
    ]);
    expect(entriesOf(state({ streamPlayer: true, title: '' }))[0]?.title).toBe('video.example:8443');
    // No page entry without an address to download from.
    expect(entriesOf(state({ streamPlayer: true, url: '' }))).toEqual([]);
  });

  it.each([
    ['My%20Clip%20%28final%29.mp4', 'My Clip (final).mp4'],
    ['caf%C3%A9.webm', 'café.webm'],
    ['100%.mp4', '100%.mp4'], // a lone "%" does not decode: kept as written
    ['bad%E9name.mp3', 'bad%E9name.mp3'], // not UTF-8
  ])('titles the finding %s as %s', (name, title) => {
    expect(entriesOf(state({ media: [finding({ name })] }))[0]?.title).toBe(title);
  });

  it('keeps the same link found twice apart', () => {
    const keys = entriesOf(state({ media: [finding({}), finding({ via: 'network' })] })).map((e) => e.key);
    expect(new Set(keys).size).toBe(2);
  });

  it('takes the page player, else the first video, else the first entry as the main entry', () => {
    const audio = finding({ kind: 'audio', url: 'https://a.example/1.mp3' });
    const video = finding({ kind: 'video', url: 'https://a.example/2.mp4' });
    const dash = finding({ kind: 'dash', url: 'https://a.example/3.mpd' });
    expect(mainEntry(entriesOf(state({ streamPlayer: true, media: [audio, video] })))?.kind).toBe('page');
    expect(mainEntry(entriesOf(state({ media: [audio, dash, video] })))?.link).toBe(video.url);
    expect(mainEntry(entriesOf(state({ media: [dash, audio] })))?.link).toBe(dash.url);
    expect(mainEntry([])).toBeNull();
  });

  it('labels every kind', () => {
    expect(KIND_LABELS).toEqual({
      video: 'Video',
      audio: 'Audio',
      hls: 'Stream (HLS)',
      dash: 'Stream (DASH)',
      page: 'Page player',
    });
  });
});

describe('tab label', () => {
  it.each<[Partial<BrowserState>, string]>([
    [{ startPage: true, url: '', title: '' }, 'New tab'],
    [{ title: 'Harbour at dawn' }, 'Harbour at dawn'],
    [{ title: '' }, 'video.example:8443'],
    [{ title: '', url: 'not an address' }, 'Loading…'],
  ])('%j → %s', (fields, label) => {
    expect(tabLabel(state(fields))).toBe(label);
  });
});

describe('state payloads', () => {
  it('drops findings it cannot use and refuses what is not a state', () => {
    const read = readState({
      url: 'https://x.example/',
      loading: true,
      media: [
        { kind: 'image', url: 'https://x.example/a.png' },
        { kind: 'audio', url: 'https://x.example/a.mp3', sizeBytes: -1 },
        null,
      ],
    });
    expect(read).toMatchObject({
      url: 'https://x.example/',
      title: '',
      loading: true,
      sheet: false,
      streamPlayer: false,
    });
    expect(read?.media).toEqual([
      { kind: 'audio', url: 'https://x.example/a.mp3', host: '', name: '', sizeBytes: null, via: 'page' },
    ]);
    expect(read?.loadError).toBeNull();
    expect(readState({ url: 'http://127.0.0.1:9/', loadError: 'refused' })?.loadError).toBe('refused');
    expect(readState({ url: 'http://127.0.0.1:9/', loadError: 7 })?.loadError).toBeNull();
    expect(readState(null)).toBeNull();
    expect(readState({ code: 'browser_failed', message: 'no browser' })).toBeNull();
  });
});

describe('the sign-in the window holds open', () => {
  it.each<[string, unknown, unknown]>([
    [
      'a sign-in',
      { site: 'example.com', url: 'https://example.com/v/1' },
      { site: 'example.com', url: 'https://example.com/v/1' },
    ],
    ['one without its link', { site: 'example.com' }, { site: 'example.com', url: '' }],
    ['none', null, null],
    ['a shell that sends no such member', undefined, null],
    ['one without a site', { site: '', url: 'https://example.com/' }, null],
    ['something else', 'example.com', null],
  ])('reads %s', (_case, signIn, read) => {
    expect(readState({ url: 'https://example.com/login', signIn })?.signIn).toEqual(read);
  });
});
