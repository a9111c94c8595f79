// SPDX-License-Identifier: GPL-3.0-or-later
import type { RefObject } from 'preact';
import type { Bridge } from '../bridge';
import type { HistoryEntry } from '../downloads';
import type { MediaItem } from '../library';
import { dragHandlers, WindowButtons } from '../shared/window';
import { GlobalSearch } from './GlobalSearch';
import type { Search } from './search';

interface TitleBarProps {
  bridge: Bridge;
  // The window buttons exist only in the desktop shell; a plain browser has its own.
  desktop: boolean;
  search: Search;
  searchRef: RefObject<HTMLInputElement>;
  onPlay: (item: MediaItem) => void;
  onHistory: (entry: HistoryEntry) => void;
  onShowLibrary: (query: string) => void;
}

export function TitleBar({ bridge, desktop, search, searchRef, onPlay, onHistory, onShowLibrary }: TitleBarProps) {
  return (
    <header class="app-titlebar" {...dragHandlers(bridge, desktop)}>
      <div class="titlebar-brand drag-area">
        <img class="titlebar-logo" src="/favicon.svg" alt="" width={18} height={18} />
        <span class="product drag-area">Lumeroa Media</span>
      </div>
      <GlobalSearch
        search={search}
        inputRef={searchRef}
        onPlay={onPlay}
        onHistory={onHistory}
        onShowLibrary={onShowLibrary}
      />
      <div class="titlebar-end drag-area">{desktop && <WindowButtons bridge={bridge} />}</div>
    </header>
  );
}
