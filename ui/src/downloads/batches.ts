// SPDX-License-Identifier: GPL-3.0-or-later
import { isInQueue, isRunning, type RowGroups } from './model';
import type { TaskView } from './types';

// The tasks added together (a playlist, a list of links), shown as one row that opens to them.
export interface BatchGroup {
  id: string;
  name: string;
  // Its tasks in the screen's order: running, queued, stopped, finished.
  tasks: TaskView[];
  counts: BatchCounts;
  // Bytes done over the known sizes; null while no task knows its size.
  share: number | null;
  doneBytes: number;
  knownBytes: number;
}

export interface BatchCounts {
  total: number;
  completed: number;
  running: number;
  queued: number;
  paused: number;
  failed: number;
}

export interface SplitRows {
  batches: BatchGroup[];
  // Everything not in a batch, in the sections it had.
  rest: RowGroups;
}

function countsOf(tasks: readonly TaskView[]): BatchCounts {
  const counts: BatchCounts = { total: tasks.length, completed: 0, running: 0, queued: 0, paused: 0, failed: 0 };
  for (const task of tasks) {
    if (task.state === 'completed') counts.completed += 1;
    else if (task.state === 'paused') counts.paused += 1;
    else if (task.state === 'failed') counts.failed += 1;
    else if (isRunning(task)) counts.running += 1;
    else if (isInQueue(task)) counts.queued += 1;
  }
  return counts;
}

function bytesOf(tasks: readonly TaskView[]): { doneBytes: number; knownBytes: number } {
  let doneBytes = 0;
  let knownBytes = 0;
  for (const task of tasks) {
    if (task.totalBytes === null || task.totalBytes <= 0) continue;
    knownBytes += task.totalBytes;
    doneBytes += task.state === 'completed' ? task.totalBytes : Math.min(task.downloadedBytes, task.totalBytes);
  }
  return { doneBytes, knownBytes };
}

// Takes the tasks that belong to a batch out of the sections and groups them by batch, in the
// order the batches first appear (the running ones first, as the sections are ordered).
export function splitBatches(rows: RowGroups): SplitRows {
  const byId = new Map<string, { name: string; tasks: TaskView[] }>();
  const rest: RowGroups = { running: [], queue: [], stopped: [], finished: [] };
  for (const section of ['running', 'queue', 'stopped', 'finished'] as const) {
    for (const task of rows[section]) {
      const id = task.batchId ?? null;
      if (id === null) {
        rest[section].push(task);
        continue;
      }
      let group = byId.get(id);
      if (!group) {
        group = { name: task.batchName?.trim() || 'Batch', tasks: [] };
        byId.set(id, group);
      }
      group.tasks.push(task);
    }
  }
  const batches = [...byId].map(([id, { name, tasks }]) => {
    const { doneBytes, knownBytes } = bytesOf(tasks);
    return {
      id,
      name,
      tasks,
      counts: countsOf(tasks),
      share: knownBytes > 0 ? doneBytes / knownBytes : null,
      doneBytes,
      knownBytes,
    };
  });
  return { batches, rest };
}

// The group row's line: "3 of 12 done · 2 downloading · 5 queued · 1 paused · 1 failed".
export function batchCountsText(counts: BatchCounts): string {
  const parts = [`${counts.completed} of ${counts.total} done`];
  if (counts.running > 0) parts.push(`${counts.running} downloading`);
  if (counts.queued > 0) parts.push(`${counts.queued} queued`);
  if (counts.paused > 0) parts.push(`${counts.paused} paused`);
  if (counts.failed > 0) parts.push(`${counts.failed} failed`);
  return parts.join(' · ');
}

// Which of the group's buttons do something: Pause while a task runs or waits its turn, Resume
// while one is paused, Cancel while any is not finished.
export function batchActions(counts: BatchCounts): { pause: boolean; resume: boolean; cancel: boolean } {
  return {
    pause: counts.running + counts.queued > 0,
    resume: counts.paused > 0,
    cancel: counts.total - counts.completed > 0,
  };
}
