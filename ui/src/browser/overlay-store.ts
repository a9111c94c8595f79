// SPDX-License-Identifier: GPL-3.0-or-later
import { effect, signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { checkAndAnalyze, type AnalysisOutcome } from '../analysis';
import type { DownloadsStore } from '../downloads';
import type { MediaItem } from '../library';
import { dismissSaved, latestCompletion, NO_SAVED, observeCompletion, type SavedMark } from './button';
import type { BrowserStore } from './store';

// What the overlay keeps for the page being shown: the tasks it started there (for the
// button's progress and "Saved · Play" looks) and the analyses it has read. Both are forgotten
// when the address changes, and "Saved · Play" with them.
export function createOverlayStore(
  bridge: Bridge,
  browser: BrowserStore,
  downloads: Pick<DownloadsStore, 'tasks'>,
) {
  const started = signal<readonly string[]>([]);
  const saved = signal<SavedMark>(NO_SAVED);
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
    saved.value = observeCompletion(saved.peek(), latest);
  });

  return {
    started,
    saved,
    // The user closed "Saved · Play"; a later completion shows it again.
    dismissSaved(): void {
      saved.value = dismissSaved(saved.value);
    },
    // "Play": the saved file in the main window's Player. The library item the task became is
    // looked up first; without one (not in the library, or the lookup failed) the Library opens
    // instead, where the file can be found. What was asked of the main window.
    async playSaved(): Promise<'player' | 'library' | null> {
      const latest = saved.value.latest;
      if (latest === null) return null;
      let item: MediaItem | null = null;
      try {
        item = await bridge.invoke('library_by_task', { taskId: latest.taskId });
      } catch {
        item = null;
      }
      if (item !== null) {
        await bridge.invoke('browser_show_in_app', { screen: 'player', mediaId: item.id });
        return 'player';
      }
      await bridge.invoke('browser_show_in_app', { screen: 'library' });
      return 'library';
    },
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
