// SPDX-License-Identifier: GPL-3.0-or-later
import type { HistoryEntry, HistoryStatus, TaskMap } from '../downloads';
import { dayGroupLabel, dayKey } from '../shared/time';

export type HistoryFilter = 'all' | 'completed' | 'failed';

export const FILTERS: ReadonlyArray<readonly [HistoryFilter, string]> = [
  ['all', 'All'],
  ['completed', 'Completed'],
  ['failed', 'Failed'],
];

export const STATUS_TEXT: Readonly<Record<HistoryStatus, string>> = {
  completed: 'Completed',
  failed: 'Failed',
  canceled: 'Cancelled',
};

export function filterHistory(
  entries: readonly HistoryEntry[],
  filter: HistoryFilter,
): HistoryEntry[] {
  return filter === 'all' ? [...entries] : entries.filter((entry) => entry.status === filter);
}

export interface HistoryGroup {
  key: string;
  label: string;
  entries: HistoryEntry[];
}

// Entries by the local day they finished on, in the order given (newest first).
export function groupByDay(entries: readonly HistoryEntry[], now: number): HistoryGroup[] {
  const groups = new Map<string, HistoryGroup>();
  for (const entry of entries) {
    const key = dayKey(entry.finishedAt);
    let group = groups.get(key);
    if (!group) {
      group = { key, label: dayGroupLabel(entry.finishedAt, now), entries: [] };
      groups.set(key, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}

export type RetryPlan = { kind: 'retry'; taskId: string } | { kind: 'analyze'; url: string };

// "Retry" retries the task itself while it still exists and has failed; a task that is gone
// (or was canceled, or is already running again) leaves only the link to start over from.
export function retryPlan(entry: HistoryEntry, tasks: TaskMap): RetryPlan {
  const task = tasks.get(entry.taskId);
  return task?.state === 'failed'
    ? { kind: 'retry', taskId: task.id }
    : { kind: 'analyze', url: entry.url };
}

// What the entry weighs: the expected size when it was known, else what had arrived.
export function entrySize(entry: HistoryEntry): number {
  return entry.totalBytes ?? entry.doneBytes;
}
