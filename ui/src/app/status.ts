import type { TaskMap } from '../downloads/types';

// The share of all open work that is done, by bytes, over the tasks whose size is known;
// null when no open task has a known size.
export function overallProgress(tasks: TaskMap): number | null {
  let done = 0;
  let total = 0;
  for (const task of tasks.values()) {
    if (task.state === 'completed' || task.state === 'canceled') continue;
    if (task.totalBytes === null || task.totalBytes <= 0) continue;
    total += task.totalBytes;
    done += Math.min(task.downloadedBytes, task.totalBytes);
  }
  return total > 0 ? done / total : null;
}
