// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { makeItem } from './item-fixture';
import {
  audioCodecLabel,
  formatName,
  qualityLabel,
  shownArtist,
  shownTitle,
  titleParts,
  videoCodecLabel,
} from './labels';

describe('media labels', () => {
  it.each<[number | null, string | null]>([
    [4320, '4K'],
    [2160, '4K'],
    [2159, '2159p'],
    [1080, '1080p'],
    [720, '720p'],
    [0, null],
    [null, null],
  ])('quality of %s lines', (height, label) => {
    expect(qualityLabel(height)).toBe(label);
  });

  it.each<[string | null, string | null]>([
    ['h264', 'H.264'],
    ['hevc', 'HEVC'],
    ['vp9', 'VP9'],
    ['VP8', 'VP8'],
    ['av1', 'AV1'],
    ['mpeg4', 'MPEG-4'],
    ['prores', 'prores'],
    [null, null],
  ])('video codec %s', (codec, label) => {
    expect(videoCodecLabel(codec)).toBe(label);
  });

  it.each<[string | null, string | null]>([
    ['mp3', 'MP3'],
    ['flac', 'FLAC'],
    ['aac', 'AAC'],
    ['opus', 'Opus'],
    ['vorbis', 'Vorbis'],
    ['alac', 'ALAC'],
    ['pcm_s16le', 'pcm_s16le'],
    ['', null],
  ])('audio codec %s', (codec, label) => {
    expect(audioCodecLabel(codec)).toBe(label);
  });

  it.each<[string, Parameters<typeof makeItem>[0], string, string | null]>([
    ['a tagged song', { kind: 'audio', tagTitle: 'Blue Hour', artist: 'Ana Lima' }, 'Blue Hour', 'Ana Lima'],
    ['a song without tags', { kind: 'audio' }, 'Clip', null],
    ['a song with blank tags', { kind: 'audio', tagTitle: '  ', artist: ' ' }, 'Clip', null],
    ['a tagged video', { kind: 'video', tagTitle: 'Blue Hour', artist: 'Ana Lima' }, 'Clip', null],
  ])('shows %s by its title and artist', (_, fields, title, artist) => {
    const item = makeItem(fields);
    expect([shownTitle(item), shownArtist(item)]).toEqual([title, artist]);
  });

  it('names the format by the extension, else by the container', () => {
    expect(formatName({ path: '/v/Clip.v2.mkv', container: 'matroska' })).toBe('MKV');
    expect(formatName({ path: '/v.d/no-extension', container: 'mov' })).toBe('MOV');
    expect(formatName({ path: '/v/.hidden', container: null })).toBe('unknown');
  });
});

describe('titleParts', () => {
  it.each<[string, string, string]>([
    ['Short title (1)', 'Short title (1)', ''],
    ['A rather long video title about trains (1)', 'A rather long video title about', ' trains (1)'],
    ['A rather long video title about steam trains', 'A rather long video title about', ' steam trains'],
    ['Averyveryverylongtitlewithoutanyspaces_part2', 'Averyveryverylongtitlewithoutanysp', 'aces_part2'],
    ['Ünïcödé títlé wïth àccents everywhere 😀 (2)', 'Ünïcödé títlé wïth àccents everywhere', ' 😀 (2)'],
  ])('%s', (title, head, tail) => {
    const parts = titleParts(title);
    expect(parts).toEqual({ head, tail });
    expect(parts.head + parts.tail).toBe(title);
  });
});
