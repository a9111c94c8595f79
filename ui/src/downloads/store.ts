// SPDX-License-Identifier: GPL-3.0-or-later
import { computed, signal } from '@preact/signals';
import type { ArgsOf, Bridge, Command } from '../bridge';
import { errorText } from '../bridge/errors';
import type { MediaItem } from '../library/types';
import {
  applyEvent,
  applyHistoryEvent,
  mergeHistory,
  mergeListing,
  moveIndex,
  replacedId,
  rowGroups,
  summarizeRows,
} from './model';
import type { HistoryEntry, TaskMap } from './types';

export const DOWNLOADS_EVENT = 'downloads://event';
export const HISTORY_LIMIT = 200;
export const NOT_IN_LIBRARY = 'This file is not in the library (any more)';

export type ErrorReporter = (message: string) => void;

// The downloads store: the open tasks (and those completed while the page is open), kept
// current by `downloads://event`. One per page; `start` subscribes once and loads the list.
export function createDownloadsStore(
  bridge: Bridge,
  reportError: ErrorReporter,
  now: () => number = Date.now,
) {
  const tasks = signal<TaskMap>(new Map());
  const ready = signal(false);
  const maxDownloads = signal<number | null>(null);
  const history = signal<readonly HistoryEntry[]>([]);
  const historyReady = signal(false);

  // Rows replaced or removed by events while a listing is on its way; null when none is.
  let changedDuringLoad: Set<string> | null = null;
  let loadSerial = 0;
  let started = false;
  // History entries announced while a history listing is on its way, oldest first.
  let arrivedDuringHistoryLoad: HistoryEntry[] | null = null;
  let historySerial = 0;

  const onEvent = (event: unknown) => {
    const id = replacedId(event);
    if (id !== null) changedDuringLoad?.add(id);
    tasks.value = applyEvent(tasks.value, event, now());
    const before = history.value;
    history.value = applyHistoryEvent(before, event);
    if (history.value !== before) arrivedDuringHistoryLoad?.push(history.value[0] as HistoryEntry);
  };

  // Reads the list again; an answer overtaken by a newer load is dropped.
  async function load(): Promise<void> {
    const serial = ++loadSerial;
    const changed = new Set<string>();
    changedDuringLoad = changed;
    try {
      const listed = await bridge.invoke('downloads_list');
      if (serial !== loadSerial) return;
      tasks.value = mergeListing(tasks.value, listed, changed);
      ready.value = true;
    } catch (error) {
      if (serial === loadSerial) reportError(errorText(error));
    } finally {
      if (serial === loadSerial) changedDuringLoad = null;
    }
  }

  // Reads the history again; an answer overtaken by a newer load is dropped.
  async function loadHistory(): Promise<void> {
    const serial = ++historySerial;
    const arrived: HistoryEntry[] = [];
    arrivedDuringHistoryLoad = arrived;
    try {
      const listed = await bridge.invoke('history_list', { limit: HISTORY_LIMIT });
      if (serial !== historySerial) return;
      history.value = mergeHistory(listed, arrived);
      historyReady.value = true;
    } catch (error) {
      if (serial === historySerial) reportError(errorText(error));
    } finally {
      if (serial === historySerial) arrivedDuringHistoryLoad = null;
    }
  }

  async function loadSettings(): Promise<void> {
    try {
      const settings: { limits?: { maxDownloads?: unknown } } | null = await bridge.invoke('settings_get');
      const max = settings?.limits?.maxDownloads;
      maxDownloads.value = typeof max === 'number' ? max : null;
    } catch {
      // Only the header's "up to N at once" depends on it; the screen works without.
    }
  }

  async function start(): Promise<void> {
    if (started) return;
    started = true;
    bridge.onResync(() => {
      void load();
      void loadHistory();
    });
    // Subscribed before listing, so nothing emitted in between is missed.
    await bridge.listen(DOWNLOADS_EVENT, onEvent);
    await Promise.all([load(), loadHistory(), loadSettings()]);
  }

  // Runs a command; its failure is reported to the user and answered with false.
  async function run<C extends Command>(command: C, ...args: ArgsOf<C>): Promise<boolean> {
    try {
      await bridge.invoke(command, ...args);
      return true;
    } catch (error) {
      reportError(errorText(error));
      return false;
    }
  }

  // Puts task `id` before or after another one of the queue. Moves send no events, so the list
  // is read again afterwards.
  async function move(id: string, targetId: string, place: 'before' | 'after'): Promise<void> {
    const index = moveIndex(tasks.value, id, targetId, place);
    if (index === null) return;
    if (await run('downloads_move', { id, index })) await load();
  }

  // Empties the history; entries that arrive afterwards are listed as usual.
  async function clearHistory(): Promise<boolean> {
    if (!(await run('history_clear'))) return false;
    historySerial += 1; // a listing still on its way predates the clearing
    arrivedDuringHistoryLoad = null;
    history.value = [];
    historyReady.value = true;
    return true;
  }

  // Takes the finished rows off the list; the history keeps them. The command sends no events,
  // and the listing never has finished rows, so they are dropped here.
  async function clearCompleted(): Promise<boolean> {
    if (!(await run('downloads_clear_completed'))) return false;
    const next = new Map(tasks.value);
    for (const [id, task] of next) if (task.state === 'completed') next.delete(id);
    tasks.value = next;
    return true;
  }

  // The library item a finished download became, for playing it. Null, with the reason told
  // to the user, when the file is not (or no longer) in the library or the lookup failed.
  async function libraryItem(taskId: string): Promise<MediaItem | null> {
    try {
      const item = await bridge.invoke('library_by_task', { taskId });
      if (item === null) reportError(NOT_IN_LIBRARY);
      return item;
    } catch (error) {
      reportError(errorText(error));
      return null;
    }
  }

  // The rows and the counts: every place that shows either reads them from here.
  const rows = computed(() => rowGroups(tasks.value));

  return {
    tasks,
    ready,
    maxDownloads,
    history,
    historyReady,
    rows,
    summary: computed(() => summarizeRows(rows.value)),
    start,
    load,
    run,
    move,
    pauseAll: () => run('downloads_pause_all'),
    resumeAll: () => run('downloads_resume_all'),
    cancel: (id: string) => run('downloads_cancel', { id }),
    startNow: (id: string) => run('downloads_start_now', { id }),
    pauseBatch: (batchId: string) => run('downloads_pause_batch', { batchId }),
    resumeBatch: (batchId: string) => run('downloads_resume_batch', { batchId }),
    cancelBatch: (batchId: string) => run('downloads_cancel_batch', { batchId }),
    clearCompleted,
    libraryItem,
    loadHistory,
    clearHistory,
  };
}

export type DownloadsStore = ReturnType<typeof createDownloadsStore>;
