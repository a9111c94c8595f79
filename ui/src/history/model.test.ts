// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { makeView, type HistoryEntry, type TaskMap } from '../downloads';
import { filterHistory, groupByDay, retryPlan } from './model';

const local = (day: number, hours: number, minutes = 0) =>
  new Date(2025, 2, day, hours, minutes).getTime();

function entry(id: number, finishedAt: number, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    taskId: `t${id}`,
    url: `https://media.example/${id}`,
    title: `Clip ${id}`,
    sourceHost: 'media.example',
    formatLabel: '720p',
    totalBytes: null,
    doneBytes: 0,
    status: 'completed',
    reason: null,
    finalPath: null,
    finishedAt,
    ...fields,
  };
}

describe('history', () => {
  const now = local(12, 9); // Wednesday 12 March 2025, 09:00
  const entries = [
    entry(5, local(12, 8, 30)),
    entry(4, local(12, 0, 5), { status: 'failed' }),
    entry(3, local(11, 23, 55), { status: 'canceled' }),
    entry(2, local(11, 7)),
    entry(1, local(8, 12), { status: 'failed' }),
  ];

  it('groups by local day, newest first, and filters by status', () => {
    expect(
      groupByDay(entries, now).map((group) => [group.label, group.entries.map((e) => e.id)]),
    ).toEqual([
      ['Today', [5, 4]],
      ['Yesterday', [3, 2]],
      ['Saturday, 8 March', [1]],
    ]);
    expect(filterHistory(entries, 'failed').map((e) => e.id)).toEqual([4, 1]);
    expect(filterHistory(entries, 'completed').map((e) => e.id)).toEqual([5, 2]);
    expect(filterHistory(entries, 'all')).toHaveLength(5);
  });

  it('retries a task that still exists in state failed, else analyses the link again', () => {
    const failed = entry(1, now, { status: 'failed', taskId: 'a', url: 'https://media.example/a' });
    const tasks = (state: 'failed' | 'queued' | null): TaskMap =>
      new Map(state ? [['a', makeView({ id: 'a', state })]] : []);
    expect(retryPlan(failed, tasks('failed'))).toEqual({ kind: 'retry', taskId: 'a' });
    expect(retryPlan(failed, tasks('queued'))).toEqual({
      kind: 'analyze',
      url: 'https://media.example/a',
    });
    expect(retryPlan(failed, tasks(null))).toEqual({
      kind: 'analyze',
      url: 'https://media.example/a',
    });
  });
});
