// SPDX-License-Identifier: GPL-3.0-or-later
import { byteShare, type TaskMap, type TaskState, type TaskView } from '../downloads';
import { formatSpeed } from '../shared/format';

// The floating button's three looks, decided from the download tasks the overlay started on
// the current page.

// States in which a task is still on its way to a file.
const WORKING: ReadonlySet<TaskState> = new Set(['downloading', 'processing', 'queued', 'waiting', 'analyzing']);

export type ButtonLook =
  | { kind: 'progress'; percent: number; speed: string }
  | { kind: 'saved' }
  | { kind: 'download' };

function startedTasks(tasks: TaskMap, ids: readonly string[]): TaskView[] {
  return ids.map((id) => tasks.get(id)).filter((task): task is TaskView => task !== undefined);
}

// The latest completion among the started tasks: the task and when it completed; null while
// none has completed.
export function latestCompletion(tasks: TaskMap, ids: readonly string[]): Completion | null {
  let latest: Completion | null = null;
  for (const task of startedTasks(tasks, ids)) {
    if (task.state !== 'completed' || task.completedAt === null) continue;
    if (latest === null || task.completedAt > latest.at) latest = { taskId: task.id, at: task.completedAt };
  }
  return latest;
}

export interface Completion {
  taskId: string;
  at: number;
}

// "Saved · Play" shows from a newer completion on, until the user dismisses it or the page
// changes (the started tasks are forgotten then): a look that changed back by itself would put
// "Download" under a cursor on its way to "Play".
export interface SavedMark {
  latest: Completion | null;
  dismissed: boolean;
}

export const NO_SAVED: SavedMark = { latest: null, dismissed: false };

export function observeCompletion(mark: SavedMark, latest: Completion | null): SavedMark {
  if (latest?.at === mark.latest?.at && latest?.taskId === mark.latest?.taskId) return mark;
  if (latest === null) return NO_SAVED;
  const newer = mark.latest === null || latest.at > mark.latest.at;
  return { latest, dismissed: newer ? false : mark.dismissed };
}

export function dismissSaved(mark: SavedMark): SavedMark {
  return mark.latest === null || mark.dismissed ? mark : { ...mark, dismissed: true };
}

export function buttonLook(tasks: TaskMap, ids: readonly string[], mark: SavedMark): ButtonLook {
  const working = startedTasks(tasks, ids).filter((task) => WORKING.has(task.state));
  if (working.length > 0) {
    const share = byteShare(working) ?? 0;
    const speed = working.reduce((sum, task) => sum + task.bytesPerSec, 0);
    return { kind: 'progress', percent: Math.min(100, Math.round(share * 100)), speed: formatSpeed(speed) };
  }
  return mark.latest !== null && !mark.dismissed ? { kind: 'saved' } : { kind: 'download' };
}

// "Download" for one entry, "Download · 3" for several.
export function buttonLabel(entries: number): string {
  return entries > 1 ? `Download · ${entries}` : 'Download';
}
