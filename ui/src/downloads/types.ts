// SPDX-License-Identifier: GPL-3.0-or-later
// Records as the native side sends them (member names and order as in the JSON).

export type TaskState =
  | 'queued'
  | 'analyzing'
  | 'waiting'
  | 'downloading'
  | 'paused'
  | 'processing'
  | 'completed'
  | 'failed'
  | 'canceled';

export interface Task {
  id: string;
  url: string;
  sourceHost: string;
  title: string;
  kind: 'video' | 'audio';
  engine: string;
  formatId: string | null;
  formatLabel: string;
  state: TaskState;
  position: number;
  destDir: string;
  fileName: string;
  partPath: string | null;
  finalPath: string | null;
  totalBytes: number | null;
  downloadedBytes: number;
  supportsResume: boolean;
  attempts: number;
  errorCode: string | null;
  errorMessage: string | null;
  createdAt: number;
  updatedAt: number;
  completedAt: number | null;
  // The batch the task was added with (a playlist, a list of links); null for a single one.
  // Optional only for records built by hand.
  batchId?: string | null;
  batchName?: string | null;
  // What a finished download wants the user to know although it succeeded ("The tags could not
  // be written."). Optional only for records built by hand.
  note?: string | null;
}

export interface ProgressPayload {
  id: string;
  downloaded: number;
  total: number | null;
  bytesPerSec: number | null;
  supportsResume: boolean;
  stage: 'downloading' | 'processing';
  etaSecs: number | null;
  // How much of the conversion after the download is done, 0 to 1; null while unknown or while
  // nothing is converted.
  processed?: number | null;
}

export interface RetryingPayload {
  id: string;
  retry: number;
  inSecs: number;
  reason: string;
}

// The payload of `downloads://event`.
export type DownloadsEvent =
  | { type: 'task'; payload: Task }
  | { type: 'progress'; payload: ProgressPayload }
  | { type: 'removed'; payload: { id: string } }
  | { type: 'retrying'; payload: RetryingPayload }
  | { type: 'history'; payload: HistoryEntry };

export type HistoryStatus = 'completed' | 'failed' | 'canceled';

// A finished, failed or canceled download as the history keeps it.
export interface HistoryEntry {
  id: number;
  taskId: string;
  url: string;
  title: string;
  sourceHost: string;
  formatLabel: string;
  totalBytes: number | null;
  doneBytes: number;
  status: HistoryStatus;
  reason: string | null;
  finalPath: string | null;
  finishedAt: number;
}

export interface PendingRetry {
  inSecs: number;
  reason: string;
  at: number; // page clock (ms) when the retry was announced
}

// A task as the screens show it: the record plus what only the live events know.
export interface TaskView extends Task {
  bytesPerSec: number;
  etaSecs: number | null;
  retry: PendingRetry | null;
  // The conversion's share done, while processing and known.
  processed: number | null;
}

export type TaskMap = ReadonlyMap<string, TaskView>;

// The video qualities and audio formats a batch is downloaded in.
export type BatchPreset =
  | 'best'
  | '2160p'
  | '1080p'
  | '720p'
  | '480p'
  | 'audio_best'
  | 'audio_mp3'
  | 'audio_mp3_320'
  | 'audio_m4a'
  | 'audio_opus';

export interface BatchItem {
  url: string;
  title?: string;
}

// What `downloads_start_batch` receives. `folder`: a folder inside the download folder the
// files go to; `skipExisting`: links already in the library are left out. (A type, not an
// interface: command arguments must be plain records.)
export type BatchRequest = {
  items: BatchItem[];
  preset: BatchPreset;
  folder?: string;
  startNow: boolean;
  skipExisting: boolean;
};

// Its answer: the tasks added, the links left out (already there) and those refused (a link the
// check does not accept), each with the reason.
export interface BatchAnswer {
  tasks: Task[];
  skipped: { url: string; reason: string }[];
  refused: { url: string; code: string; message: string }[];
}
