// SPDX-License-Identifier: GPL-3.0-or-later
import { X } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { IconButton } from '../shared/IconButton';
import { formatBytes } from '../shared/format';
import type { TaskView } from './types';

interface QueueListProps {
  queue: readonly TaskView[];
  onStartNow: (id: string) => void;
  onRemove: (task: TaskView) => void;
  onMove: (id: string, targetId: string, place: 'before' | 'after') => void;
}

interface DropMark {
  id: string;
  place: 'before' | 'after';
}

// The queue in position order. Rows are reordered by dragging, or with Alt+Up and Alt+Down on
// the focused row.
export function QueueList({ queue, onStartNow, onRemove, onMove }: QueueListProps) {
  const [dragged, setDragged] = useState<string | null>(null);
  const [mark, setMark] = useState<DropMark | null>(null);

  const placeFor = (event: DragEvent): 'before' | 'after' => {
    const row = event.currentTarget as HTMLElement;
    const box = row.getBoundingClientRect();
    return event.clientY < box.top + box.height / 2 ? 'before' : 'after';
  };

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    if (!event.altKey || (event.key !== 'ArrowUp' && event.key !== 'ArrowDown')) return;
    const up = event.key === 'ArrowUp';
    const neighbour = queue[up ? index - 1 : index + 1];
    const task = queue[index];
    if (!neighbour || !task) return;
    event.preventDefault();
    onMove(task.id, neighbour.id, up ? 'before' : 'after');
  };

  return (
    <ol class="queue-list">
      {queue.map((task, index) => (
        <li
          key={task.id}
          class={[
            'queue-row',
            dragged === task.id ? 'dragging' : '',
            mark?.id === task.id ? `drop-${mark.place}` : '',
          ].join(' ')}
          tabIndex={0}
          draggable
          aria-label={`${index + 1}. ${task.title}`}
          onKeyDown={(event) => onKeyDown(event, index)}
          onDragStart={(event) => {
            setDragged(task.id);
            event.dataTransfer?.setData('text/plain', task.id);
            if (event.dataTransfer) event.dataTransfer.effectAllowed = 'move';
          }}
          onDragEnd={() => {
            setDragged(null);
            setMark(null);
          }}
          onDragOver={(event) => {
            if (!dragged || dragged === task.id) return;
            event.preventDefault();
            setMark({ id: task.id, place: placeFor(event) });
          }}
          onDragLeave={() => setMark((current) => (current?.id === task.id ? null : current))}
          onDrop={(event) => {
            event.preventDefault();
            const place = placeFor(event);
            if (dragged && dragged !== task.id) onMove(dragged, task.id, place);
            setDragged(null);
            setMark(null);
          }}
        >
          <span class="queue-handle" aria-hidden="true">
            ⋮⋮
          </span>
          <span class="queue-index">{index + 1}</span>
          <div class="queue-main">
            <div class="task-title" title={task.title}>
              {task.title}
            </div>
            <div class="task-meta">
              <span>{task.sourceHost}</span>
              <span>{task.formatLabel}</span>
              {task.totalBytes !== null && <span>{formatBytes(task.totalBytes)}</span>}
            </div>
          </div>
          <div class="task-actions">
            <button type="button" onClick={() => onStartNow(task.id)}>
              Start now
            </button>
            <IconButton label="Remove from queue" icon={X} onClick={() => onRemove(task)} />
          </div>
        </li>
      ))}
    </ol>
  );
}
