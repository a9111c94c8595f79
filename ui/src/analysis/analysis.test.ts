import { describe, expect, it } from 'vitest';
import { fileNamePreview, initialType, preselect, startRequest } from './analysis';
import type { FormatOption, MediaInfo } from './types';

function option(id: string, quality: string, tag: string | null = null, extension = 'mp4'): FormatOption {
  return { id, quality, detail: '', size: '—', extension, sizeBytes: null, tag };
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
  });

  it('starts on the first type that has options', () => {
    const formats = { video: [], audio: [option('a', 'MP3 · high quality')], subtitles: [] };
    expect(initialType(formats)).toBe('audio');
    expect(initialType({ ...formats, video: [option('v', '720p')] })).toBe('video');
  });
});

describe('start request', () => {
  const selector = '{"s":"137+140","m":"mp4"}';

  it('names the short quality in the title of an extractor format', () => {
    const chosen = option(selector, '2160p · 4K', 'Best quality');
    expect(startRequest(info(), chosen, 'video', true)).toEqual({
      url: 'https://video.example/watch?v=1',
      title: 'Harbour at dawn (2160p)',
      kind: 'video',
      engine: 'ytdlp',
      formatId: selector,
      formatLabel: '2160p · 4K',
      extension: 'mp4',
      startNow: true,
    });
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
