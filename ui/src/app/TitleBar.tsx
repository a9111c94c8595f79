import { Search } from 'lucide-preact';
import type { Ref } from 'preact';
import type { Bridge } from '../bridge';
import { dragHandlers, WindowButtons } from '../shared/window';

interface TitleBarProps {
  bridge: Bridge;
  // The window buttons exist only in the desktop shell; a plain browser has its own.
  desktop: boolean;
  search: string;
  onSearch: (text: string) => void;
  searchRef: Ref<HTMLInputElement>;
}

export function TitleBar({ bridge, desktop, search, onSearch, searchRef }: TitleBarProps) {
  return (
    <header class="app-titlebar" {...dragHandlers(bridge, desktop)}>
      <div class="titlebar-brand drag-area">
        <img class="titlebar-logo" src="/favicon.svg" alt="" width={18} height={18} />
        <span class="product drag-area">Lumeroa Media</span>
      </div>
      <div class="titlebar-search">
        <Search size={15} aria-hidden="true" />
        <input
          ref={searchRef}
          type="search"
          placeholder="Search library and history"
          aria-label="Search library and history"
          aria-keyshortcuts="Control+K"
          value={search}
          onInput={(event) => onSearch(event.currentTarget.value)}
        />
        <kbd class="drag-area" aria-hidden="true">
          Ctrl K
        </kbd>
      </div>
      <div class="titlebar-end drag-area">{desktop && <WindowButtons bridge={bridge} />}</div>
    </header>
  );
}
