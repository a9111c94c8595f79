// SPDX-License-Identifier: GPL-3.0-or-later
import { formatEta, formatSpeed } from '../shared/format';
import type {
  HistoryEntry,
  ProgressPayload,
  RetryingPayload,
  Task,
  TaskMap,
  TaskState,
  TaskView,
} from './types';

// Everything here is pure: the store feeds it the current map and gets a new one back (or the
// same map when nothing changed, so that nothing re-renders).

// A fresh record replacing an older one. The record's byte count is only persisted every few
// seconds, so within the same state the larger of the two counts wins; speed and time left only
// mean something while downloading, and a pending retry only while waiting.
export function taskView(task: Task, previous?: TaskView): TaskView {
  const sameState = previous !== undefined && previous.state === task.state;
  const downloading = task.state === 'downloading';
  return {
    ...task,
    downloadedBytes: sameState
      ? Math.max(previous.downloadedBytes, task.downloadedBytes)
      : task.downloadedBytes,
    bytesPerSec: downloading && previous ? previous.bytesPerSec : 0,
    etaSecs: downloading && previous ? previous.etaSecs : null,
    retry: task.state === 'waiting' && previous ? previous.retry : null,
    processed: task.state === 'processing' && sameState ? previous.processed : null,
  };
}

// A conversion's share from a progress message: a number, kept within 0 to 1; else unknown.
function processedShare(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : null;
}

function withTask(tasks: TaskMap, task: Task): TaskMap {
  const next = new Map(tasks);
  // A canceled task leaves the screen for good; its history entry is what remains.
  if (task.state === 'canceled') next.delete(task.id);
  else next.set(task.id, taskView(task, tasks.get(task.id)));
  return next;
}

function withProgress(tasks: TaskMap, progress: ProgressPayload): TaskMap {
  const previous = tasks.get(progress.id);
  if (!previous) return tasks;
  const next = new Map(tasks);
  next.set(progress.id, {
    ...previous,
    downloadedBytes: progress.downloaded,
    totalBytes: progress.total ?? previous.totalBytes,
    bytesPerSec: Number.isFinite(progress.bytesPerSec) ? (progress.bytesPerSec as number) : 0,
    etaSecs: progress.etaSecs,
    supportsResume: progress.supportsResume,
    retry: null,
    processed: processedShare(progress.processed),
  });
  return next;
}

