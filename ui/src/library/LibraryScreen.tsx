// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import { LayoutGrid, List } from 'lucide-preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { ConfirmDialog, type ConfirmRequest } from '../shared/ConfirmDialog';
import type { Toasts } from '../shared/toasts';
import { itemAction, type ItemAction } from './actions';
import { copySourceLink } from '../shared/clipboard';
import { LibraryItems, type LibraryView } from './LibraryItems';
import { Menu, type MenuEntry, type MenuPlace } from '../shared/Menu';
import { SearchField } from '../shared/SearchField';
import { Select, type SelectOption } from '../shared/Select';
import { RenameDialog } from './RenameDialog';
import type { LibraryStore, MediaItem, MediaKind, MediaSort } from './types';
import './library.css';

export interface LibraryScreenProps {
  library: LibraryStore;
  toasts: Toasts;
  onPlay(item: MediaItem): void;
  onPasteLink(): void;
  onDeleted(id: number): void;
}

const SORTS: readonly SelectOption<MediaSort>[] = [
  { value: 'added', label: 'Date added' },
  { value: 'title', label: 'Title' },
  { value: 'size', label: 'Size' },
  { value: 'duration', label: 'Length' },
];

// Songs can also be put in order by their artist (videos name none).
const AUDIO_SORTS: readonly SelectOption<MediaSort>[] = [...SORTS, { value: 'artist', label: 'Artist' }];

const KINDS: ReadonlyArray<readonly [MediaKind | null, string]> = [
  [null, 'All'],
  ['video', 'Video'],
  ['audio', 'Audio'],
];

// The chosen view outlives the screen for as long as the page is open.
const view = signal<LibraryView>('grid');

// The id of the search field, for the window's Ctrl K.
export const LIBRARY_SEARCH_ID = 'library-search';

