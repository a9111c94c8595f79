// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import type {
  LibraryOverview,
  LibraryStore,
  MediaItem,
  MediaKind,
  MediaSort,
} from './types';

export const LIBRARY_CHANGED = 'library://changed';

// Rows per page of the library list. A library can hold tens of thousands of files; the screen
// asks for the next page as the user scrolls towards the end of what it has.
export const PAGE_SIZE = 120;
export const RECENT_COUNT = 4;
// Scans and the prober announce changes in bursts; one refresh follows the last of them.
export const CHANGED_DELAY_MS = 300;
export const SEARCH_DELAY_MS = 150;

// The commands that act on one item, by its id.
type ItemCommand = 'library_delete' | 'library_reveal' | 'library_open_external';

interface Filter {
  search: string;
  kind: MediaKind | null;
  sort: MediaSort;
}

// The library store: one page-wise list for the Library and Player screens, the statistics and
// the most recent items for Home. Every refresh is numbered; an answer that belongs to an older
// refresh than the newest is dropped, so a slow answer never overwrites a newer one.
export function createLibraryStore(
  bridge: Bridge,
  reportError: (message: string) => void,
): LibraryStore {
  const search = signal('');
  const kind = signal<MediaKind | null>(null);
  const sort = signal<MediaSort>('added');
  const items = signal<readonly MediaItem[]>([]);
  const total = signal(0);
  const overview = signal<LibraryOverview | null>(null);
  const recent = signal<readonly MediaItem[]>([]);
  const ready = signal(false);
  const shownSearch = signal('');

  let started = false;
  let serial = 0;
  // The refresh whose page is on screen, and the filter it asked with.
  let shownSerial = 0;
  let shownFilter: Filter = { search: '', kind: null, sort: 'added' };
  let changedTimer: ReturnType<typeof setTimeout> | undefined;
  let searchTimer: ReturnType<typeof setTimeout> | undefined;
  let more: { serial: number; done: Promise<void> } | null = null;

  // `keepLoaded`: the filter is unchanged (the library changed under it), so the list is read
  // again as far as the user has already scrolled instead of falling back to the first page.
  async function reload(keepLoaded: boolean): Promise<void> {
    // Whatever a pending timer would have refreshed for is covered by this refresh.
    clearTimeout(changedTimer);
    clearTimeout(searchTimer);
    const mine = ++serial;
    const filter: Filter = { search: search.value, kind: kind.value, sort: sort.value };
    const loaded = keepLoaded ? Math.ceil(items.value.length / PAGE_SIZE) * PAGE_SIZE : 0;
    const limit = Math.max(PAGE_SIZE, loaded);
    let failure: unknown = null;
    const newest = () => mine === serial;
    const settle = (work: Promise<void>) =>
      work.catch((error: unknown) => {
        failure ??= error;
      });

    await Promise.all([
      settle(
        bridge
          .invoke('library_query', { query: { ...filter, limit, offset: 0 } })
          .then((page) => {
            if (!newest()) return;
            items.value = page.items;
            total.value = page.total;
            shownSerial = mine;
            shownFilter = filter;
            shownSearch.value = filter.search;
            ready.value = true;
          }),
      ),
      settle(
        bridge.invoke('library_overview').then((answer) => {
          if (newest()) overview.value = answer;
        }),
      ),
      settle(
        bridge
          .invoke('library_query', {
            query: { search: '', kind: null, sort: 'added', limit: RECENT_COUNT },
          })
          .then((page) => {
            if (newest()) recent.value = page.items;
          }),
      ),
    ]);
    if (failure !== null && newest()) reportError(errorText(failure));
  }

  function loadMore(): Promise<void> {
    if (more && more.serial === serial) return more.done;
    // Only a list that is on screen and current can be continued: while a refresh is on its way
    // the next page would belong to the old list.
    if (shownSerial !== serial || items.value.length >= total.value) return Promise.resolve();
    const mine = serial;
    const done = bridge
      .invoke('library_query', {
        query: { ...shownFilter, limit: PAGE_SIZE, offset: items.value.length },
      })
      .then((page) => {
        if (mine !== serial) return;
        // Items added in the meantime shift the pages: skip what the list already holds.
        const known = new Set(items.value.map((item) => item.id));
        items.value = [...items.value, ...page.items.filter((item) => !known.has(item.id))];
        total.value = page.total;
      })
      .catch((error: unknown) => {
        if (mine === serial) reportError(errorText(error));
      })
      .finally(() => {
        if (more?.serial === mine) more = null;
      });
    more = { serial: mine, done };
    return done;
  }

  async function run(command: ItemCommand, id: number): Promise<unknown> {
    try {
      return await bridge.invoke(command, { id });
    } catch (error) {
      reportError(errorText(error));
      throw error;
    }
  }

  return {
    search,
    kind,
    sort,
    items,
    total,
    overview,
    recent,
    ready,
    shownSearch,

    start() {
      if (started) return;
      started = true;
      bridge.onResync(() => void reload(true));
      void bridge
        .listen(LIBRARY_CHANGED, () => {
          clearTimeout(changedTimer);
          changedTimer = setTimeout(() => void reload(true), CHANGED_DELAY_MS);
        })
        .then(
          () => reload(false),
          (error: unknown) => {
            reportError(errorText(error));
            return reload(false);
          },
        );
    },

    refresh: () => reload(true),

    setSearch(text: string) {
      if (text === search.value) return;
      search.value = text;
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => void reload(false), SEARCH_DELAY_MS);
    },

    setKind(next: MediaKind | null) {
      if (next === kind.value) return;
      kind.value = next;
      // The artist order is offered for songs only.
      if (next !== 'audio' && sort.value === 'artist') sort.value = 'added';
      void reload(false);
    },

    setSort(next: MediaSort) {
      if (next === sort.value) return;
      sort.value = next;
      void reload(false);
    },

    loadMore,

    async rename(id: number, title: string) {
      try {
        const renamed = (await bridge.invoke('library_rename', { id, title })) ?? null;
        void reload(true);
        return renamed;
      } catch (error) {
        reportError(errorText(error));
        return null;
      }
    },

    async remove(id: number) {
      try {
        await run('library_delete', id);
      } catch {
        return false;
      }
      void reload(true);
      return true;
    },

    reveal: (id: number) =>
      run('library_reveal', id).then(
        () => true,
        () => false,
      ),

    openExternal: (id: number) =>
      run('library_open_external', id).then(
        () => true,
        () => false,
      ),

    // Without its subtitles the video still plays: a failure only leaves the button disabled.
    tracks: (id: number) =>
      bridge.invoke('library_tracks', { id }).then(
        (tracks) => (Array.isArray(tracks) ? tracks : []),
        () => [],
      ),
  };
}
