import { describe, expect, it } from 'vitest';
import { makeView, type TaskMap, type TaskView } from '../downloads';
import { buttonLabel, buttonLook, latestCompletion, NO_SAVED, observeCompletion, SAVED_MS } from './button';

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
    expect(buttonLook(map, ['a', 'b', 'c', 'done'], NO_SAVED, 0)).toEqual({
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
    expect(buttonLook(tasks(makeView({ id: 'a', ...fields })), ['a'], NO_SAVED, 0)).toMatchObject({
      kind: 'progress',
      percent,
    });
  });

  it('says "Saved" for four seconds after a newer completion is seen', () => {
    const done = (completedAt: number) => makeView({ id: 'a', state: 'completed', completedAt });
    const paused = makeView({ id: 'b', state: 'paused' });
    const ids = ['a', 'b'];
    // Nothing completed yet.
    const start = observeCompletion(NO_SAVED, latestCompletion(tasks(paused), ids), 1000);
    expect(buttonLook(tasks(paused), ids, start, 1000)).toEqual({ kind: 'download' });

    const saved = observeCompletion(start, latestCompletion(tasks(done(50), paused), ids), 2000);
    expect(buttonLook(tasks(done(50), paused), ids, saved, 2000 + SAVED_MS - 1)).toEqual({ kind: 'saved' });
    expect(buttonLook(tasks(done(50), paused), ids, saved, 2000 + SAVED_MS)).toEqual({ kind: 'download' });
    // The same completion seen again does not start the time over.
    expect(observeCompletion(saved, 50, 9000)).toBe(saved);
    // A later one does.
    expect(observeCompletion(saved, 60, 9000).until).toBe(9000 + SAVED_MS);
    // Forgotten tasks end it.
    expect(observeCompletion(saved, null, 2500)).toEqual(NO_SAVED);
  });

  it('shows progress rather than "Saved" while another started task still works', () => {
    const map = tasks(
      makeView({ id: 'a', state: 'completed', completedAt: 50 }),
      makeView({ id: 'b', state: 'downloading', downloadedBytes: 1, totalBytes: 4 }),
    );
    const clock = observeCompletion(NO_SAVED, latestCompletion(map, ['a', 'b']), 0);
    expect(buttonLook(map, ['a', 'b'], clock, 1)).toMatchObject({ kind: 'progress', percent: 25 });
  });

  it('counts the entries on the button when there are several', () => {
    expect([buttonLabel(1), buttonLabel(3)]).toEqual(['Download', 'Download · 3']);
  });
});
