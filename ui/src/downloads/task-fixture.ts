// SPDX-License-Identifier: GPL-3.0-or-later
import type { Task, TaskView } from './types';

// A complete task record for tests, in the member order the native side sends.
export function makeTask(overrides: Partial<Task> = {}): Task {
  return {
    id: 't1',
    url: 'https://media.example/clip.mp4',
    sourceHost: 'media.example',
    title: 'Clip',
    kind: 'video',
    engine: 'http',
    formatId: null,
    formatLabel: 'Original file',
    state: 'queued',
    position: 1,
    destDir: '/home/user/Videos/Lumeroa',
    fileName: 'Clip.mp4',
    partPath: null,
    finalPath: null,
    totalBytes: 1000,
    downloadedBytes: 0,
    supportsResume: true,
    attempts: 0,
    errorCode: null,
    errorMessage: null,
    createdAt: 1_700_000_000_000,
    updatedAt: 1_700_000_000_000,
    completedAt: null,
    ...overrides,
  };
}

export function makeView(overrides: Partial<TaskView> = {}): TaskView {
  return { ...makeTask(overrides), bytesPerSec: 0, etaSecs: null, retry: null, processed: null, ...overrides };
}
