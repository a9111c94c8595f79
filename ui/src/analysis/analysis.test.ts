// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  againStep,
  chosenRequest,
  fileNamePreview,
  initialType,
  preselect,
  shownTypes,
  sizeText,
  spaceWarning,
  startRequest,
  typedTitle,
} from './analysis';
import { NO_SUBTITLES, toggleTrack } from './subtitles';
import type { FormatOption, MediaInfo, SubtitleTrack } from './types';

function option(id: string, quality: string, tag: string | null = null, extension = 'mp4'): FormatOption {
  return { id, quality, detail: '', size: '—', extension, sizeBytes: null, tag };
}

function subtitle(language: string, auto = false, ext = 'vtt'): SubtitleTrack {
  return { id: auto ? `auto:${language}` : language, language, name: language.toUpperCase(), ext, auto };
}

function info(overrides: Partial<MediaInfo> = {}): MediaInfo {
  return {
    url: 'https://video.example/watch?v=1',
    host: 'video.example',
    engine: 'ytdlp',
    title: 'Harbour at dawn',
    subtitle: 'Example · 2 video, 1 audio formats offered',
    publisher: 'Example',
    duration: '3:12',
    released: '4 Mar 2025',
    license: null,
    notice: null,
    formats: { video: [], audio: [], subtitles: [] },
    ...overrides,
  };
}

describe('preselection', () => {
  it.each([
    [
      'the recommended option wins over sharper ones',
      [option('a', '2160p · 4K', 'Best quality'), option('b', '1440p'), option('c', '720p', 'Recommended')],
      'c',
    ],
    [
      'without a recommendation, the highest quality up to 1080 lines',
      [option('a', '2160p · 4K', 'Best quality'), option('b', '1440p'), option('c', '720p'), option('d', '1080p')],
      'd',
    ],
    ['exactly 1080 counts; the first of equals stays', [option('a', '1080p'), option('b', '1080p')], 'a'],
    [
      'labels without a leading number are skipped',
      [option('a', 'MP4 · best available'), option('b', '480p'), option('c', 'M4A · 129 kbps')],
      'b',
    ],
    ['nothing at or below 1080 lines: the first', [option('a', '2160p · 4K'), option('b', '1440p')], 'a'],
    ['audio labels without numbers: the first', [option('a', 'M4A · 129 kbps'), option('b', 'Opus')], 'a'],
  ])('%s', (_, options, expected) => {
    expect(preselect(options)).toBe(expected);
  });

  it('has nothing to choose from an empty list', () => {
    expect(preselect([])).toBeNull();
    expect(preselect([], 'video', { video: '720', audio: 'original' })).toBeNull();
    expect(preselect([], 'audio', { video: '720', audio: 'original' })).toBeNull();
  });

  const track = (id: string, quality: string, extension: string, tag: string | null = null): FormatOption => ({
    ...option(id, quality, tag, extension),
    detail: `${quality.split(' ·')[0]} · original track`,
  });
  const videos = [
    option('2160', '2160p · 4K', 'Best quality'),
    option('1440', '1440p'),
    option('1080', '1080p', 'Recommended'),
    option('720', '720p'),
    option('480', '480p'),
    option('360', '360p'),
  ];
  const audios = [
    option('mp3', 'MP3 · high quality', 'Recommended', 'mp3'),
    track('m4a', 'M4A · 129 kbps', 'm4a'),
    track('opus', 'Opus · 160 kbps', 'webm'),
  ];

  it.each<[string, FormatOption[], 'best' | '1080' | '720' | '480', string]>([
    ['best available is the recommendation', videos, 'best', '1080'],
    ['1080p', videos, '1080', '1080'],
    ['720p over the recommended 1080p', videos, '720', '720'],
    ['480p', videos, '480', '480'],
    ['the sharpest below when the height is missing', [option('1080', '1080p'), option('360', '360p')], '720', '360'],
    [
      'the least sharp when every one is sharper',
      [option('2160', '2160p · 4K'), option('1440', '1440p')],
      '720',
      '1440',
    ],
    ['the first of equals', [option('a', '720p · VP9'), option('b', '720p')], '720', 'a'],
    [
      'a direct file without lines keeps its only option',
      [option('original', 'MP4 · best available')],
      '480',
      'original',
    ],
  ])('video default: %s', (_, options, video, expected) => {
    expect(preselect(options, 'video', { video, audio: 'mp3' })).toBe(expected);
  });

  it.each<[string, FormatOption[], 'mp3' | 'm4a' | 'original', string]>([
    ['MP3', audios, 'mp3', 'mp3'],
    ['M4A over the recommended MP3', audios, 'm4a', 'm4a'],
    ['the original track with the highest bit rate', audios, 'original', 'opus'],
    ['MP3 without FFmpeg: the recommendation', [track('m4a', 'M4A · 129 kbps', 'm4a', 'Recommended')], 'mp3', 'm4a'],
    ['M4A where the site has none: the recommendation', [audios[0]!, audios[2]!], 'm4a', 'mp3'],
    [
      'original tracks without a bit rate: the first',
      [track('a', 'M4A', 'm4a'), track('b', 'Opus', 'webm')],
      'original',
      'a',
    ],
    [
      'the original of a direct file',
      [option('original', 'MP3 · best available', null, 'mp3')],
      'original',
      'original',
    ],
    ['no original track: the recommendation', [audios[0]!], 'original', 'mp3'],
    [
      'MP3 in two bit rates: the recommended one',
      [option('320', 'MP3 · 320 kbps', null, 'mp3'), option('vbr', 'MP3 · high quality', 'Recommended', 'mp3')],
      'mp3',
      'vbr',
    ],
  ])('audio default: %s', (_, options, audio, expected) => {
    expect(preselect(options, 'audio', { video: '480', audio })).toBe(expected);
  });

  it('offers subtitles only when the source has some', () => {
    const formats = { video: [option('v', '720p')], audio: [], subtitles: [] };
    expect(shownTypes(formats)).toEqual(['video', 'audio']);
    expect(shownTypes({ ...formats, subtitles: [subtitle('en')] })).toEqual([
      'video',
      'audio',
      'subtitles',
    ]);
  });

  it('starts on the first type that has options', () => {
    const formats = { video: [], audio: [option('a', 'MP3 · high quality')], subtitles: [] };
    expect(initialType(formats)).toBe('audio');
    expect(initialType({ ...formats, video: [option('v', '720p')] })).toBe('video');
  });
});

