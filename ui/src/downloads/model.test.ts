import { describe, expect, it } from 'vitest';
import {
  activeTasks,
  applyEvent,
  applyHistoryEvent,
  mergeListing,
  moveIndex,
  queuedTasks,
  replacedId,
  rowAction,
  statusText,
  summarize,
} from './model';
import { makeTask, makeView } from './task-fixture';
import type { TaskMap, TaskView } from './types';

const NOW = 1_800_000_000_000;

function mapOf(...views: TaskView[]): TaskMap {
  return new Map(views.map((view) => [view.id, view]));
}

function progress(id: string, fields: Record<string, unknown> = {}) {
  return {
    type: 'progress',
    payload: {
      id,
      downloaded: 500,
      total: 2000,
      bytesPerSec: 250,
      supportsResume: false,
      stage: 'downloading',
      etaSecs: 6,
      ...fields,
    },
  };
}

describe('applyEvent', () => {
  it('progress patches the bytes, speed and time left, keeps a known total and clears a retry', () => {
    const tasks = mapOf(
      makeView({ id: 'a', state: 'downloading', totalBytes: 3000, retry: { inSecs: 4, reason: 'x', at: 1 } }),
    );
    const patched = applyEvent(tasks, progress('a'), NOW).get('a');
    expect(patched).toMatchObject({
      downloadedBytes: 500,
      totalBytes: 2000,
      bytesPerSec: 250,
      etaSecs: 6,
      supportsResume: false,
      retry: null,
    });
    const unknownTotal = applyEvent(
      tasks,
      progress('a', { total: null, bytesPerSec: null, etaSecs: null }),
      NOW,
    );
    expect(unknownTotal.get('a')).toMatchObject({ totalBytes: 3000, bytesPerSec: 0, etaSecs: null });
  });

  it('leaves the map untouched for unknown ids, history entries and malformed messages', () => {
    const tasks = mapOf(makeView({ id: 'a' }));
    for (const event of [
      progress('zzz'),
      { type: 'retrying', payload: { id: 'zzz', retry: 1, inSecs: 2, reason: 'r' } },
      { type: 'removed', payload: { id: 'zzz' } },
      { type: 'history', payload: { id: 7, taskId: 'a', status: 'completed' } },
      { type: 'task', payload: null },
      { type: 'mystery', payload: { id: 'a' } },
      'task',
      null,
    ]) {
      expect(applyEvent(tasks, event, NOW)).toBe(tasks);
    }
  });

  it('task inserts and replaces; a canceled task and removed drop the row for good', () => {
    let tasks: TaskMap = new Map();
    tasks = applyEvent(tasks, { type: 'task', payload: makeTask({ id: 'a', title: 'First' }) }, NOW);
    tasks = applyEvent(tasks, { type: 'task', payload: makeTask({ id: 'b' }) }, NOW);
    tasks = applyEvent(tasks, { type: 'task', payload: makeTask({ id: 'a', title: 'Renamed' }) }, NOW);
    expect(tasks.get('a')?.title).toBe('Renamed');

    tasks = applyEvent(tasks, { type: 'task', payload: makeTask({ id: 'a', state: 'canceled' }) }, NOW);
    tasks = applyEvent(tasks, { type: 'removed', payload: { id: 'b' } }, NOW);
    expect([...tasks.keys()]).toEqual([]);
    expect(applyEvent(tasks, progress('a'), NOW)).toBe(tasks);
  });

  it('a replacing record never lowers the bytes within one state and drops stale live fields', () => {
    const live = makeView({
      id: 'a',
      state: 'downloading',
      downloadedBytes: 900,
      bytesPerSec: 300,
      etaSecs: 2,
    });
    const tasks = mapOf(live);
    const sameState = applyEvent(
      tasks,
      { type: 'task', payload: makeTask({ id: 'a', state: 'downloading', downloadedBytes: 400 }) },
      NOW,
    );
    expect(sameState.get('a')).toMatchObject({ downloadedBytes: 900, bytesPerSec: 300, etaSecs: 2 });

    const paused = applyEvent(
      tasks,
      { type: 'task', payload: makeTask({ id: 'a', state: 'paused', downloadedBytes: 400 }) },
      NOW,
    );
    expect(paused.get('a')).toMatchObject({ downloadedBytes: 400, bytesPerSec: 0, etaSecs: null });
  });

  it('retrying stores the countdown, which survives only while the task waits', () => {
    const tasks = mapOf(makeView({ id: 'a', state: 'waiting' }));
    const retrying = applyEvent(
      tasks,
      { type: 'retrying', payload: { id: 'a', retry: 2, inSecs: 8, reason: 'network error: reset' } },
      NOW,
    );
    expect(retrying.get('a')?.retry).toEqual({ inSecs: 8, reason: 'network error: reset', at: NOW });

    const stillWaiting = applyEvent(
      retrying,
      { type: 'task', payload: makeTask({ id: 'a', state: 'waiting', attempts: 2 }) },
      NOW,
    );
    expect(stillWaiting.get('a')?.retry).not.toBeNull();
    const resumed = applyEvent(
      retrying,
      { type: 'task', payload: makeTask({ id: 'a', state: 'downloading' }) },
      NOW,
    );
    expect(resumed.get('a')?.retry).toBeNull();
  });

  it('names the row an event replaces or removes', () => {
    expect(replacedId({ type: 'task', payload: makeTask({ id: 'a' }) })).toBe('a');
    expect(replacedId({ type: 'removed', payload: { id: 'b' } })).toBe('b');
    expect(replacedId(progress('a'))).toBeNull();
    expect(replacedId({ type: 'history', payload: { id: 3 } })).toBeNull();
  });
});