export function LibraryScreen({
  library,
  toasts,
  onPlay,
  onPasteLink,
  onDeleted,
}: LibraryScreenProps) {
  const [menu, setMenu] = useState<{ item: MediaItem; at: MenuPlace } | null>(null);
  const [renaming, setRenaming] = useState<MediaItem | null>(null);
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  // Where the focus goes back to when a menu or dialog closes.
  const returnFocus = useRef<HTMLElement | null>(null);

  useEffect(() => library.start(), [library]);

  const items = library.items.value;
  const total = library.total.value;
  const search = library.search.value;
  const kind = library.kind.value;
  const stats = library.overview.value?.stats ?? null;

  const restoreFocus = () => {
    // Kept for the dialog a menu entry may open next.
    const element = returnFocus.current;
    if (element?.isConnected) element.focus();
  };

  const act = (action: ItemAction, item: MediaItem) => {
    switch (action) {
      case 'play':
        onPlay(item);
        break;
      case 'reveal':
        void library.reveal(item.id);
        break;
      case 'copy':
        copySourceLink(item, toasts);
        break;
      case 'rename':
        setRenaming(item);
        break;
      case 'delete':
        setConfirm({
          title: 'Delete this file?',
          body: `“${item.title}” will be removed from your library and deleted from disk.`,
          confirm: 'Delete file',
          dismiss: 'Cancel',
          onConfirm: () => {
            void library.remove(item.id).then((deleted) => {
              if (deleted) onDeleted(item.id);
            });
          },
        });
        break;
    }
  };

  const onKeyDown = (event: KeyboardEvent, item: MediaItem) => {
    const action = itemAction(event);
    if (!action) return;
    event.preventDefault();
    returnFocus.current = event.currentTarget as HTMLElement;
    act(action, item);
  };

  const onNearEnd = useCallback(() => void library.loadMore(), [library]);

  const menuEntries = (item: MediaItem): MenuEntry[] => [
    { label: 'Play', shortcut: 'Enter', onSelect: () => act('play', item) },
    { label: 'Show in folder', shortcut: 'Ctrl+E', onSelect: () => act('reveal', item) },
    { label: 'Copy source link', shortcut: 'Ctrl+C', onSelect: () => act('copy', item) },
    { label: 'Rename', shortcut: 'F2', onSelect: () => act('rename', item) },
    { label: 'Delete file', shortcut: 'Del', danger: true, onSelect: () => act('delete', item) },
  ];

  const counts: Record<string, number | null> = {
    All: stats?.count ?? null,
    Video: stats?.videoCount ?? null,
    Audio: stats?.audioCount ?? null,
  };

  let empty = null;
  if (library.ready.value && total === 0) {
    const shownSearch = library.shownSearch.value;
    if (shownSearch !== '') {
      empty = <p class="empty">No items match “{shownSearch}”.</p>;
    } else if (kind !== null) {
      empty = <p class="empty">No items in this category.</p>;
    } else {
      empty = (
        <div class="empty library-empty">
          <h2>Your library is empty</h2>
          <p>Downloaded videos and audio appear here.</p>
          <button type="button" class="library-primary" onClick={onPasteLink}>
            Paste a link
          </button>
        </div>
      );
    }
  }

  return (
    <section class="screen library" aria-labelledby="library-title">
      <header class="screen-header library-header">
        <h1 id="library-title">Library</h1>
        <div class="library-tools">
          <SearchField
            class="library-search"
            id={LIBRARY_SEARCH_ID}
            label="Search titles"
            placeholder="Search titles"
            value={search}
            onValue={library.setSearch}
          />
          <div class="library-sort">
            <span id="library-sort-label">Sort by</span>
            <Select
              id="library-sort"
              labelledBy="library-sort-label"
              value={library.sort.value}
              options={kind === 'audio' ? AUDIO_SORTS : SORTS}
              onChange={library.setSort}
            />
          </div>
          <div class="library-views" role="group" aria-label="View">
            <button
              type="button"
              class="icon-button"
              aria-label="Grid view"
              title="Grid view"
              aria-pressed={view.value === 'grid'}
              onClick={() => (view.value = 'grid')}
            >
              <LayoutGrid size={16} />
            </button>
            <button
              type="button"
              class="icon-button"
              aria-label="List view"
              title="List view"
              aria-pressed={view.value === 'list'}
              onClick={() => (view.value = 'list')}
            >
              <List size={16} />
            </button>
          </div>
        </div>
      </header>

      <div class="library-kinds" role="group" aria-label="Kind">
        {KINDS.map(([value, label]) => {
          const count = search === '' ? counts[label] : null;
          return (
            <button
              key={label}
              type="button"
              class="library-kind"
              aria-pressed={kind === value}
              onClick={() => library.setKind(value)}
            >
              {label}
              {count !== null && count !== undefined && <span class="library-count">{count}</span>}
            </button>
          );
        })}
      </div>

      {empty ?? (
        <LibraryItems
          items={items}
          view={view.value}
          hasMore={items.length < total}
          onNearEnd={onNearEnd}
          onOpen={onPlay}
          onKeyDown={onKeyDown}
          onMenu={(item, at, from) => {
            returnFocus.current = from;
            setMenu({ item, at });
          }}
        />
      )}

      {menu && (
        <Menu
          label={`Actions for ${menu.item.title}`}
          at={menu.at}
          entries={menuEntries(menu.item)}
          onClose={(focusBack) => {
            setMenu(null);
            if (focusBack) restoreFocus();
          }}
        />
      )}
      {renaming && (
        <RenameDialog
          item={renaming}
          onClose={(title) => {
            setRenaming(null);
            restoreFocus();
            if (title !== null) void library.rename(renaming.id, title);
          }}
        />
      )}
      {confirm && (
        <ConfirmDialog
          request={confirm}
          onClose={() => {
            setConfirm(null);
            restoreFocus();
          }}
        />
      )}
    </section>
  );
}
