// SPDX-License-Identifier: GPL-3.0-or-later
import { ChevronDown, ChevronRight, Layers } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { formatPercent, formatProgressBytes } from '../shared/format';
import { batchActions, batchCountsText, type BatchGroup } from './batches';

interface BatchRowProps {
  group: BatchGroup;
  onPause: (batchId: string) => void;
  onResume: (batchId: string) => void;
  onCancel: (group: BatchGroup) => void;
  // The group's own task rows, shown while it is open.
  children: ComponentChildren;
}

// One row for the tasks added together: the batch's name, how far all of them are, and the
// buttons that act on all of them. It opens to the tasks' own rows.
export function BatchRow({ group, onPause, onResume, onCancel, children }: BatchRowProps) {
  const [open, setOpen] = useState(false);
  const actions = batchActions(group.counts);
  const listId = `batch-${group.id}-tasks`;
  return (
    <li class="task batch-row" aria-label={`Batch ${group.name}`}>
      <div class="batch-head">
        <button
          type="button"
          class="ghost icon-button batch-toggle"
          aria-expanded={open}
          aria-controls={listId}
          aria-label={open ? `Hide the downloads of ${group.name}` : `Show the downloads of ${group.name}`}
          onClick={() => setOpen(!open)}
        >
          {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        </button>
        <div class="task-main">
          <div class="task-title" title={group.name}>
            <Layers size={14} aria-hidden="true" /> {group.name}
          </div>
          <div class="task-meta">
            <span class="batch-counts">{batchCountsText(group.counts)}</span>
            {group.knownBytes > 0 && <span>{formatProgressBytes(group.doneBytes, group.knownBytes)}</span>}
            {group.share !== null && <span class="task-percent">{formatPercent(group.share)}</span>}
          </div>
          <div
            class={`progress${group.share === null ? ' progress-unknown' : ''}`}
            role="progressbar"
            aria-label={`Progress of ${group.name}`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={group.share === null ? undefined : Math.round(group.share * 100)}
          >
            <div class="progress-fill" style={{ width: `${(group.share ?? 0) * 100}%` }} />
          </div>
        </div>
        <div class="task-actions">
          <button type="button" disabled={!actions.pause} onClick={() => onPause(group.id)}>
            Pause
          </button>
          <button type="button" disabled={!actions.resume} onClick={() => onResume(group.id)}>
            Resume
          </button>
          <button type="button" disabled={!actions.cancel} onClick={() => onCancel(group)}>
            Cancel
          </button>
        </div>
      </div>
      {open && (
        <ul class="task-list batch-tasks" id={listId} aria-label={`Downloads of ${group.name}`}>
          {children}
        </ul>
      )}
    </li>
  );
}
