// SPDX-License-Identifier: GPL-3.0-or-later
import { useState } from 'preact/hooks';
import type { MediaItem } from '../library/types';
import { ConfirmDialog, type ConfirmRequest } from '../shared/ConfirmDialog';
import { useNow } from '../shared/useNow';
import { formatBytes, formatSpeed } from '../shared/format';
import { splitBatches, type BatchGroup } from './batches';
import { BatchRow } from './BatchRow';
import { summaryText } from './model';
import { QueueList } from './QueueList';
import type { DownloadsStore } from './store';
import { TaskRow } from './TaskRow';
import type { TaskView } from './types';
import './downloads.css';

interface DownloadsScreenProps {
  store: DownloadsStore;
  // The current download limit; it changes with the settings. Without it the screen uses the
  // limit the store read when it started.
  maxDownloads?: number;
  // The speed cap in KiB/s; 0 or nothing is none.
  speedLimit?: number;
  // Opens a library item in the Player; finished rows offer "Play" when it is given.
  onPlay?: (item: MediaItem) => void;
}

export function DownloadsScreen({ store, maxDownloads, speedLimit, onPlay }: DownloadsScreenProps) {
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  // Tasks added together are shown under their batch's row, not in the sections.
  const { batches, rest } = splitBatches(store.rows.value);
  const { running, queue, stopped, finished } = rest;
  const summary = store.summary.value;
  const max = maxDownloads ?? store.maxDownloads.value;
  const now = useNow(store.rows.value.running.some((task) => task.retry !== null));
  const empty =
    batches.length + running.length + queue.length + stopped.length + finished.length === 0;

  const askCancel = (task: TaskView) =>
    setConfirm({
      title: 'Cancel this download?',
      body: `“${task.title}” will stop and the partial file (${formatBytes(task.downloadedBytes)}) will be deleted.`,
      confirm: 'Cancel download',
      dismiss: 'Keep',
      onConfirm: () => void store.cancel(task.id),
    });

  const askCancelBatch = (group: BatchGroup) =>
    setConfirm({
      title: 'Cancel these downloads?',
      body:
        `The ${group.counts.total - group.counts.completed} unfinished downloads of “${group.name}” ` +
        'will stop and their partial files will be deleted. Finished files stay.',
      confirm: 'Cancel downloads',
      dismiss: 'Keep',
      onConfirm: () => void store.cancelBatch(group.id),
    });

  const play = onPlay
    ? async (task: TaskView) => {
        const item = await store.libraryItem(task.id);
        if (item) onPlay(item);
      }
    : undefined;

  const taskRows = (tasks: readonly TaskView[]) =>
    tasks.map((task) => (
      <TaskRow
        key={task.id}
        task={task}
        now={now}
        onAction={(command, id) => void store.run(command, { id })}
        onCancel={askCancel}
        onPlay={play && ((finishedTask) => void play(finishedTask))}
      />
    ));

  const rowsOf = (tasks: readonly TaskView[], label: string) => (
    <ul class="task-list" aria-label={label}>
      {taskRows(tasks)}
    </ul>
  );

  return (
    <section class="screen downloads" aria-labelledby="downloads-title">
      <header class="screen-header">
        <div>
          <h1 id="downloads-title">Downloads</h1>
          <p class="screen-subtitle">
            {summaryText(summary)}
            {max !== null && ` · up to ${max} at once`}
            {speedLimit ? ` · limited to ${formatSpeed(speedLimit * 1024)}` : ''}
          </p>
        </div>
        <div class="header-actions">
          <button type="button" onClick={() => void store.pauseAll()}>
            Pause all
          </button>
          <button type="button" onClick={() => void store.resumeAll()}>
            Resume all
          </button>
          <button
            type="button"
            disabled={summary.completed === 0}
            onClick={() => void store.clearCompleted()}
          >
            Clear completed
          </button>
        </div>
      </header>

      {store.ready.value && empty && <p class="empty">Nothing downloading. Paste a link on Home to start.</p>}

      {batches.length > 0 && (
        <ul class="task-list" aria-label="Batches">
          {batches.map((group) => (
            <BatchRow
              key={group.id}
              group={group}
              onPause={(id) => void store.pauseBatch(id)}
              onResume={(id) => void store.resumeBatch(id)}
              onCancel={askCancelBatch}
            >
              {taskRows(group.tasks)}
            </BatchRow>
          ))}
        </ul>
      )}

      {running.length > 0 && rowsOf(running, 'Active downloads')}

      {queue.length > 0 && (
        <section class="queue" aria-labelledby="queue-title">
          <h2 id="queue-title">Queue</h2>
          <p class="section-subtitle">Drag to reorder. Starts automatically when a slot frees up.</p>
          <QueueList
            queue={queue}
            onStartNow={(id) => void store.startNow(id)}
            onRemove={askCancel}
            onMove={(id, targetId, place) => void store.move(id, targetId, place)}
          />
        </section>
      )}

      {stopped.length > 0 && (
        <section class="downloads-section" aria-labelledby="stopped-title">
          <h2 id="stopped-title">Paused and failed</h2>
          {rowsOf(stopped, 'Paused and failed downloads')}
        </section>
      )}

      {finished.length > 0 && (
        <section class="downloads-section" aria-labelledby="finished-title">
          <h2 id="finished-title">Finished</h2>
          {rowsOf(finished, 'Finished downloads')}
        </section>
      )}

      {confirm && <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </section>
  );
}
