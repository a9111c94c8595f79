// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { makeView, type TaskMap, type TaskView } from '../downloads';
import { buttonLabel, buttonLook, dismissSaved, latestCompletion, NO_SAVED, observeCompletion } from './button';

const MB = 1024 * 1024;

function tasks(...views: TaskView[]): TaskMap {
  return new Map(views.map((view) => [view.id, view]));
}

describe('button look', () => {
  it('sums the progress and speed of the started tasks that are still working', () => {
    const map = tasks(
      makeView({ id: 'a', state: 'downloading', downloadedBytes: 30 * MB, totalBytes: 100 * MB, bytesPerSec: 1.5 * MB }),
      makeView({ id: 'b', state: 'queued', downloadedBytes: 0, totalBytes: 100 * MB }),
      makeView({ id: 'c', state: 'downloading', downloadedBytes: 5 * MB, totalBytes: null, bytesPerSec: 1 * MB }),
      makeView({ id: 'done', state: 'completed', downloadedBytes: 100 * MB, totalBytes: 100 * MB, completedAt: 5 }),
      // Not started here: counts for nothing.
      makeView({ id: 'other', state: 'downloading', downloadedBytes: 0, totalBytes: 900 * MB, bytesPerSec: 9 * MB }),
    );
    expect(buttonLook(map, ['a', 'b', 'c', 'done'], NO_SAVED)).toEqual({
      kind: 'progress',
      percent: 15,
      speed: '2.5 MB/s',
    });
  });

  it.each<[string, Partial<TaskView>, number]>([
    ['no total known', { state: 'analyzing', downloadedBytes: 0, totalBytes: null }, 0],
    ['more than the total reported', { state: 'processing', downloadedBytes: 120, totalBytes: 100 }, 100],
    ['a total of zero', { state: 'waiting', downloadedBytes: 10, totalBytes: 0 }, 0],
  ])('reads %s as %i percent', (_name, fields, percent) => {
    expect(buttonLook(tasks(makeView({ id: 'a', ...fields })), ['a'], NO_SAVED)).toMatchObject({
      kind: 'progress',
      percent,
    });
  });

  it('says "Saved" from a newer completion until it is dismissed, however long that takes', () => {
    const done = (id: string, completedAt: number) => makeView({ id, state: 'completed', completedAt });
    const paused = makeView({ id: 'b', state: 'paused' });
    const ids = ['a', 'b', 'c'];
    // Nothing completed yet.
    const start = observeCompletion(NO_SAVED, latestCompletion(tasks(paused), ids));
    expect(buttonLook(tasks(paused), ids, start)).toEqual({ kind: 'download' });

    const one = tasks(done('a', 50), paused);
    const saved = observeCompletion(start, latestCompletion(one, ids));
    expect(saved.latest).toEqual({ taskId: 'a', at: 50 });
    expect(buttonLook(one, ids, saved)).toEqual({ kind: 'saved' });
    // The same completion seen again changes nothing.
    expect(observeCompletion(saved, latestCompletion(one, ids))).toBe(saved);

    const dismissed = dismissSaved(saved);
    expect(buttonLook(one, ids, dismissed)).toEqual({ kind: 'download' });
    expect(observeCompletion(dismissed, latestCompletion(one, ids))).toBe(dismissed);
    // A later completion shows it again, for the task that completed last.
    const two = tasks(done('a', 50), done('c', 80), paused);
    const again = observeCompletion(dismissed, latestCompletion(two, ids));
    expect(again).toEqual({ latest: { taskId: 'c', at: 80 }, dismissed: false });
    expect(buttonLook(two, ids, again)).toEqual({ kind: 'saved' });
    // Forgotten tasks (the page changed) end it.
    expect(observeCompletion(again, latestCompletion(two, []))).toEqual(NO_SAVED);
    expect(dismissSaved(NO_SAVED)).toBe(NO_SAVED);
  });

  it('shows progress rather than "Saved" while another started task still works', () => {
    const map = tasks(
      makeView({ id: 'a', state: 'completed', completedAt: 50 }),
      makeView({ id: 'b', state: 'downloading', downloadedBytes: 1, totalBytes: 4 }),
    );
    const mark = observeCompletion(NO_SAVED, latestCompletion(map, ['a', 'b']));
    expect(buttonLook(map, ['a', 'b'], mark)).toMatchObject({ kind: 'progress', percent: 25 });
  });

  it('counts the entries on the button when there are several', () => {
    expect([buttonLabel(1), buttonLabel(3)]).toEqual(['Download', 'Download · 3']);
  });
});
