// SPDX-License-Identifier: GPL-3.0-or-later
import { computed, signal } from '@preact/signals';
import type { ArgsOf, Bridge, Command } from '../bridge';
import { errorText } from '../bridge/errors';
import { entriesOf, readState, type BrowserState } from './state';

export const STATE_EVENT = 'browser://state';
export const SHORTCUT_EVENT = 'browser://shortcut';

// The browser window's state, shared by the toolbar and the overlay. Null until the native
// side has told it; it stays null where there is no browser (the serve shell refuses the
// browser commands), which the pages show as nothing.
export function createBrowserStore(bridge: Bridge) {
  const state = signal<BrowserState | null>(null);
  const entries = computed(() => (state.value ? entriesOf(state.value) : []));
  // Counts the states taken in; an answer to `browser_state` that an event overtook is stale.
  let serial = 0;
  let started = false;

  function accept(payload: unknown): void {
    serial += 1;
    const next = readState(payload);
    if (next) state.value = next;
  }

  async function read(): Promise<void> {
    const mine = serial;
    let answer: unknown;
    try {
      answer = await bridge.invoke('browser_state');
    } catch {
      return; // no browser here
    }
    if (mine === serial) accept(answer);
  }

  return {
    state,
    entries,
    async start(): Promise<void> {
      if (started) return;
      started = true;
      bridge.onResync(() => void read());
      // Subscribed first, so that a change between the answer and the subscription is not lost.
      await bridge.listen(STATE_EVENT, accept).catch(() => {});
      await read();
    },
    // The sign-in bar's Done: the native side keeps the site's cookies and the next state drops
    // the bar. Answers why it could not (shown in the bar), or null.
    async finishSignIn(): Promise<string | null> {
      try {
        await bridge.invoke('signin_done');
        return null;
      } catch (error) {
        return errorText(error);
      }
    },
    // Browser commands change what the state reports; their failures have nothing to show.
    command<C extends Command>(name: C, ...args: ArgsOf<C>): void {
      bridge.invoke(name, ...args).catch(() => {});
    },
  };
}

export type BrowserStore = ReturnType<typeof createBrowserStore>;