describe('start request', () => {
  const selector = '{"s":"137+140","m":"mp4"}';

  it('names the short quality in the title of an extractor format and sends its size', () => {
    const chosen = { ...option(selector, '2160p · 4K', 'Best quality'), sizeBytes: 5_000_000 };
    expect(startRequest(info(), chosen, 'video', true)).toEqual({
      url: 'https://video.example/watch?v=1',
      title: 'Harbour at dawn (2160p)',
      kind: 'video',
      engine: 'ytdlp',
      formatId: selector,
      formatLabel: '2160p · 4K',
      extension: 'mp4',
      startNow: true,
      sizeBytes: 5_000_000,
    });
  });

  it.each([
    ['a typed name', '  Morning tide ', 'Morning tide'],
    ['a typed name with the extension it gets anyway', 'Morning tide.MP4', 'Morning tide'],
    ['an empty field', '   ', 'Harbour at dawn (720p)'],
    ['only the extension', '.mp4', 'Harbour at dawn (720p)'],
  ])('titles the task by %s', (_, typed, title) => {
    const chosen = option(selector, '720p');
    const planned = 'Harbour at dawn (720p)';
    expect(startRequest(info(), chosen, 'video', true, typedTitle(typed, planned, 'mp4')).title).toBe(title);
  });

  it('sends an audio format as kind audio and queues it without starting', () => {
    const chosen = option('{"s":"ba","x":"mp3"}', 'MP3 · high quality', 'Recommended', 'mp3');
    expect(startRequest(info(), chosen, 'audio', false)).toMatchObject({
      title: 'Harbour at dawn (MP3)',
      kind: 'audio',
      formatId: '{"s":"ba","x":"mp3"}',
      extension: 'mp3',
      startNow: false,
    });
  });

  it('keeps the title and sends no format for the original file', () => {
    const direct = info({ engine: 'http', title: 'song' });
    const chosen = option('original', 'MP3 · original file', null, 'mp3');
    expect(startRequest(direct, chosen, 'audio', true)).toMatchObject({
      title: 'song',
      kind: 'audio',
      engine: 'http',
      formatId: null,
      formatLabel: 'MP3 · original file',
    });
  });
});

