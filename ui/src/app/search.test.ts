// SPDX-License-Identifier: GPL-3.0-or-later
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import type { HistoryEntry } from '../downloads';
import { makeItem } from '../library';
import { createSearch, HISTORY_RESULTS, LIBRARY_RESULTS, SEARCH_DELAY_MS, searchGroups } from './search';

function entry(id: number, title: string, url = `https://media.example/${id}`): HistoryEntry {
  return {
    id,
    taskId: `t${id}`,
    url,
    title,
    sourceHost: 'media.example',
    formatLabel: '720p',
    totalBytes: null,
    doneBytes: 0,
    status: 'completed',
    reason: null,
    finalPath: null,
    finishedAt: 1_700_000_000_000,
  };
}

const names = (groups: ReturnType<typeof searchGroups>) =>
  groups.map((group) => [
    group.name,
    group.results.map((result) => (result.kind === 'library' ? result.item.id : result.entry.id)),
  ]);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('title bar search', () => {
  it('groups library items and the history entries whose title or link holds the text', () => {
    const answer = {
      query: 'Cat',
      library: [makeItem({ id: 1, title: 'Cats' }), makeItem({ id: 2, title: 'Concat' })],
      libraryTotal: 2,
      // An older program ignores the query and lists the newest entries: only matches show.
      history: [entry(7, 'A cat video'), entry(8, 'Dogs'), entry(9, 'Clip', 'https://CATS.example/v')],
      error: null,
    };
    expect(names(searchGroups(answer))).toEqual([
      ['Library', [1, 2]],
      ['History', [7, 9]],
    ]);
    expect(names(searchGroups({ ...answer, library: [], libraryTotal: 0 }))).toEqual([['History', [7, 9]]]);
    expect(names(searchGroups({ ...answer, history: [entry(8, 'Dogs')] }))).toEqual([['Library', [1, 2]]]);
    expect(searchGroups(null)).toEqual([]);
  });

  it('asks both lists once typing pauses, and drops an answer that newer typing overtook', async () => {
    const bridge = new FakeBridge();
    const search = createSearch(bridge);
    search.set('c');
    search.set('cl ');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const [older, olderHistory] = bridge.takeAll();
    expect(older?.args).toEqual({
      query: { search: 'cl', kind: null, sort: 'added', limit: LIBRARY_RESULTS },
    });
    expect(olderHistory?.args).toEqual({ limit: HISTORY_RESULTS, query: 'cl' });

    search.set('clip');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const [library, history] = bridge.takeAll();
    library?.resolve({ items: [makeItem({ id: 3 })], total: 9 });
    history?.reject(BridgeError.unreachable('history_list', new Error('offline')));
    older?.resolve({ items: [makeItem({ id: 1 })], total: 1 });
    olderHistory?.resolve([entry(1, 'Clip')]);
    await vi.advanceTimersByTimeAsync(0);

    expect(search.answer.value).toMatchObject({ query: 'clip', libraryTotal: 9, history: [] });
    expect(search.answer.value?.library.map((item) => item.id)).toEqual([3]);
    expect(search.answer.value?.error).toBe('Lumeroa Media is not reachable: offline');

    // Clearing the field clears the results at once and asks nothing.
    search.set('  ');
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(search.answer.value).toBeNull();
    expect(bridge.calls).toEqual([]);
  });
});