function withRetry(tasks: TaskMap, retrying: RetryingPayload, now: number): TaskMap {
  const previous = tasks.get(retrying.id);
  if (!previous) return tasks;
  const next = new Map(tasks);
  next.set(retrying.id, {
    ...previous,
    retry: { inSecs: retrying.inSecs, reason: retrying.reason, at: now },
  });
  return next;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hasId(value: unknown): value is { id: string } {
  return isRecord(value) && typeof value.id === 'string';
}

// The id whose record an event replaces or removes, if any. Loads use it to tell which rows
// changed while a listing was on its way.
export function replacedId(event: unknown): string | null {
  if (!isRecord(event) || !hasId(event.payload)) return null;
  return event.type === 'task' || event.type === 'removed' ? event.payload.id : null;
}

// Applies one `downloads://event` payload. Kinds the list does not show (history entries) and
// malformed messages leave the map as it is.
export function applyEvent(tasks: TaskMap, event: unknown, now: number): TaskMap {
  if (!isRecord(event) || !hasId(event.payload)) return tasks;
  const payload = event.payload;
  switch (event.type) {
    case 'task':
      return withTask(tasks, payload as unknown as Task);
    case 'progress':
      return withProgress(tasks, payload as unknown as ProgressPayload);
    case 'removed': {
      if (!tasks.has(payload.id)) return tasks;
      const next = new Map(tasks);
      next.delete(payload.id);
      return next;
    }
    case 'retrying':
      return withRetry(tasks, payload as unknown as RetryingPayload, now);
    default:
      return tasks;
  }
}

// Merges a `downloads_list` answer into the map. The listing is a snapshot taken at some point
// while events kept arriving, so rows that events replaced or removed in the meantime (`changed`)
// keep what the events said unless the listing is newer. Completed rows stay although the
// listing leaves them out (it lists open tasks only); any other row it lacks is gone.
export function mergeListing(tasks: TaskMap, listed: readonly Task[], changed: ReadonlySet<string>): TaskMap {
  const next = new Map<string, TaskView>();
  for (const task of listed) {
    const previous = tasks.get(task.id);
    if (changed.has(task.id)) {
      if (!previous) continue; // removed while the listing was on its way
      if (previous.updatedAt >= task.updatedAt) {
        next.set(task.id, previous);
        continue;
      }
    }
    if (task.state !== 'canceled') next.set(task.id, taskView(task, previous));
  }
  for (const [id, view] of tasks) {
    if (!next.has(id) && (changed.has(id) || view.state === 'completed')) next.set(id, view);
  }
  return next;
}

function byPosition(a: TaskView, b: TaskView): number {
  return a.position - b.position || a.createdAt - b.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// Queued tasks, and tasks that wait for a slot without a pending retry, are listed in the queue.
export function isInQueue(task: TaskView): boolean {
  return task.state === 'queued' || (task.state === 'waiting' && task.retry === null);
}

// Tasks that hold a download slot: transferring, reading formats, post-processing, or waiting
// for their retry (the worker keeps its slot while it waits).
export function isRunning(task: TaskView): boolean {
  switch (task.state) {
    case 'downloading':
    case 'analyzing':
    case 'processing':
      return true;
    case 'waiting':
      return task.retry !== null;
    default:
      return false;
  }
}

// The rows of the Downloads screen in the order it shows them: what runs, then the queue in
// queue order, then what stopped (paused or failed), then the finished ones, newest first. A
// new download therefore shows near the top, never under a pile of finished ones.
export interface RowGroups {
  running: TaskView[];
  queue: TaskView[];
  stopped: TaskView[];
  finished: TaskView[];
}

function finishedAt(task: TaskView): number {
  return task.completedAt ?? task.updatedAt;
}

export function rowGroups(tasks: TaskMap): RowGroups {
  const groups: RowGroups = { running: [], queue: [], stopped: [], finished: [] };
  for (const task of tasks.values()) {
    if (task.state === 'completed') groups.finished.push(task);
    else if (task.state === 'paused' || task.state === 'failed') groups.stopped.push(task);
    else if (isRunning(task)) groups.running.push(task);
    else if (isInQueue(task)) groups.queue.push(task);
  }
  groups.running.sort(byPosition);
  groups.queue.sort(byPosition);
  groups.stopped.sort(byPosition);
  groups.finished.sort((a, b) => finishedAt(b) - finishedAt(a) || byPosition(a, b));
  return groups;
}

const OPEN_EXCLUDED: ReadonlySet<TaskState> = new Set(['completed', 'canceled']);

// The index `downloads_move` expects for putting task `id` just before or after `targetId`: an
// index into the open tasks in position order, counted without the task being moved.
export function moveIndex(
  tasks: TaskMap,
  id: string,
  targetId: string,
  place: 'before' | 'after',
): number | null {
  if (id === targetId || !tasks.has(id)) return null;
  const order = [...tasks.values()]
    .filter((task) => !OPEN_EXCLUDED.has(task.state) && task.id !== id)
    .sort(byPosition)
    .map((task) => task.id);
  const at = order.indexOf(targetId);
  if (at < 0) return null;
  return place === 'before' ? at : at + 1;
}

// The commands a task row's button sends, each with the task's id.
export type RowCommand = 'downloads_reveal' | 'downloads_retry' | 'downloads_resume' | 'downloads_pause';

export interface RowAction {
  label: string;
  command: RowCommand;
  // The manager cannot pause a task while it analyses or post-processes.
  disabled: boolean;
}

export function rowAction(task: TaskView): RowAction {
  switch (task.state) {
    case 'completed':
      return { label: 'Show in folder', command: 'downloads_reveal', disabled: false };
    case 'failed':
      return { label: 'Retry', command: 'downloads_retry', disabled: false };
    case 'paused':
      return {
        label: task.supportsResume ? 'Resume' : 'Restart from the beginning',
        command: 'downloads_resume',
        disabled: false,
      };
    default:
      return {
        label: 'Pause',
        command: 'downloads_pause',
        disabled: task.state === 'processing' || task.state === 'analyzing',
      };
  }
}

// A download that cannot resume and was begun again from nothing after a restart says so until
// it ends; the note is the core's own sentence.
export function restartNote(task: TaskView): string | null {
  if (task.errorCode !== 'restarted' || !task.errorMessage) return null;
  return task.state === 'completed' || task.state === 'failed' || task.state === 'canceled'
    ? null
    : task.errorMessage;
}

export function retrySecondsLeft(retry: { inSecs: number; at: number }, now: number): number {
  return Math.max(0, Math.ceil(retry.inSecs - (now - retry.at) / 1000));
}

export function statusText(task: TaskView, now: number): string {
  switch (task.state) {
    case 'completed':
      return 'Completed';
    case 'paused':
      return !task.supportsResume && task.downloadedBytes > 0 ? 'Paused · will restart' : 'Paused';
    case 'failed':
      return task.errorCode === 'disk_full' || task.errorCode === 'insufficient_space'
        ? 'Failed · disk full'
        : 'Failed';
    case 'processing':
      // Rounded down, with room for the binary fraction's error (0.29 * 100 is 28.999…).
      if (task.processed === null) return 'Preparing / merging';
      return `Converting · ${Math.floor(task.processed * 100 + 1e-9)}%`;
    case 'waiting':
      return task.retry
        ? `Connection lost · retrying in ${retrySecondsLeft(task.retry, now)} s`
        : 'Waiting for a free slot';
    case 'queued':
      return 'Waiting for a free slot';
    case 'analyzing':
      return 'Reading available formats…';
    case 'downloading': {
      if (!(task.bytesPerSec > 0)) return 'Starting…';
      const eta = task.etaSecs === null ? '' : ` · ${formatEta(task.etaSecs)} left`;
      return `${formatSpeed(task.bytesPerSec)}${eta}`;
    }
    case 'canceled':
      return 'Canceled';
  }
}

function byteFraction(task: TaskView): number | null {
  if (task.state === 'completed') return 1;
  if (task.totalBytes === null || task.totalBytes <= 0) return null;
  return Math.min(1, task.downloadedBytes / task.totalBytes);
}

// What the row's bar shows, 0..1: the conversion's share while one is measured, else the
// completed share of the expected size; nothing while that is unknown.
export function progressFraction(task: TaskView): number | null {
  if (task.state === 'processing' && task.processed !== null) return task.processed;
  return byteFraction(task);
}

// The share a row shows as a percentage beside its bytes: only against a known size.
export function percentShown(task: TaskView): number | null {
  return task.totalBytes !== null && task.totalBytes > 0 ? byteFraction(task) : null;
}

// The colour of a progress bar, named as the shared meter names it: the rows and the sidebar's
// overall bar use the same theme colours for the same states.
export type BarTone = 'accent' | 'warning' | 'danger';

// The counts every place shows (screen header, sidebar), all derived from the tasks' states.
export interface DownloadsSummary {
  downloading: number;
  queued: number;
  paused: number;
  failed: number;
  completed: number;
  // Everything not finished: downloading, queued, paused and failed.
  open: number;
  bytesPerSec: number;
  label: string;
  // The overall bar's colour, by the rows' colour rules: running while anything runs; when
  // nothing does, failed if a task failed, paused if every open task is paused, running
  // otherwise (the queue is about to start).
  tone: BarTone;
}

function barTone(downloading: number, failed: number, queued: number, paused: number): BarTone {
  if (downloading > 0) return 'accent';
  if (failed > 0) return 'danger';
  if (queued === 0 && paused > 0) return 'warning';
  return 'accent';
}

export function summarize(tasks: TaskMap): DownloadsSummary {
  return summarizeRows(rowGroups(tasks));
}

export function summarizeRows({ running, queue, stopped, finished }: RowGroups): DownloadsSummary {
  const paused = stopped.filter((task) => task.state === 'paused').length;
  const failed = stopped.length - paused;
  const downloading = running.length;
  const queued = queue.length;
  const bytesPerSec = running.reduce(
    (sum, task) => sum + (task.state === 'downloading' ? task.bytesPerSec : 0),
    0,
  );
  const label =
    downloading > 0
      ? `${downloading} downloading`
      : queued > 0
        ? `${queued} queued`
        : failed > 0
          ? `${failed} failed`
          : paused > 0
            ? 'All paused'
            : 'Idle';
  return {
    downloading,
    queued,
    paused,
    failed,
    completed: finished.length,
    open: downloading + queued + paused + failed,
    bytesPerSec,
    label,
    tone: barTone(downloading, failed, queued, paused),
  };
}

// The screen header's line: every non-zero count, and the speed while something downloads.
export function summaryText(summary: DownloadsSummary): string {
  const parts = [
    summary.downloading > 0 ? `${summary.downloading} downloading` : null,
    summary.queued > 0 ? `${summary.queued} queued` : null,
    summary.paused > 0 ? `${summary.paused} paused` : null,
    summary.failed > 0 ? `${summary.failed} failed` : null,
  ].filter((part): part is string => part !== null);
  if (parts.length === 0) return summary.label;
  if (summary.downloading > 0) parts.push(formatSpeed(summary.bytesPerSec));
  return parts.join(' · ');
}

function isHistoryEntry(value: unknown): value is HistoryEntry {
  return isRecord(value) && typeof value.id === 'number' && typeof value.finishedAt === 'number';
}

function withEntry(history: readonly HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...history.filter((earlier) => earlier.id !== entry.id)];
}

// Applies one `downloads://event` payload to the history: a history message puts its entry
// first and drops an earlier one with the same id. Anything else leaves the list as it is.
export function applyHistoryEvent(
  history: readonly HistoryEntry[],
  event: unknown,
): readonly HistoryEntry[] {
  if (!isRecord(event) || event.type !== 'history') return history;
  return isHistoryEntry(event.payload) ? withEntry(history, event.payload) : history;
}

// A `history_list` answer (newest first) with the entries that events brought while it was on
// its way (oldest first): those are newer than the listing or already in it.
export function mergeHistory(
  listed: readonly HistoryEntry[],
  arrived: readonly HistoryEntry[],
): readonly HistoryEntry[] {
  return arrived.reduce<readonly HistoryEntry[]>(withEntry, listed);
}
