import { effect, signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { checkAndAnalyze, type AnalysisOutcome } from '../analysis';
import type { DownloadsStore } from '../downloads';
import { latestCompletion, NO_SAVED, observeCompletion, type SavedClock } from './button';
import type { BrowserStore } from './store';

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
