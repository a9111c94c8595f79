// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import type { AnalysisOutcome, FormatOption, MediaInfo, StartRequest, SubtitleChoice } from '../analysis';
import { planFor, sheetDownloadLabel, startChecked, type SheetChoice, type StartPlan } from './start';

function option(id: string, quality: string, fields: Partial<FormatOption> = {}): FormatOption {
  return { id, quality, detail: '', size: '—', extension: 'mp4', sizeBytes: null, tag: null, ...fields };
}

function info(url: string, video: FormatOption[], audio: FormatOption[] = [], languages: string[] = []): MediaInfo {
  return {
    url,
    host: 'video.example',
    engine: 'ytdlp',
    title: url.split('/').pop() ?? url,
    subtitle: '',
    publisher: '',
    duration: null,
    released: null,
    license: null,
    notice: null,
    formats: {
      video,
      audio,
      subtitles: languages.map((language) => ({ id: language, language, name: language, ext: 'vtt', auto: false })),
    },
  };
}

const mp3 = option('{"s":"ba","x":"mp3"}', 'MP3 · high quality', { extension: 'mp3' });

describe('plan for an entry', () => {
  it('takes the preselected option of the wanted type, else of the other one', () => {
    const both = info('https://v.example/a', [option('v1', '2160p'), option('v2', '720p')], [mp3]);
    expect(planFor(both, 'video')).toMatchObject({ type: 'video', option: { id: 'v2' } });
    expect(planFor(both, 'audio')).toMatchObject({ type: 'audio', option: { id: mp3.id } });
    expect(planFor(info('https://v.example/b', [], [mp3]), 'video')).toMatchObject({ type: 'audio' });
    expect(planFor(info('https://v.example/c', [option('v', '480p')]), 'audio')).toMatchObject({ type: 'video' });
    expect(planFor(info('https://v.example/d', []), 'video')).toBeNull();
  });

  it('follows the defaults of Settings', () => {
    const m4a = option('{"s":"ba","x":"m4a"}', 'M4A · high quality', { extension: 'm4a' });
    const many = info('https://v.example/e', [option('v1', '2160p'), option('v2', '720p'), option('v3', '480p')], [mp3, m4a]);
    expect(planFor(many, 'video', { video: '480', audio: 'm4a' })).toMatchObject({ option: { id: 'v3' } });
    expect(planFor(many, 'audio', { video: '480', audio: 'm4a' })).toMatchObject({ option: { id: m4a.id } });
  });
});

// Runs a start with analyses answered from a table and starts recorded; `refuse` names the
// links whose start the native side refuses.
async function run(
  first: SheetChoice,
  rest: string[],
  outcomes: Record<string, AnalysisOutcome>,
  refuse: string[] = [],
  subtitles?: SubtitleChoice,
) {
  const requests: StartRequest[] = [];
  const analysed: string[] = [];
  const result = await startChecked({
    first,
    rest,
    ...(subtitles ? { subtitles } : {}),
    startNow: true,
    analyze: async (link) => {
      analysed.push(link);
      return outcomes[link] ?? { kind: 'no_media', reason: 'not in the table' };
    },
    start: async (request) => {
      if (refuse.includes(request.url)) {
        throw BridgeError.fromCommandError('downloads_start', { code: 'queue_full', message: 'The queue is full.' });
      }
      requests.push(request);
      return `task-${requests.length}`;
    },
  });
  return { result, requests, analysed };
}