describe('subtitles and converted sound', () => {
  const tracks = [subtitle('en'), subtitle('de', false, 'srt'), subtitle('en', true)];
  const page = info({ formats: { video: [], audio: [], subtitles: tracks } });
  const video = option('{"s":"22"}', '720p');
  const mp3 = option('{"s":"ba","x":"mp3"}', 'MP3 · high quality', 'Recommended', 'mp3');

  it('keeps the checked tracks in the order the source lists them', () => {
    let choice = toggleTrack(tracks, NO_SUBTITLES, 'auto:en', true);
    choice = toggleTrack(tracks, choice, 'en', true);
    choice = toggleTrack(tracks, choice, 'de', true);
    expect(choice.ids).toEqual(['en', 'de', 'auto:en']);
    expect(toggleTrack(tracks, choice, 'de', false).ids).toEqual(['en', 'auto:en']);
  });

  it.each([
    ['as the site sends them', false, 'vtt', null],
    ['converted', true, 'srt', 'srt'],
  ] as const)('downloads the checked subtitles alone, %s', (_, srt, extension, subtitleFormat) => {
    const choice = { ids: ['en', 'de', 'auto:en', 'fr'], srt };
    expect(chosenRequest(page, 'subtitles', null, choice, false)).toEqual({
      url: page.url,
      title: 'Harbour at dawn',
      kind: 'video',
      engine: 'ytdlp',
      formatId: null,
      formatLabel: 'Subtitles · en, de',
      extension,
      startNow: false,
      sizeBytes: null,
      subtitles: ['en', 'de', 'auto:en'],
      subtitleFormat,
    });
  });

  it('has nothing to start in the Subtitles type while no track of the source is checked', () => {
    expect(chosenRequest(page, 'subtitles', null, NO_SUBTITLES, true)).toBeNull();
    expect(chosenRequest(page, 'subtitles', null, { ids: ['fr'], srt: true }, true)).toBeNull();
  });

  it('adds the checked tracks to a video, never to audio', () => {
    const choice = { ids: ['de'], srt: true };
    expect(chosenRequest(page, 'video', video, choice, true)).toMatchObject({
      formatId: video.id,
      extension: 'mp4',
      subtitles: ['de'],
      subtitleFormat: 'srt',
    });
    expect(chosenRequest(page, 'video', video, { ids: ['de'], srt: false }, true)?.subtitleFormat).toBeNull();
    const audio = chosenRequest(page, 'audio', mp3, choice, true);
    const plain = chosenRequest(page, 'video', video, NO_SUBTITLES, true);
    expect([audio && 'subtitles' in audio, plain && 'subtitles' in plain]).toEqual([false, false]);
  });

  it.each([
    ['the file as it is', option('original', 'MP4 · original file'), 'video', null, 'mp4'],
    ['MP3', option('{"x":"mp3"}', 'MP3 · high quality', 'Recommended', 'mp3'), 'audio', '{"x":"mp3"}', 'mp3'],
    [
      'MP3 at 320 kbps',
      option('{"x":"mp3","q":"320"}', 'MP3 · 320 kbps', null, 'mp3'),
      'audio',
      '{"x":"mp3","q":"320"}',
      'mp3',
    ],
    ['the original sound', option('{"x":"best"}', 'Original audio', null, 'm4a'), 'audio', '{"x":"best"}', 'm4a'],
  ] as const)('sends a direct file\'s choice to the http engine: %s', (_, chosen, type, formatId, extension) => {
    const direct = info({ engine: 'http', title: 'clip' });
    expect(chosenRequest(direct, type, chosen, NO_SUBTITLES, true)).toMatchObject({
      engine: 'http',
      kind: type,
      formatId,
      extension,
    });
  });
});

describe('file name preview', () => {
  it.each([
    ['a/b:c*d?', 'MP4', 'a_b_c_d_.mp4'],
    ['  Two\tlines\nhere. ', 'webm', 'Two lines here.webm'],
    ['...  ', 'mp4', 'download.mp4'],
    ['nul ', 'mp4', '_nul.mp4'],
    ['lpt9.backup', 'mkv', '_lpt9.backup.mkv'],
    ['icon', 'mp4', 'icon.mp4'],
  ])('%j with %s gives %s', (title, extension, expected) => {
    expect(fileNamePreview(title, extension)).toBe(expected);
  });

  it('cuts long titles on a character boundary and refuses odd extensions', () => {
    const name = fileNamePreview('é'.repeat(300), 'mp4');
    expect(name).toBe(`${'é'.repeat(88)}.mp4`);
    expect(fileNamePreview('clip', 'm4a!')).toBeNull();
  });
});

describe('free space', () => {
  const GB = 1024 ** 3;
  const folder = { folder: '/home/ana/Videos', free: 74 * GB };

  it.each([
    ['a file larger than the free space', 500 * GB, folder, true],
    ['a file that just fits', 74 * GB, folder, false],
    ['a file of unknown size', null, folder, false],
    ['a folder of unknown space', 500 * GB, null, false],
  ] as const)('warns about %s: %s', (_, size, space, warned) => {
    expect(spaceWarning(size, space) !== null).toBe(warned);
  });

  it('words the warning as the refusal of the start does', () => {
    expect(spaceWarning(500 * GB, folder)).toBe(
      'This file needs 500 GB, but only 74 GB is free in /home/ana/Videos. Free some space or choose another folder.',
    );
    expect([512, 1536, 9.96 * GB, 2 ** 50].map(sizeText)).toEqual(['512 B', '1.5 KB', '10 GB', '1024 TB']);
  });
});

describe('a link already in the library', () => {
  it.each([
    [false, false, 'start'],
    [true, false, 'confirm'],
    [true, true, 'start'],
  ] as const)('in the library %s, asked again %s: %s', (inLibrary, confirmed, step) => {
    expect(againStep(inLibrary, confirmed)).toBe(step);
  });
});
