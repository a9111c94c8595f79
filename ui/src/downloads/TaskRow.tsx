// SPDX-License-Identifier: GPL-3.0-or-later
import { X } from 'lucide-preact';
import { IconButton } from '../shared/IconButton';
import { formatPercent, formatProgressBytes, readableFailure } from '../shared/format';
import { percentShown, progressFraction, restartNote, rowAction, statusText, type RowCommand } from './model';
import type { TaskView } from './types';

interface TaskRowProps {
  task: TaskView;
  now: number;
  onAction: (command: RowCommand, id: string) => void;
  onCancel: (task: TaskView) => void;
  // Plays a finished download; without it finished rows only offer their folder.
  onPlay?: ((task: TaskView) => void) | undefined;
}

export function TaskRow({ task, now, onAction, onCancel, onPlay }: TaskRowProps) {
  const action = rowAction(task);
  const fraction = progressFraction(task);
  const failed = task.state === 'failed';
  const status = statusText(task, now);
  const percent = percentShown(task);
  const failure = failed && task.errorMessage ? readableFailure(task.errorMessage) : null;
  return (
    <li class={`task task-${task.state}`}>
      <div class="task-main">
        <div class="task-title" title={task.title}>
          {task.title}
        </div>
        <div class="task-meta">
          <span>{task.sourceHost}</span>
          <span>{task.formatLabel}</span>
          <span>{formatProgressBytes(task.downloadedBytes, task.totalBytes)}</span>
          {percent !== null && <span class="task-percent">{formatPercent(percent)}</span>}
        </div>
        <div
          class={`progress${fraction === null ? ' progress-unknown' : ''}`}
          role="progressbar"
          aria-label={`Progress of ${task.title}`}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={fraction === null ? undefined : Math.round(fraction * 100)}
        >
          <div class="progress-fill" style={{ width: `${(fraction ?? 0) * 100}%` }} />
        </div>
        <div class="task-status" title={failure ?? undefined}>
          {status}
        </div>
        {failure && <div class="task-error">{failure}</div>}
        {restartNote(task) && <div class="task-note">{restartNote(task)}</div>}
        {task.state === 'completed' && task.note && <div class="task-note task-note-quiet">{task.note}</div>}
        {task.state === 'waiting' && task.retry && <div class="task-error">{task.retry.reason}</div>}
      </div>
      <div class="task-actions">
        {task.state === 'completed' && onPlay && (
          <button type="button" onClick={() => onPlay(task)}>
            Play
          </button>
        )}
        <button type="button" disabled={action.disabled} onClick={() => onAction(action.command, task.id)}>
          {action.label}
        </button>
        {task.state !== 'completed' && (
          <IconButton label="Cancel download" icon={X} onClick={() => onCancel(task)} />
        )}
      </div>
    </li>
  );
}
