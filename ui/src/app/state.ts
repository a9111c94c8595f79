// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import type { MediaItem } from '../library';
import type { Screen } from './routes';

// What the main window shows: the screen, the sidebar's width and the item in the player.
// Window-wide handlers (keys, paste, events from the browser window) read and change it
// directly, so it lives outside any one component.
export function createAppState() {
  const screen = signal<Screen>('home');
  const sidebarCollapsed = signal(false);
  const playing = signal<MediaItem | null>(null);
  return {
    screen,
    sidebarCollapsed,
    playing,
    show(next: Screen): void {
      screen.value = next;
    },
    toggleSidebar(): void {
      sidebarCollapsed.value = !sidebarCollapsed.value;
    },
    play(item: MediaItem): void {
      playing.value = item;
      screen.value = 'player';
    },
    // A deleted file cannot go on playing.
    forget(id: number): void {
      if (playing.value?.id === id) playing.value = null;
    },
  };
}

export type AppState = ReturnType<typeof createAppState>;