describe('starting the checked entries', () => {
  const page = info('https://v.example/page', [option('p1', '1080p')]);
  const first: StartPlan = { info: page, option: option('p1', '1080p'), type: 'video' };

  it('starts the first as shown and every further one with its own preselection', async () => {
    const { result, requests } = await run(first, ['https://v.example/two', 'https://v.example/three'], {
      'https://v.example/two': { kind: 'ready', info: info('https://v.example/two', [option('t1', '720p')]) },
      // Only audio: the other type's preselection is taken.
      'https://v.example/three': { kind: 'ready', info: info('https://v.example/three', [], [mp3]) },
    });
    expect(result).toEqual({ ids: ['task-1', 'task-2', 'task-3'], error: null, skipped: 0 });
    expect(requests.map((r) => [r.url, r.formatId, r.kind, r.startNow])).toEqual([
      ['https://v.example/page', 'p1', 'video', true],
      ['https://v.example/two', 't1', 'video', true],
      ['https://v.example/three', mp3.id, 'audio', true],
    ]);
  });

  it('skips further entries without an analysis, an option or an accepted start', async () => {
    const { result, requests } = await run(
      first,
      ['fails', 'tools', 'empty', 'refused', 'ok'].map((name) => `https://v.example/${name}`),
      {
        'https://v.example/tools': { kind: 'needs_components', components: [] },
        'https://v.example/empty': { kind: 'ready', info: info('https://v.example/empty', []) },
        'https://v.example/refused': { kind: 'ready', info: info('https://v.example/refused', [option('r', '720p')]) },
        'https://v.example/ok': { kind: 'ready', info: info('https://v.example/ok', [option('o', '720p')]) },
      },
      ['https://v.example/refused'],
    );
    expect(result).toEqual({ ids: ['task-1', 'task-2'], error: null, skipped: 4 });
    expect(requests.map((r) => r.url)).toEqual(['https://v.example/page', 'https://v.example/ok']);
  });

  it('gives every further entry the checked subtitle languages it has', async () => {
    const ready = (name: string, video: FormatOption[], languages: string[]): AnalysisOutcome => ({
      kind: 'ready',
      info: info(`https://v.example/${name}`, video, [], languages),
    });
    const outcomes = {
      'https://v.example/both': ready('both', [option('b', '720p')], ['en', 'de']),
      'https://v.example/german': ready('german', [option('g', '720p')], ['de']),
      'https://v.example/none': ready('none', [option('n', '720p')], []),
    };
    const rest = Object.keys(outcomes);
    const choice = { ids: ['en', 'de'], srt: true };
    const lines = (requests: StartRequest[]) =>
      requests.map((r) => [r.url.slice('https://v.example/'.length), r.formatId, r.subtitles]);

    const subtitled = info('https://v.example/page', [option('p1', '1080p')], [], ['en', 'de']);
    const chosen: SheetChoice = { info: subtitled, option: option('p1', '1080p'), type: 'video' };
    const videos = await run(chosen, rest, outcomes, [], choice);
    expect(lines(videos.requests)).toEqual([
      ['page', 'p1', ['en', 'de']],
      ['both', 'b', ['en', 'de']],
      ['german', 'g', ['de']],
      ['none', 'n', undefined],
    ]);

    // Subtitles alone: an entry without any of the languages has nothing to download.
    const alone = await run({ info: subtitled, option: null, type: 'subtitles' }, rest, outcomes, [], choice);
    expect(lines(alone.requests)).toEqual([
      ['page', null, ['en', 'de']],
      ['both', null, ['en', 'de']],
      ['german', null, ['de']],
    ]);
    expect(alone.result.skipped).toBe(1);
  });

  it('stops everything when the first entry cannot be started', async () => {
    const { result, requests, analysed } = await run(first, ['https://v.example/two'], {
      'https://v.example/two': { kind: 'ready', info: info('https://v.example/two', [option('t1', '720p')]) },
    }, ['https://v.example/page']);
    expect(result).toEqual({ ids: [], error: 'The queue is full.', skipped: 0 });
    expect(requests).toEqual([]);
    expect(analysed).toEqual([]);
  });
});

describe('sheet download label', () => {
  it.each<[number, FormatOption | null, string]>([
    [2, option('a', '720p', { sizeBytes: 5 * 1024 * 1024 }), 'Download 2'],
    [1, option('a', '720p', { sizeBytes: 5 * 1024 * 1024 }), 'Download · 5 MB'],
    [1, option('a', '720p', { sizeBytes: 0 }), 'Download · 0 B'],
    [1, option('a', '720p'), 'Download'],
    [0, null, 'Download'],
  ])('%i checked, %j', (checked, chosen, label) => {
    expect(sheetDownloadLabel(checked, chosen)).toBe(label);
  });
});
