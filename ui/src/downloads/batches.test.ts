// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { batchActions, batchCountsText, splitBatches } from './batches';
import { rowGroups } from './model';
import { makeView } from './task-fixture';
import type { TaskView } from './types';

function rowsOf(...views: TaskView[]) {
  return rowGroups(new Map(views.map((view) => [view.id, view])));
}

const LIST = { batchId: 'b1', batchName: 'Road trip' };

describe('batch groups', () => {
  it('takes batch tasks out of the sections, one group per batch, and sums their bytes', () => {
    const { batches, rest } = splitBatches(
      rowsOf(
        makeView({ id: 'a', ...LIST, state: 'downloading', position: 1, totalBytes: 1000, downloadedBytes: 250 }),
        // A size not known yet counts towards nothing.
        makeView({ id: 'b', ...LIST, state: 'queued', position: 2, totalBytes: null, downloadedBytes: 0 }),
        makeView({ id: 'c', ...LIST, state: 'completed', position: 3, totalBytes: 3000, downloadedBytes: 2900 }),
        makeView({ id: 'd', ...LIST, state: 'paused', position: 4, totalBytes: 1000, downloadedBytes: 5000 }),
        makeView({ id: 'e', ...LIST, state: 'failed', position: 5, totalBytes: null }),
        makeView({ id: 'f', batchId: 'b2', batchName: '  ', state: 'queued', position: 6 }),
        makeView({ id: 'solo', batchId: null, state: 'queued', position: 7 }),
        makeView({ id: 'plain', state: 'downloading', position: 8 }),
      ),
    );
    expect(rest.queue.map((task) => task.id)).toEqual(['solo']);
    expect(rest.running.map((task) => task.id)).toEqual(['plain']);
    expect(rest.stopped).toEqual([]);
    expect(rest.finished).toEqual([]);

    const [trip, other] = batches;
    expect(batches).toHaveLength(2);
    expect(trip?.name).toBe('Road trip');
    expect(trip?.tasks.map((task) => task.id)).toEqual(['a', 'b', 'd', 'e', 'c']);
    expect(trip?.counts).toEqual({ total: 5, completed: 1, running: 1, queued: 1, paused: 1, failed: 1 });
    // 250 + 3000 (finished counts in full) + 1000 (never more than its size) of 5000 known.
    expect(trip?.doneBytes).toBe(4250);
    expect(trip?.knownBytes).toBe(5000);
    expect(trip?.share).toBeCloseTo(0.85);
    // A batch without a name still has a row to click.
    expect(other?.name).toBe('Batch');
  });

  it('has no share while no task of the batch knows its size', () => {
    const [group] = splitBatches(rowsOf(makeView({ id: 'a', ...LIST, totalBytes: null }))).batches;
    expect(group?.share).toBeNull();
  });

  it.each([
    {
      counts: { total: 12, completed: 3, running: 2, queued: 5, paused: 1, failed: 1 },
      text: '3 of 12 done · 2 downloading · 5 queued · 1 paused · 1 failed',
      actions: { pause: true, resume: true, cancel: true },
    },
    {
      counts: { total: 4, completed: 2, running: 0, queued: 0, paused: 2, failed: 0 },
      text: '2 of 4 done · 2 paused',
      actions: { pause: false, resume: true, cancel: true },
    },
    {
      counts: { total: 2, completed: 2, running: 0, queued: 0, paused: 0, failed: 0 },
      text: '2 of 2 done',
      actions: { pause: false, resume: false, cancel: false },
    },
  ])('words $text and offers its buttons', ({ counts, text, actions }) => {
    expect(batchCountsText(counts)).toBe(text);
    expect(batchActions(counts)).toEqual(actions);
  });
});
