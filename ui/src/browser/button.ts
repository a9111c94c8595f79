import { byteShare, type TaskMap, type TaskState, type TaskView } from '../downloads';
import { formatSpeed } from '../shared/format';

// The floating button's three looks, decided from the download tasks the overlay started on
// the current page.

export const SAVED_MS = 4000;

// States in which a task is still on its way to a file.
const WORKING: ReadonlySet<TaskState> = new Set(['downloading', 'processing', 'queued', 'waiting', 'analyzing']);

export type ButtonLook =
  | { kind: 'progress'; percent: number; speed: string }
  | { kind: 'saved' }
  | { kind: 'download' };

function startedTasks(tasks: TaskMap, ids: readonly string[]): TaskView[] {
  return ids.map((id) => tasks.get(id)).filter((task): task is TaskView => task !== undefined);
}

// The latest completion among the started tasks; null while none has completed.
export function latestCompletion(tasks: TaskMap, ids: readonly string[]): number | null {
  let latest: number | null = null;
  for (const task of startedTasks(tasks, ids)) {
    if (task.state !== 'completed' || task.completedAt === null) continue;
    if (latest === null || task.completedAt > latest) latest = task.completedAt;
  }
  return latest;
}

// When "Saved" shows: from the moment a newer completion is seen, for SAVED_MS. Completion
// times that go away (the tasks were forgotten) end it.
export interface SavedClock {
  latest: number | null;
  until: number; // page clock, ms
}

export const NO_SAVED: SavedClock = { latest: null, until: 0 };

export function observeCompletion(clock: SavedClock, latest: number | null, now: number): SavedClock {
  if (latest === clock.latest) return clock;
  if (latest === null) return NO_SAVED;
  const newer = clock.latest === null || latest > clock.latest;
  return { latest, until: newer ? now + SAVED_MS : clock.until };
}

export function buttonLook(tasks: TaskMap, ids: readonly string[], clock: SavedClock, now: number): ButtonLook {
  const working = startedTasks(tasks, ids).filter((task) => WORKING.has(task.state));
  if (working.length > 0) {
    const share = byteShare(working) ?? 0;
    const speed = working.reduce((sum, task) => sum + task.bytesPerSec, 0);
    return { kind: 'progress', percent: Math.min(100, Math.round(share * 100)), speed: formatSpeed(speed) };
  }
  return now < clock.until ? { kind: 'saved' } : { kind: 'download' };
}

// "Download" for one entry, "Download · 3" for several.
export function buttonLabel(entries: number): string {
  return entries > 1 ? `Download · ${entries}` : 'Download';
}
