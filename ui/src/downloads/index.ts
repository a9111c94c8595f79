// SPDX-License-Identifier: GPL-3.0-or-later
// The downloads as the other screens and the pages use them.
export { DownloadsScreen } from './DownloadsScreen';
export type { DownloadsSummary } from './model';
export { byteShare, overallProgress } from './progress';
export { createDownloadsStore, type DownloadsStore } from './store';
export type { HistoryEntry, HistoryStatus, TaskMap, TaskState, TaskView } from './types';
// Complete task records for the tests of the screens that show tasks.
export { makeView } from './task-fixture';