describe('mergeListing', () => {
  it('takes the listing for rows no event touched and drops rows it no longer has', () => {
    const tasks = mapOf(
      makeView({ id: 'gone', state: 'paused' }),
      makeView({ id: 'done', state: 'completed' }),
      makeView({ id: 'a', state: 'downloading', downloadedBytes: 700, bytesPerSec: 90, position: 1 }),
    );
    const merged = mergeListing(
      tasks,
      [
        makeTask({ id: 'a', state: 'downloading', downloadedBytes: 300, position: 4 }),
        makeTask({ id: 'new' }),
      ],
      new Set(),
    );
    expect([...merged.keys()].sort()).toEqual(['a', 'done', 'new']);
    // Positions come from the listing (a move sends no event); live bytes are not lowered.
    expect(merged.get('a')).toMatchObject({ position: 4, downloadedBytes: 700, bytesPerSec: 90 });
  });

  it('keeps what events said about rows they touched while the listing was on its way', () => {
    const tasks = mapOf(
      makeView({ id: 'paused-by-event', state: 'paused', updatedAt: 20 }),
      makeView({ id: 'created-by-event', updatedAt: 20 }),
      makeView({ id: 'older-event', state: 'waiting', updatedAt: 10 }),
    );
    const merged = mergeListing(
      tasks,
      [
        makeTask({ id: 'paused-by-event', state: 'downloading', updatedAt: 15 }),
        makeTask({ id: 'removed-by-event', updatedAt: 15 }),
        makeTask({ id: 'older-event', state: 'downloading', updatedAt: 15 }),
      ],
      new Set(['paused-by-event', 'created-by-event', 'removed-by-event', 'older-event']),
    );
    expect([...merged.keys()].sort()).toEqual(['created-by-event', 'older-event', 'paused-by-event']);
    expect(merged.get('paused-by-event')?.state).toBe('paused');
    expect(merged.get('older-event')?.state).toBe('downloading');
  });
});

