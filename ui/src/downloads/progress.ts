// SPDX-License-Identifier: GPL-3.0-or-later
import type { TaskMap, TaskView } from './types';

// The share of the given tasks that is done, by bytes, over those whose size is known (each
// counted at most in full); null when none has a known size.
export function byteShare(tasks: Iterable<TaskView>): number | null {
  let done = 0;
  let total = 0;
  for (const task of tasks) {
    if (task.totalBytes === null || task.totalBytes <= 0) continue;
    total += task.totalBytes;
    done += Math.min(task.downloadedBytes, task.totalBytes);
  }
  return total > 0 ? done / total : null;
}

// The share of all open work that is done, by bytes, over the tasks whose size is known;
// null when no open task has a known size.
export function overallProgress(tasks: TaskMap): number | null {
  const open = [...tasks.values()].filter((task) => task.state !== 'completed' && task.state !== 'canceled');
  return byteShare(open);
}
