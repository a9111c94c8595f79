// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  applyEvent,
  applyHistoryEvent,
  mergeListing,
  moveIndex,
  percentShown,
  progressFraction,
  replacedId,
  restartNote,
  rowAction,
  rowGroups,
  statusText,
  summarize,
  summaryText,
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
    makeView({ id: 'run', state: 'downloading', position: 3, bytesPerSec: 2048 }),
    makeView({ id: 'old', state: 'completed', position: 1, completedAt: 100 }),
    makeView({ id: 'q1', state: 'queued', position: 2 }),
    makeView({ id: 'slot', state: 'waiting', position: 6 }),
    makeView({ id: 'retry', state: 'waiting', position: 4, retry: { inSecs: 5, reason: 'r', at: NOW } }),
    makeView({ id: 'new', state: 'completed', position: 0, completedAt: 300 }),
    makeView({ id: 'bad', state: 'failed', position: 7 }),
    makeView({ id: 'held', state: 'paused', position: 1 }),
    makeView({ id: 'mid', state: 'completed', position: 9, completedAt: 200 }),
  );

  it('orders running, queue, paused/failed by position and finished rows newest first', () => {
    const groups = rowGroups(tasks);
    const ids = (views: readonly TaskView[]) => views.map((t) => t.id);
    expect(ids(groups.running)).toEqual(['run', 'retry']);
    expect(ids(groups.queue)).toEqual(['q1', 'q2', 'slot']);
    expect(ids(groups.stopped)).toEqual(['held', 'bad']);
    expect(ids(groups.finished)).toEqual(['new', 'mid', 'old']);
  });

  it('counts positions among the open tasks without the moved one', () => {
    // Open order: held q1 run retry q2 slot bad.
    expect(moveIndex(tasks, 'slot', 'q1', 'before')).toBe(1);
    expect(moveIndex(tasks, 'q1', 'q2', 'after')).toBe(4);
    expect(moveIndex(tasks, 'q1', 'slot', 'after')).toBe(5);
    expect(moveIndex(tasks, 'q1', 'q1', 'before')).toBeNull();
    expect(moveIndex(tasks, 'q1', 'old', 'before')).toBeNull();
    expect(moveIndex(tasks, 'nope', 'q1', 'before')).toBeNull();
  });

  it('counts each state once, from the states alone', () => {
    expect(summarize(tasks)).toEqual({
      downloading: 2,
      queued: 3,
      paused: 1,
      failed: 1,
      completed: 3,
      open: 7,
      bytesPerSec: 2048,
      label: '2 downloading',
      tone: 'accent',
    });
    expect(summaryText(summarize(tasks))).toBe('2 downloading · 3 queued · 1 paused · 1 failed · 2 KB/s');
  });

  it('after pausing and resuming everything with one slot, one downloads and two wait', () => {
    // Resuming turns every paused task into a waiting one; the manager starts one of them.
    const resumed = mapOf(
      makeView({ id: 'a', state: 'downloading', position: 1, bytesPerSec: 30 * 1024 }),
      makeView({ id: 'b', state: 'waiting', position: 2 }),
      makeView({ id: 'c', state: 'waiting', position: 3 }),
    );
    expect(summarize(resumed)).toMatchObject({ downloading: 1, queued: 2, open: 3 });
    expect(summaryText(summarize(resumed))).toBe('1 downloading · 2 queued · 30 KB/s');
  });

  // The overall bar follows the rows' colours: the paused colour once every open task is
  // paused, the error colour for a failure while nothing runs, the running colour otherwise.
  it.each<[string, TaskView['state'][], string, string]>([
    ['nothing at all', [], 'Idle', 'accent'],
    ['only finished rows', ['completed'], 'Idle', 'accent'],
    ['one running among paused and failed', ['downloading', 'paused', 'failed'], '1 downloading', 'accent'],
    ['all paused', ['paused', 'paused'], 'All paused', 'warning'],
    ['paused and failed, nothing running', ['paused', 'failed'], '1 failed', 'danger'],
    ['failed with the queue waiting', ['failed', 'queued'], '1 queued', 'danger'],
    ['paused with the queue waiting', ['paused', 'queued'], '1 queued', 'accent'],
  ])('%s: label and bar colour', (_, states, label, tone) => {
    const map = mapOf(...states.map((state, i) => makeView({ id: `t${i}`, state, position: i })));
    expect(summarize(map)).toMatchObject({ label, tone });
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
    [{ state: 'processing', processed: 0.456 }, 'Converting · 45%'],
    [{ state: 'processing', processed: 0.29 }, 'Converting · 29%'],
    [{ state: 'processing', processed: 0 }, 'Converting · 0%'],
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
    [{ state: 'downloading', bytesPerSec: 30 * 1024, etaSecs: 278 }, '30 KB/s · 4:38 left'],
    [{ state: 'downloading', bytesPerSec: 1.5 * 1024 * 1024, etaSecs: 3725 }, '1.5 MB/s · 1:02:05 left'],
  ])('status for %o', (fields, text) => {
    expect(statusText(makeView(fields), NOW)).toBe(text);
  });
});

