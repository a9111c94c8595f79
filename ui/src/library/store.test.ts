// SPDX-License-Identifier: GPL-3.0-or-later
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge, type PendingCall as Call } from '../bridge/fake-bridge';
import { makeItem } from './item-fixture';
import { LIBRARY_CHANGED, PAGE_SIZE, createLibraryStore } from './store';
import type { LibraryOverview, MediaItem } from './types';


class LibraryBridge extends FakeBridge {
  changed() {
    this.send(LIBRARY_CHANGED, null);
  }
  // The three calls of one refresh, by role.
  takeRefresh() {
    const calls = this.takeAll();
    expect(calls.map((call) => call.command)).toEqual([
      'library_query',
      'library_overview',
      'library_query',
    ]);
    const [page, overview, recent] = calls as [Call, Call, Call];
    return { page, overview, recent };
  }
}

const items = (...ids: number[]) => ids.map((id) => makeItem({ id, title: `Item ${id}` }));
const ids = (list: readonly MediaItem[]) => list.map((item) => item.id);
const overviewOf = (count: number): LibraryOverview => ({
  stats: { count, totalBytes: 0, videoCount: count, videoBytes: 0, audioCount: 0, audioBytes: 0 },
  disk: null,
  downloadDir: '/home/ana/Videos',
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function started() {
  const bridge = new LibraryBridge();
  const errors: string[] = [];
  const store = createLibraryStore(bridge, (message) => errors.push(message));
  store.start();
  store.start();
  await vi.advanceTimersByTimeAsync(0);
  return { bridge, store, errors };
}

describe('library store', () => {
  it('subscribes once and refreshes with the page, the overview and the four most recent', async () => {
    const { bridge, store } = await started();
    expect(bridge.listens).toEqual([LIBRARY_CHANGED]);
    const { page, overview, recent } = bridge.takeRefresh();
    expect(page.args).toEqual({
      query: { search: '', kind: null, sort: 'added', limit: PAGE_SIZE, offset: 0 },
    });
    expect(overview.args).toEqual({});
    expect(recent.args).toEqual({ query: { search: '', kind: null, sort: 'added', limit: 4 } });

    expect(store.ready.value).toBe(false);
    page.resolve({ items: items(1, 2), total: 2 });
    overview.resolve(overviewOf(2));
    recent.resolve({ items: items(2), total: 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(ids(store.items.value)).toEqual([1, 2]);
    expect(store.total.value).toBe(2);
    expect(store.overview.value?.stats.count).toBe(2);
    expect(ids(store.recent.value)).toEqual([2]);
    expect(store.ready.value).toBe(true);

    // Kind and sort go into the page query only; the recent items stay unfiltered.
    store.setKind('audio');
    store.setSort('duration');
    const second = bridge.takeAll();
    expect(second.map((call) => call.args)).toEqual([
      { query: { search: '', kind: 'audio', sort: 'added', limit: PAGE_SIZE, offset: 0 } },
      {},
      { query: { search: '', kind: null, sort: 'added', limit: 4 } },
      { query: { search: '', kind: 'audio', sort: 'duration', limit: PAGE_SIZE, offset: 0 } },
      {},
      { query: { search: '', kind: null, sort: 'added', limit: 4 } },
    ]);
    store.setSort('duration'); // unchanged: no refresh
    expect(bridge.calls).toEqual([]);

    // The artist order belongs to the audio items: leaving them falls back to the newest first.
    store.setSort('artist');
    expect(bridge.takeRefresh().page.args).toMatchObject({ query: { kind: 'audio', sort: 'artist' } });
    store.setKind('video');
    expect(bridge.takeRefresh().page.args).toMatchObject({ query: { kind: 'video', sort: 'added' } });
    expect(store.sort.value).toBe('added');
  });

  it('reads a video\'s subtitle files, and none when they cannot be read', async () => {
    const { bridge, store, errors } = await started();
    bridge.takeAll();
    const track = { language: 'en', label: 'English', ext: 'vtt', path: '/v/Clip.en.vtt' };
    const found = store.tracks(7);
    const call = bridge.take('library_tracks');
    expect(call.args).toEqual({ id: 7 });
    call.resolve([track]);
    await expect(found).resolves.toEqual([track]);

    const failing = store.tracks(8);
    bridge.take('library_tracks').reject(BridgeError.fromCommandError('library_tracks', 'not_found'));
    await expect(failing).resolves.toEqual([]);
    expect(errors).toEqual([]);
  });

  it('shows only the newest of two refreshes in flight, whatever order they answer in', async () => {
    const { bridge, store, errors } = await started();
    bridge.takeRefresh().page.resolve({ items: items(1), total: 1 });
    await vi.advanceTimersByTimeAsync(0);

    store.setKind('video');
    const older = bridge.takeRefresh();
    store.setKind('audio');
    const newer = bridge.takeRefresh();

    newer.page.resolve({ items: items(3), total: 1 });
    newer.overview.resolve(overviewOf(5));
    newer.recent.resolve({ items: items(9), total: 5 });
    await vi.advanceTimersByTimeAsync(0);
    older.page.resolve({ items: items(2, 4), total: 2 });
    older.overview.resolve(overviewOf(4));
    older.recent.resolve({ items: items(8), total: 4 });
    await vi.advanceTimersByTimeAsync(0);

    expect(ids(store.items.value)).toEqual([3]);
    expect(store.total.value).toBe(1);
    expect(store.overview.value?.stats.count).toBe(5);
    expect(ids(store.recent.value)).toEqual([9]);

    // A failure of an overtaken refresh is not the user's concern either; the newest one's is.
    store.setKind(null);
    const failing = bridge.takeRefresh();
    store.setKind('video');
    const current = bridge.takeRefresh();
    failing.page.reject(
      BridgeError.fromCommandError('library_query', { code: 'storage', message: 'old' }),
    );
    current.overview.reject(
      BridgeError.fromCommandError('library_overview', { code: 'storage', message: 'disk I/O' }),
    );
    current.page.resolve({ items: items(7), total: 1 });
    current.recent.resolve({ items: [], total: 0 });
    await vi.advanceTimersByTimeAsync(0);
    expect(errors).toEqual(['disk I/O']);
    expect(ids(store.items.value)).toEqual([7]);
  });

  it('refreshes 300 ms after the last library change and 150 ms after the last keystroke', async () => {
    const { bridge, store } = await started();
    bridge.takeAll();

    bridge.changed();
    await vi.advanceTimersByTimeAsync(250);
    bridge.changed(); // restarts the wait
    await vi.advanceTimersByTimeAsync(299);
    expect(bridge.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.takeRefresh().page.args).toMatchObject({ query: { search: '' } });

    for (const text of ['c', 'ca', 'cat']) {
      store.setSearch(text);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(store.search.value).toBe('cat');
    expect(bridge.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect(bridge.takeRefresh().page.args).toMatchObject({ query: { search: 'cat', offset: 0 } });
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.calls).toEqual([]);

    // A kind change while a keystroke waits refreshes at once, with the typed text, and the
    // keystroke's refresh is then not needed any more.
    store.setSearch('cats');
    store.setKind('video');
    expect(bridge.takeRefresh().page.args).toMatchObject({
      query: { search: 'cats', kind: 'video' },
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.calls).toEqual([]);
  });

  it('reads a large library page by page and keeps what was loaded when the library changes', async () => {
    const { bridge, store } = await started();
    const first = Array.from({ length: PAGE_SIZE }, (_, i) => i + 1);
    const refresh = bridge.takeRefresh();
    refresh.page.resolve({ items: items(...first), total: 10_000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.items.value).toHaveLength(PAGE_SIZE);

    const loading = store.loadMore();
    expect(store.loadMore()).toBe(loading); // one page at a time
    const next = bridge.takeAll();
    expect(next.map((call) => call.args)).toEqual([
      { query: { search: '', kind: null, sort: 'added', limit: PAGE_SIZE, offset: PAGE_SIZE } },
    ]);
    // An item added at the top shifted the pages by one: the repeated item is not listed twice.
    next[0]?.resolve({ items: items(PAGE_SIZE, PAGE_SIZE + 1), total: 10_001 });
    await loading;
    expect(ids(store.items.value).slice(-3)).toEqual([PAGE_SIZE - 1, PAGE_SIZE, PAGE_SIZE + 1]);
    expect(store.total.value).toBe(10_001);

    bridge.changed();
    await vi.advanceTimersByTimeAsync(300);
    const again = bridge.takeRefresh();
    expect(again.page.args).toMatchObject({ query: { limit: 2 * PAGE_SIZE, offset: 0 } });
    // While that refresh is on its way the old list cannot be continued.
    await store.loadMore();
    expect(bridge.calls).toEqual([]);

    // A new search starts over at the first page.
    store.setSearch('x');
    await vi.advanceTimersByTimeAsync(150);
    expect(bridge.takeRefresh().page.args).toMatchObject({
      query: { search: 'x', limit: PAGE_SIZE },
    });
  });

  it('refreshes after a rename or delete and reports a failed action', async () => {
    const { bridge, store, errors } = await started();
    bridge.takeAll();

    const renaming = store.rename(5, 'New name');
    const rename = bridge.takeAll()[0];
    expect(rename?.command).toBe('library_rename');
    expect(rename?.args).toEqual({ id: 5, title: 'New name' });
    rename?.resolve(makeItem({ id: 5, title: 'New name' }));
    expect((await renaming)?.title).toBe('New name');
    bridge.takeRefresh();

    const deleting = store.remove(5);
    bridge
      .takeAll()[0]
      ?.reject(
        BridgeError.fromCommandError('library_delete', {
          code: 'library',
          message: 'file system error: busy',
        }),
      );
    await expect(deleting).resolves.toBe(false);
    expect(errors).toEqual(['file system error: busy']);
    expect(bridge.calls).toEqual([]);
  });
});
