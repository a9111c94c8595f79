import { Minus, Search, Square, X } from 'lucide-preact';
import type { JSX, Ref } from 'preact';
import type { Bridge } from '../bridge';

interface TitleBarProps {
  bridge: Bridge;
  // The window buttons exist only in the desktop shell; a plain browser has its own.
  desktop: boolean;
  search: string;
  onSearch: (text: string) => void;
  searchRef: Ref<HTMLInputElement>;
}

// Window commands go to the shell itself; they cannot fail in a way worth telling the user.
export function windowCommand(bridge: Bridge, command: string): void {
  bridge.invoke<null>(command).catch(() => {});
}

// Mouse-downs on the bar itself (not on its controls) move the window, as a native title bar.
function isEmptyArea(event: JSX.TargetedMouseEvent<HTMLElement>): boolean {
  const target = event.target as HTMLElement;
  return target === event.currentTarget || target.classList.contains('drag-area');
}

// The handlers that make a bar act as the window's title bar: a press on its free space (or on
// an element marked `drag-area`) moves the window, a double click maximises or restores it.
export function dragHandlers(bridge: Bridge, desktop: boolean) {
  return {
    onMouseDown(event: JSX.TargetedMouseEvent<HTMLElement>) {
      if (desktop && event.button === 0 && event.detail === 1 && isEmptyArea(event)) {
        windowCommand(bridge, 'window_start_dragging');
      }
    },
    onDblClick(event: JSX.TargetedMouseEvent<HTMLElement>) {
      if (desktop && isEmptyArea(event)) windowCommand(bridge, 'window_toggle_maximize');
    },
  };
}

// Minimize, maximize and close, for the window the page is shown in.
export function WindowButtons({ bridge }: { bridge: Bridge }) {
  return (
    <div class="window-buttons">
      <button type="button" aria-label="Minimize" title="Minimize" onClick={() => windowCommand(bridge, 'window_minimize')}>
        <Minus size={16} aria-hidden="true" />
      </button>
      <button
        type="button"
        aria-label="Maximize"
        title="Maximize"
        onClick={() => windowCommand(bridge, 'window_toggle_maximize')}
      >
        <Square size={13} aria-hidden="true" />
      </button>
      <button
        type="button"
        class="window-close"
        aria-label="Close"
        title="Close"
        onClick={() => windowCommand(bridge, 'window_close')}
      >
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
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
