import { useState } from 'preact/hooks';
import { ConfirmDialog, type ConfirmRequest } from '../shared/ConfirmDialog';
import { useNow } from '../shared/useNow';
import { formatBytes, formatSpeed } from '../shared/format';
import { QueueList } from './QueueList';
import type { DownloadsStore } from './store';
import { TaskRow } from './TaskRow';
import type { TaskView } from './types';

interface DownloadsScreenProps {
  store: DownloadsStore;
  // The current download limit; it changes with the settings. Without it the screen uses the
  // limit the store read when it started.
  maxDownloads?: number;
}

export function DownloadsScreen({ store, maxDownloads }: DownloadsScreenProps) {
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const active = store.active.value;
  const queue = store.queue.value;
  const summary = store.summary.value;
  const max = maxDownloads ?? store.maxDownloads.value;
  const now = useNow(active.some((task) => task.retry !== null));

  const askCancel = (task: TaskView) =>
    setConfirm({
      title: 'Cancel this download?',
      body: `“${task.title}” will stop and the partial file (${formatBytes(task.downloadedBytes)}) will be deleted.`,
      confirm: 'Cancel download',
      dismiss: 'Keep',
      onConfirm: () => void store.cancel(task.id),
    });

  const headline = [summary.label, summary.running > 0 ? formatSpeed(summary.bytesPerSec) : null]
    .filter(Boolean)
    .join(' · ');

  return (
    <section class="screen downloads" aria-labelledby="downloads-title">
      <header class="screen-header">
        <div>
          <h1 id="downloads-title">Downloads</h1>
          <p class="screen-subtitle">
            {headline}
            {max !== null && ` · up to ${max} at once`}
          </p>
        </div>
        <div class="header-actions">
          <button type="button" onClick={() => void store.pauseAll()}>
            Pause all
          </button>
          <button type="button" onClick={() => void store.resumeAll()}>
            Resume all
          </button>
        </div>
      </header>

      {store.ready.value && active.length === 0 && queue.length === 0 && (
        <p class="empty">Nothing downloading. Paste a link on Home to start.</p>
      )}

      {active.length > 0 && (
        <ul class="task-list" aria-label="Active downloads">
          {active.map((task) => (
            <TaskRow
              key={task.id}
              task={task}
              now={now}
              onAction={(command, id) => void store.run(command, { id })}
              onCancel={askCancel}
            />
          ))}
        </ul>
      )}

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

      {confirm && <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </section>
  );
}
