import { computed, effect, signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import type { DownloadsStore } from '../downloads/store';
import { checkAndAnalyze, type AnalysisOutcome } from '../home/analyze';
import { latestCompletion, NO_SAVED, observeCompletion, type SavedClock } from './button';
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
      answer = await bridge.invoke<unknown>('browser_state');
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
    // Browser commands change what the state reports; their failures have nothing to show.
    command(name: string, args: Record<string, unknown> = {}): void {
      bridge.invoke<null>(name, args).catch(() => {});
    },
  };
}

export type BrowserStore = ReturnType<typeof createBrowserStore>;

// What the overlay keeps for the page being shown: the tasks it started there (for the
// button's progress and "Saved" looks) and the analyses it has read. Both are forgotten when
// the address changes.
export function createOverlayStore(
  bridge: Bridge,
  browser: BrowserStore,
  downloads: Pick<DownloadsStore, 'tasks'>,
  now: () => number = Date.now,
) {
  const started = signal<readonly string[]>([]);
  const clock = signal<SavedClock>(NO_SAVED);
  const analyses = new Map<string, Promise<AnalysisOutcome>>();
  let url: string | null = null;

  effect(() => {
    const next = browser.state.value?.url;
    if (next === undefined || next === url) return;
    if (url !== null) {
      started.value = [];
      analyses.clear();
    }
    url = next;
  });

  effect(() => {
    const latest = latestCompletion(downloads.tasks.value, started.value);
    clock.value = observeCompletion(clock.peek(), latest, now());
  });

  return {
    started,
    clock,
    // Tasks started for the page at `forUrl`; dropped when the user has moved on meanwhile.
    remember(ids: readonly string[], forUrl: string): void {
      if (ids.length === 0 || forUrl !== url) return;
      started.value = [...started.value, ...ids.filter((id) => id !== '' && !started.value.includes(id))];
    },
    // An entry's analysis, read once per page: the button and the sheet share it, and checking
    // entries back and forth does not read them again. `forget` has it read afresh.
    analyze(link: string): Promise<AnalysisOutcome> {
      let reading = analyses.get(link);
      if (!reading) {
        reading = checkAndAnalyze(bridge, link);
        analyses.set(link, reading);
      }
      return reading;
    },
    // "Try again", or the media tools have just been installed.
    forget(link: string): void {
      analyses.delete(link);
    },
  };
}

export type OverlayStore = ReturnType<typeof createOverlayStore>;
