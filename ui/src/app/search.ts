// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import type { HistoryEntry } from '../downloads';
import type { MediaItem } from '../library';

// The title bar's search: the library and the download history at once, as two groups of
// results under the field.

export const LIBRARY_RESULTS = 6;
export const HISTORY_RESULTS = 20;
// One search follows the last key press within this time.
export const SEARCH_DELAY_MS = 150;

export interface SearchAnswer {
  query: string;
  library: readonly MediaItem[];
  // How many library items match in all; more than are shown offers the filtered Library.
  libraryTotal: number;
  history: readonly HistoryEntry[];
  // Why a part of the search failed; the other part still shows.
  error: string | null;
}

export type SearchResult = { kind: 'library'; item: MediaItem } | { kind: 'history'; entry: HistoryEntry };

export interface SearchGroup {
  name: 'Library' | 'History';
  results: SearchResult[];
}

// History entries whose title or link contains the text, letter case ignored: the filter the
// native side applies to `history_list`, applied again here so that the results hold to it
// whichever version of the program answers.
export function historyMatches(entries: readonly HistoryEntry[], query: string): HistoryEntry[] {
  const needle = query.trim().toLowerCase();
  return entries.filter(
    (entry) => entry.title.toLowerCase().includes(needle) || entry.url.toLowerCase().includes(needle),
  );
}

// The groups shown, in their order; a group without results is left out.
export function searchGroups(answer: SearchAnswer | null): SearchGroup[] {
  if (!answer) return [];
  const groups: SearchGroup[] = [
    { name: 'Library', results: answer.library.map((item) => ({ kind: 'library', item })) },
    {
      name: 'History',
      results: historyMatches(answer.history, answer.query).map((entry) => ({ kind: 'history', entry })),
    },
  ];
  return groups.filter((group) => group.results.length > 0);
}

export function createSearch(bridge: Bridge, delayMs = SEARCH_DELAY_MS) {
  const text = signal('');
  // The answer for the latest text; null while there is nothing to search for.
  const answer = signal<SearchAnswer | null>(null);
  let serial = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;

  async function run(query: string): Promise<void> {
    const mine = ++serial;
    const [library, history] = await Promise.allSettled([
      bridge.invoke('library_query', {
        query: { search: query, kind: null, sort: 'added', limit: LIBRARY_RESULTS },
      }),
      bridge.invoke('history_list', { limit: HISTORY_RESULTS, query }),
    ]);
    // A search overtaken by newer typing is dropped.
    if (mine !== serial) return;
    const failed = [library, history].find((part) => part.status === 'rejected');
    answer.value = {
      query,
      library: library.status === 'fulfilled' ? library.value.items : [],
      libraryTotal: library.status === 'fulfilled' ? library.value.total : 0,
      history: history.status === 'fulfilled' ? history.value : [],
      error: failed ? errorText(failed.reason) : null,
    };
  }

  return {
    text,
    answer,
    // Searches shortly after the last change; an empty text clears the results at once.
    set(next: string): void {
      text.value = next;
      clearTimeout(timer);
      const query = next.trim();
      if (query === '') {
        serial += 1;
        answer.value = null;
        return;
      }
      timer = setTimeout(() => void run(query), delayMs);
    },
    // The same text again, for results that may have changed since (the field gains the focus).
    refresh(): Promise<void> {
      clearTimeout(timer);
      const query = text.value.trim();
      return query === '' ? Promise.resolve() : run(query);
    },
  };
}

export type Search = ReturnType<typeof createSearch>;
