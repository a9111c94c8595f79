// SPDX-License-Identifier: GPL-3.0-or-later
import { Minus, Square, X } from 'lucide-preact';
import type { JSX } from 'preact';
import type { Bridge } from '../bridge';
import './window.css';

// The title bar's parts that the main window and the browser window share: dragging, and the
// buttons for the window the page is shown in.

export type WindowCommand = 'window_start_dragging' | 'window_toggle_maximize' | 'window_minimize' | 'window_close';

// Window commands go to the shell itself; they cannot fail in a way worth telling the user.
export function windowCommand(bridge: Bridge, command: WindowCommand): void {
  bridge.invoke(command).catch(() => {});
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