describe('restartNote', () => {
  const note = 'Started again from the beginning: the server cannot resume this download.';
  it.each<[Partial<TaskView>, string | null]>([
    [{ state: 'downloading', errorCode: 'restarted', errorMessage: note }, note],
    [{ state: 'queued', errorCode: 'restarted', errorMessage: note }, note],
    [{ state: 'completed', errorCode: 'restarted', errorMessage: note }, null],
    [{ state: 'downloading', errorCode: 'http', errorMessage: 'the server answered HTTP 500' }, null],
  ])('%o', (fields, shown) => {
    expect(restartNote(makeView(fields))).toBe(shown);
  });
});

describe('percentShown', () => {
  it.each<[Partial<TaskView>, number | null]>([
    [{ state: 'downloading', downloadedBytes: 450, totalBytes: 1000 }, 0.45],
    [{ state: 'downloading', downloadedBytes: 450, totalBytes: null }, null],
    [{ state: 'downloading', downloadedBytes: 0, totalBytes: 0 }, null],
    // A finished download is whole even when the size it announced was short.
    [{ state: 'completed', downloadedBytes: 900, totalBytes: 1000 }, 1],
    [{ state: 'completed', downloadedBytes: 900, totalBytes: null }, null],
  ])('for %o', (fields, share) => {
    expect(percentShown(makeView(fields))).toBe(share);
  });
});

describe('conversion progress', () => {
  it('follows the share a processing task reports and leaves the bytes to their percentage', () => {
    const tasks = mapOf(makeView({ id: 'a', state: 'processing', downloadedBytes: 1000, totalBytes: 1000 }));
    const unknown = applyEvent(tasks, progress('a', { stage: 'processing', downloaded: 1000, total: 1000 }), NOW);
    expect(progressFraction(unknown.get('a')!)).toBe(1);
    expect(statusText(unknown.get('a')!, NOW)).toBe('Preparing / merging');

    const read = (processed: unknown) => {
      const event = progress('a', { stage: 'processing', processed, downloaded: 1000, total: 1000 });
      return applyEvent(tasks, event, NOW).get('a')!;
    };
    expect([0.25, 1.5, -1, 'half', null].map((value) => read(value).processed)).toEqual([0.25, 1, 0, null, null]);
    const quarter = read(0.25);
    expect([progressFraction(quarter), percentShown(quarter)]).toEqual([0.25, 1]);
  });

  it('forgets the share when the record leaves processing', () => {
    const processing = makeView({ id: 'a', state: 'processing', processed: 0.8 });
    const tasks = mapOf(processing);
    const same = applyEvent(tasks, { type: 'task', payload: makeTask({ id: 'a', state: 'processing' }) }, NOW);
    expect(same.get('a')?.processed).toBe(0.8);
    const done = applyEvent(tasks, { type: 'task', payload: makeTask({ id: 'a', state: 'completed' }) }, NOW);
    expect(done.get('a')?.processed).toBeNull();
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
