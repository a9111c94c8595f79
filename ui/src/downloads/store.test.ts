// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { DOWNLOADS_EVENT, NOT_IN_LIBRARY, createDownloadsStore } from './store';
import { makeTask } from './task-fixture';
import type { HistoryEntry, Task } from './types';


class DownloadsBridge extends FakeBridge {
  emit(payload: unknown) {
    this.send(DOWNLOADS_EVENT, payload);
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function entry(id: number, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    taskId: `t${id}`,
    url: 'https://media.example/clip.mp4',
    title: `Clip ${id}`,
    sourceHost: 'media.example',
    formatLabel: '1080p',
    totalBytes: 1000,
    doneBytes: 1000,
    status: 'completed',
    reason: null,
    finalPath: `/home/ana/Videos/Clip ${id}.mp4`,
    finishedAt: 1_700_000_000_000 + id,
    ...fields,
  };
}

const ids = (entries: readonly HistoryEntry[]) => entries.map((e) => e.id);

async function started(listed: Task[], history: HistoryEntry[] = []) {
  const bridge = new DownloadsBridge();
  const errors: string[] = [];
  const store = createDownloadsStore(
    bridge,
    (message) => errors.push(message),
    () => 42,
  );
  const starting = store.start();
  await settle();
  bridge.take('downloads_list').resolve(listed);
  bridge.take('history_list').resolve(history);
  bridge.take('settings_get').resolve({ downloadDir: '/d', limits: { maxDownloads: 3 } });
  await starting;
  return { bridge, store, errors };
}

describe('downloads store', () => {
  it('subscribes before it lists, once, and fills the lists and the limit', async () => {
    const { bridge, store } = await started([
      makeTask({ id: 'run', state: 'downloading', position: 1 }),
      makeTask({ id: 'q', state: 'queued', position: 2 }),
    ]);
    await store.start();
    expect(bridge.log).toEqual([
      `listen ${DOWNLOADS_EVENT}`,
      'downloads_list',
      'history_list',
      'settings_get',
    ]);
    expect(store.ready.value).toBe(true);
    expect(store.maxDownloads.value).toBe(3);
    expect(store.rows.value.running.map((task) => task.id)).toEqual(['run']);
    expect(store.rows.value.queue.map((task) => task.id)).toEqual(['q']);

    bridge.emit({ type: 'task', payload: makeTask({ id: 'q', state: 'waiting', position: 2 }) });
    bridge.emit({
      type: 'retrying',
      payload: { id: 'q', retry: 1, inSecs: 4, reason: 'network error: reset' },
    });
    expect(store.rows.value.running.map((task) => task.id)).toEqual(['run', 'q']);
    expect(store.rows.value.running[1]?.retry).toEqual({ inSecs: 4, reason: 'network error: reset', at: 42 });
    expect(store.summary.value.label).toBe('2 downloading');
  });

  it('keeps what events said while the listing was on its way', async () => {
    const bridge = new DownloadsBridge();
    const store = createDownloadsStore(bridge, () => {});
    const starting = store.start();
    await settle();
    bridge.emit({ type: 'task', payload: makeTask({ id: 'a', state: 'canceled', updatedAt: 9 }) });
    bridge.emit({ type: 'task', payload: makeTask({ id: 'b', state: 'paused', updatedAt: 9 }) });
    bridge
      .take('downloads_list')
      .resolve([
        makeTask({ id: 'a', state: 'downloading', updatedAt: 5 }),
        makeTask({ id: 'b', state: 'downloading', updatedAt: 5 }),
      ]);
    bridge.take('history_list').resolve([]);
    bridge.take('settings_get').reject(BridgeError.refusal('settings_get', 500, 'boom'));
    await starting;
    expect([...store.tasks.value.values()].map((task) => [task.id, task.state])).toEqual([['b', 'paused']]);
    expect(store.maxDownloads.value).toBeNull();
  });

  it('reads the list again on a resync and drops an answer a newer load overtook', async () => {
    const { bridge, store } = await started([makeTask({ id: 'a' })]);
    bridge.resync?.();
    bridge.resync?.();
    const older = bridge.take('downloads_list');
    const newer = bridge.take('downloads_list');
    newer.resolve([makeTask({ id: 'b' })]);
    await settle();
    older.resolve([makeTask({ id: 'stale' })]);
    await settle();
    expect([...store.tasks.value.keys()]).toEqual(['b']);
  });

  it('reports a failed command with its message and answers false', async () => {
    const { bridge, store, errors } = await started([makeTask({ id: 'a', state: 'completed' })]);
    const running = store.run('downloads_reveal', { id: 'a' });
    const call = bridge.take('downloads_reveal');
    expect(call.args).toEqual({ id: 'a' });
    call.reject(
      BridgeError.fromCommandError('downloads_reveal', {
        code: 'file_missing',
        message: 'The file is no longer on disk.',
      }),
    );
    await expect(running).resolves.toBe(false);
    expect(errors).toEqual(['The file is no longer on disk.']);

    const cancel = store.cancel('a');
    bridge.take('downloads_cancel').resolve(null);
    await expect(cancel).resolves.toBe(true);
  });

  it('moves with the index among the open tasks, then lists again', async () => {
    const { bridge, store } = await started([
      makeTask({ id: 'run', state: 'downloading', position: 1 }),
      makeTask({ id: 'q1', position: 2 }),
      makeTask({ id: 'q2', position: 3 }),
    ]);
    const moving = store.move('q2', 'q1', 'before');
    const move = bridge.take('downloads_move');
    expect(move.args).toEqual({ id: 'q2', index: 1 });
    move.resolve(null);
    await settle();
    bridge
      .take('downloads_list')
      .resolve([
        makeTask({ id: 'run', state: 'downloading', position: 1 }),
        makeTask({ id: 'q2', position: 2 }),
        makeTask({ id: 'q1', position: 3 }),
      ]);
    await moving;
    expect(store.rows.value.queue.map((task) => task.id)).toEqual(['q2', 'q1']);
  });

  it('clears completed rows only when the command succeeds', async () => {
    const { bridge, store, errors } = await started([makeTask({ id: 'run', state: 'downloading' })]);
    bridge.emit({ type: 'task', payload: makeTask({ id: 'done', state: 'completed', completedAt: 5 }) });
    expect(store.summary.value.completed).toBe(1);

    const failing = store.clearCompleted();
    const locked = { code: 'storage', message: 'locked' };
    bridge
      .take('downloads_clear_completed')
      .reject(BridgeError.fromCommandError('downloads_clear_completed', locked));
    await expect(failing).resolves.toBe(false);
    expect(errors).toEqual(['locked']);
    expect([...store.tasks.value.keys()]).toEqual(['run', 'done']);

    const clearing = store.clearCompleted();
    bridge.take('downloads_clear_completed').resolve({ removed: 1 });
    await expect(clearing).resolves.toBe(true);
    expect([...store.tasks.value.keys()]).toEqual(['run']);
    expect(store.summary.value).toMatchObject({ completed: 0, downloading: 1 });
  });

  it('finds the library item of a finished download, and says why when there is none', async () => {
    const { bridge, store, errors } = await started([]);
    const item = { id: 7, title: 'Clip' };
    const found = store.libraryItem('done');
    const call = bridge.take('library_by_task');
    expect(call.args).toEqual({ taskId: 'done' });
    call.resolve(item);
    await expect(found).resolves.toBe(item);
    expect(errors).toEqual([]);

    const gone = store.libraryItem('done');
    bridge.take('library_by_task').resolve(null);
    await expect(gone).resolves.toBeNull();
    const failing = store.libraryItem('done');
    bridge
      .take('library_by_task')
      .reject(BridgeError.fromCommandError('library_by_task', { code: 'storage', message: 'locked' }));
    await expect(failing).resolves.toBeNull();
    expect(errors).toEqual([NOT_IN_LIBRARY, 'locked']);
  });

  it('lists the history at start and keeps entries announced while the listing was on its way', async () => {
    const bridge = new DownloadsBridge();
    const store = createDownloadsStore(bridge, () => {});
    const starting = store.start();
    await settle();
    const list = bridge.take('history_list');
    expect(list.args).toEqual({ limit: 200 });
    bridge.emit({ type: 'history', payload: entry(3) });
    bridge.emit({ type: 'history', payload: entry(4, { status: 'failed', finalPath: null }) });
    list.resolve([entry(3), entry(2), entry(1)]);
    bridge.take('downloads_list').resolve([]);
    bridge.take('settings_get').resolve({});
    await starting;
    expect(ids(store.history.value)).toEqual([4, 3, 2, 1]);
    expect(store.historyReady.value).toBe(true);

    // Later entries go first; one announced again replaces its earlier copy.
    bridge.emit({ type: 'history', payload: entry(2, { title: 'Again' }) });
    expect(ids(store.history.value)).toEqual([2, 4, 3, 1]);
    expect(store.history.value[0]?.title).toBe('Again');
    // Task messages leave the history alone.
    const before = store.history.value;
    bridge.emit({ type: 'task', payload: makeTask({ id: 't9', state: 'completed' }) });
    expect(store.history.value).toBe(before);
  });

  it('clears the history only when the command succeeds', async () => {
    const { bridge, store, errors } = await started([], [entry(2), entry(1)]);
    const failing = store.clearHistory();
    const locked = BridgeError.fromCommandError('history_clear', { code: 'storage', message: 'locked' });
    bridge.take('history_clear').reject(locked);
    await expect(failing).resolves.toBe(false);
    expect(ids(store.history.value)).toEqual([2, 1]);
    expect(errors).toEqual(['locked']);

    // A listing that was asked for before the clearing does not bring the entries back.
    bridge.resync?.();
    const stale = bridge.take('history_list');
    const clearing = store.clearHistory();
    bridge.take('history_clear').resolve(2);
    await expect(clearing).resolves.toBe(true);
    stale.resolve([entry(2), entry(1)]);
    await settle();
    expect(store.history.value).toEqual([]);
    bridge.emit({ type: 'history', payload: entry(5) });
    expect(ids(store.history.value)).toEqual([5]);
  });
});
