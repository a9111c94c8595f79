// SPDX-License-Identifier: GPL-3.0-or-later
import { Clock, EighthNotes, Film } from 'lucide-preact';
import type { RefObject } from 'preact';
import { useState } from 'preact/hooks';
import type { HistoryEntry } from '../downloads';
import type { MediaItem } from '../library';
import { STATUS_TEXT } from '../history/model';
import { formatBytes } from '../shared/format';
import { SearchField } from '../shared/SearchField';
import { relativeTime } from '../shared/time';
import { searchGroups, type Search, type SearchResult } from './search';

const LIST_ID = 'global-search-results';
const optionId = (index: number) => `${LIST_ID}-${index}`;

interface GlobalSearchProps {
  search: Search;
  inputRef: RefObject<HTMLInputElement>;
  onPlay: (item: MediaItem) => void;
  onHistory: (entry: HistoryEntry) => void;
  // The whole filtered Library, when it holds more than the list shows.
  onShowLibrary: (query: string) => void;
}

// One line per choice; "show all" closes the library group when it has more.
type Choice = SearchResult | { kind: 'all'; query: string; total: number };

function keyOf(choice: Choice): string {
  if (choice.kind === 'library') return `library-${choice.item.id}`;
  return choice.kind === 'history' ? `history-${choice.entry.id}` : 'all';
}

function ResultText({ choice, now }: { choice: Choice; now: number }) {
  switch (choice.kind) {
    case 'library': {
      const { item } = choice;
      const Icon = item.kind === 'audio' ? EighthNotes : Film;
      return (
        <>
          <Icon size={16} aria-hidden="true" />
          <span class="search-result-title">{item.title}</span>
          <span class="search-result-meta">
            {[item.sourceHost, formatBytes(item.sizeBytes)].filter(Boolean).join(' · ')}
          </span>
        </>
      );
    }
    case 'history': {
      const { entry } = choice;
      return (
        <>
          <Clock size={16} aria-hidden="true" />
          <span class="search-result-title">{entry.title}</span>
          <span class="search-result-meta">
            {STATUS_TEXT[entry.status]} · {relativeTime(entry.finishedAt, now)}
          </span>
        </>
      );
    }
    case 'all':
      return <span class="search-result-title search-result-all">Show all {choice.total} in Library</span>;
  }
}

// The title bar's search field and the results under it. The focus stays in the field; the
// arrow keys move through the results and Enter takes one, as in a combobox.
export function GlobalSearch({ search, inputRef, onPlay, onHistory, onShowLibrary }: GlobalSearchProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const text = search.text.value;
  const answer = search.answer.value;
  const groups = searchGroups(answer).map((group) => {
    const choices: Choice[] = [...group.results];
    if (group.name === 'Library' && answer && answer.libraryTotal > answer.library.length) {
      choices.push({ kind: 'all', query: answer.query, total: answer.libraryTotal });
    }
    return { name: group.name, choices };
  });
  const choices = groups.flatMap((group) => group.choices);
  const shown = open && text.trim() !== '';
  const current = shown && active >= 0 && active < choices.length ? active : -1;

  const edit = (next: string) => {
    search.set(next);
    setActive(-1);
    setOpen(true);
  };

  const choose = (choice: Choice) => {
    setOpen(false);
    setActive(-1);
    inputRef.current?.blur();
    if (choice.kind === 'library') onPlay(choice.item);
    else if (choice.kind === 'history') onHistory(choice.entry);
    else onShowLibrary(choice.query);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        if (choices.length === 0) return;
        event.preventDefault();
        setOpen(true);
        const step = event.key === 'ArrowDown' ? 1 : -1;
        // Past either end the keys go back to the text.
        const next = current + step;
        setActive(next < -1 ? choices.length - 1 : next >= choices.length ? -1 : next);
        return;
      }
      case 'Enter': {
        const choice = choices[current >= 0 ? current : 0];
        if (!shown || !choice) return;
        event.preventDefault();
        choose(choice);
        return;
      }
      case 'Escape':
        // The first Escape closes the results; the engine's own (clearing the text) comes next.
        if (shown) {
          event.preventDefault();
          setOpen(false);
          setActive(-1);
        }
        return;
    }
  };

  let index = -1;
  const now = Date.now();
  return (
    <div class="global-search">
      <SearchField
        class="titlebar-search"
        label="Search library and history"
        placeholder="Search library and history"
        keyShortcuts="Control+K"
        inputRef={inputRef}
        value={text}
        onValue={edit}
        popup={{ expanded: shown, controls: LIST_ID, activeDescendant: current >= 0 ? optionId(current) : null }}
        onKeyDown={onKeyDown}
        onFocus={() => {
          setOpen(true);
          void search.refresh();
        }}
        onBlur={() => setOpen(false)}
      >
        <kbd class="drag-area" aria-hidden="true">
          Ctrl K
        </kbd>
      </SearchField>
      {shown && (
        // A press inside the results keeps the focus in the field.
        <div class="search-popup" onMouseDown={(event) => event.preventDefault()}>
          <div id={LIST_ID} role="listbox" aria-label="Search results">
            {groups.map((group) => (
              <div key={group.name} class="search-group" role="group" aria-labelledby={`${LIST_ID}-${group.name}`}>
                <div class="search-group-name" id={`${LIST_ID}-${group.name}`} role="presentation">
                  {group.name}
                </div>
                {group.choices.map((choice) => {
                  index += 1;
                  const mine = index;
                  return (
                    <div
                      key={keyOf(choice)}
                      id={optionId(mine)}
                      role="option"
                      aria-selected={mine === current}
                      class={`search-result${mine === current ? ' is-active' : ''}`}
                      onMouseMove={() => mine !== current && setActive(mine)}
                      onClick={() => choose(choice)}
                    >
                      <ResultText choice={choice} now={now} />
                    </div>
                  );
                })}
              </div>
            ))}
          </div>
          {choices.length === 0 && (
            <p class="search-note">
              {answer?.query === text.trim() ? `No matches for “${answer.query}”.` : 'Searching…'}
            </p>
          )}
          {answer?.error && <p class="search-note search-error">{answer.error}</p>}
        </div>
      )}
    </div>
  );
}