describe('lists, moves and summary', () => {
  const tasks = mapOf(
    makeView({ id: 'q2', state: 'queued', position: 5 }),
    makeView({ id: 'run', state: 'downloading', position: 3, bytesPerSec: 100 }),
    makeView({ id: 'q1', state: 'queued', position: 2 }),
    makeView({ id: 'slot', state: 'waiting', position: 6 }),
    makeView({ id: 'retry', state: 'waiting', position: 4, retry: { inSecs: 5, reason: 'r', at: NOW } }),
    makeView({ id: 'done', state: 'completed', position: 1 }),
    makeView({ id: 'bad', state: 'failed', position: 7 }),
  );

  it('splits the queue from the active rows, both in position order', () => {
    expect(queuedTasks(tasks).map((t) => t.id)).toEqual(['q1', 'q2', 'slot']);
    expect(activeTasks(tasks).map((t) => t.id)).toEqual(['done', 'run', 'retry', 'bad']);
  });

  it('counts positions among the open tasks without the moved one', () => {
    // Open order: q1 run retry q2 slot bad.
    expect(moveIndex(tasks, 'slot', 'q1', 'before')).toBe(0);
    expect(moveIndex(tasks, 'q1', 'q2', 'after')).toBe(3);
    expect(moveIndex(tasks, 'slot', 'q2', 'before')).toBe(3);
    expect(moveIndex(tasks, 'q1', 'slot', 'after')).toBe(4);
    expect(moveIndex(tasks, 'q1', 'q1', 'before')).toBeNull();
    expect(moveIndex(tasks, 'q1', 'done', 'before')).toBeNull();
    expect(moveIndex(tasks, 'nope', 'q1', 'before')).toBeNull();
  });

  it('summarizes running tasks, speed and the state label', () => {
    expect(summarize(tasks)).toMatchObject({ running: 3, open: 6, bytesPerSec: 100, label: '3 downloading' });
    expect(summarize(mapOf(makeView({ state: 'paused' }))).label).toBe('All paused');
    expect(summarize(mapOf(makeView({ state: 'completed' }))).label).toBe('Idle');
    expect(summarize(new Map()).label).toBe('Idle');
  });
});

describe('row texts', () => {
  it.each<[Partial<TaskView>, string, string, boolean]>([
    [{ state: 'completed' }, 'Show in folder', 'downloads_reveal', false],
    [{ state: 'failed' }, 'Retry', 'downloads_retry', false],
    [{ state: 'paused', supportsResume: true }, 'Resume', 'downloads_resume', false],
    [{ state: 'paused', supportsResume: false }, 'Restart from the beginning', 'downloads_resume', false],
    [{ state: 'downloading' }, 'Pause', 'downloads_pause', false],
    [{ state: 'waiting' }, 'Pause', 'downloads_pause', false],
    [{ state: 'processing' }, 'Pause', 'downloads_pause', true],
  ])('action for %o', (fields, label, command, disabled) => {
    expect(rowAction(makeView(fields))).toEqual({ label, command, disabled });
  });

  it.each<[Partial<TaskView>, string]>([
    [{ state: 'completed' }, 'Completed'],
    [{ state: 'paused', supportsResume: true, downloadedBytes: 10 }, 'Paused'],
    [{ state: 'paused', supportsResume: false, downloadedBytes: 0 }, 'Paused'],
    [{ state: 'paused', supportsResume: false, downloadedBytes: 10 }, 'Paused · will restart'],
    [{ state: 'failed', errorCode: 'disk_full' }, 'Failed · disk full'],
    [{ state: 'failed', errorCode: 'insufficient_space' }, 'Failed · disk full'],
    [{ state: 'failed', errorCode: 'http' }, 'Failed'],
    [{ state: 'processing' }, 'Preparing / merging'],
    [
      { state: 'waiting', retry: { inSecs: 8, reason: 'r', at: NOW - 2500 } },
      'Connection lost · retrying in 6 s',
    ],
    [
      { state: 'waiting', retry: { inSecs: 3, reason: 'r', at: NOW - 9000 } },
      'Connection lost · retrying in 0 s',
    ],
    [{ state: 'waiting' }, 'Waiting for a free slot'],
    [{ state: 'queued' }, 'Waiting for a free slot'],
    [{ state: 'analyzing' }, 'Reading available formats…'],
    [{ state: 'downloading', bytesPerSec: 0 }, 'Starting…'],
    [{ state: 'downloading', bytesPerSec: 3 * 1024 * 1024, etaSecs: null }, '3.0 MB/s'],
    [{ state: 'downloading', bytesPerSec: 1.5 * 1024 * 1024, etaSecs: 3725 }, '1.5 MB/s · 1:02:05 left'],
  ])('status for %o', (fields, text) => {
    expect(statusText(makeView(fields), NOW)).toBe(text);
  });
});

describe('applyHistoryEvent', () => {
  it('keeps the same list for other messages and malformed entries', () => {
    const history = [{ id: 1, finishedAt: 5 }] as unknown as Parameters<typeof applyHistoryEvent>[0];
    for (const event of [
      progress('a'),
      { type: 'history', payload: { id: '1', finishedAt: 5 } },
      { type: 'history', payload: { id: 2 } },
      { type: 'history', payload: null },
      null,
    ]) {
      expect(applyHistoryEvent(history, event)).toBe(history);
    }
  });
});
