// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';

export const COMPONENTS_PROGRESS = 'components://progress';
// The daily automatic check found a newer yt-dlp: payload `UpdateAvailable`.
export const COMPONENTS_UPDATE_AVAILABLE = 'components://update-available';

// The extractor: the one tool with an update channel of its own.
export const YTDLP = 'yt_dlp';

// The outcome of the latest check for an update: what was installed then and whether the
// channel offered something newer, or why the check failed.
export type LastCheck =
  | { at: number; updateAvailable: boolean; current: string | null }
  | { at: number; error: { code: string; message: string } };

// yt-dlp and FFmpeg as the native side reports them, yt-dlp first.
export interface ComponentStatus {
  id: string;
  name: string;
  // As the program itself reports it; null when it was not found. FFmpeg's is the whole first
  // line of `ffmpeg -version`.
  version: string | null;
  license: string;
  // 0 when the size is not known beforehand.
  downloadBytes: number;
  installed: boolean;
  // False when no verified build can be downloaded on this system: the tool then comes from
  // the system's package manager instead.
  installable?: boolean;
  // The program that really runs.
  path: string | null;
  // A build in the app's components folder, or one found on PATH.
  source: 'managed' | 'system' | null;
  updatable: boolean;
  // An earlier managed build, or the system's program, can be gone back to.
  canRollback: boolean;
  lastCheck: LastCheck | null;
}

export interface ComponentProgress {
  id: string;
  name: string;
  downloaded: number;
  total: number;
}

// The answer of `components_check_update`.
export interface UpdateCheck {
  current: string | null;
  updateAvailable: boolean;
}

export interface UpdateAvailable {
  id: string;
  current: string | null;
}

// What the store is doing to one tool; the tool's buttons wait meanwhile.
export type ToolAction = 'check' | 'update' | 'rollback';
export interface ToolWork {
  id: string;
  action: ToolAction;
}

// The sentence after a successful update.
export function updatedText(status: ComponentStatus): string {
  return status.version ? `${status.name} updated to ${status.version}` : `${status.name} updated`;
}

// The media tools: their status, one installation at a time with its progress, and for the
// tools that have an update channel the check, the update and the way back. Settings, the
// analysis view and the update toast share it, so work started in one shows in the others.
export function createToolsStore(bridge: Bridge, reportError: (message: string) => void) {
  const statuses = signal<readonly ComponentStatus[] | null>(null);
  const installing = signal(false);
  const working = signal<ToolWork | null>(null);
  const progress = signal<ComponentProgress | null>(null);
  let subscribed: Promise<unknown> | null = null;

  // The events also come for work another window started; only this page's download moves
  // its bars.
  const ours = (payload: ComponentProgress) =>
    installing.value || (working.value?.action === 'update' && working.value.id === payload.id);

  const subscribe = () =>
    (subscribed ??= bridge
      .listen<ComponentProgress>(COMPONENTS_PROGRESS, (payload) => {
        if (ours(payload)) progress.value = payload;
      })
      .catch(() => {
        // Without progress events the rows still say "Downloading…" until the answer.
      }));

  async function refresh(): Promise<void> {
    void subscribe();
    try {
      statuses.value = await bridge.invoke('components_status');
    } catch (error) {
      reportError(errorText(error));
    }
  }

  function replace(status: ComponentStatus): void {
    const list = statuses.value;
    if (list?.some((candidate) => candidate.id === status.id)) {
      statuses.value = list.map((candidate) => (candidate.id === status.id ? status : candidate));
    } else {
      void refresh();
    }
  }

  // Runs one action on a tool; null when it failed (reported unless `quiet`, and the statuses
  // read afresh, since a failed update may have left the native side elsewhere than this page
  // believes) or when the tool is already busy here.
  async function run<T>(work: ToolWork, call: () => Promise<T>, quiet = false): Promise<T | null> {
    if (working.value) return null;
    working.value = work;
    const downloads = work.action === 'update';
    if (downloads) progress.value = null;
    try {
      await subscribe();
      return await call();
    } catch (error) {
      if (!quiet) reportError(errorText(error));
      void refresh();
      return null;
    } finally {
      working.value = null;
      if (downloads) progress.value = null;
    }
  }

  // Installs whatever is missing; true once both tools are there.
  async function install(): Promise<boolean> {
    if (installing.value) return false;
    installing.value = true;
    progress.value = null;
    try {
      await subscribe();
      const answer = await bridge.invoke('components_install');
      statuses.value = answer;
      return answer.every((status) => status.installed);
    } catch (error) {
      reportError(errorText(error));
      void refresh(); // an earlier tool of the same call may have been installed
      return false;
    } finally {
      installing.value = false;
      progress.value = null;
    }
  }

  // Asks the tool's channel for something newer. `quiet` leaves failures unreported, for
  // callers to whom a failed check only means "no offer".
  async function checkUpdate(id: string, { quiet = false }: { quiet?: boolean } = {}): Promise<UpdateCheck | null> {
    const answer = await run({ id, action: 'check' }, () => bridge.invoke('components_check_update', { id }), quiet);
    const list = statuses.value;
    if (answer && list) {
      const lastCheck: LastCheck = { at: Date.now(), updateAvailable: answer.updateAvailable, current: answer.current };
      statuses.value = list.map((status) => (status.id === id ? { ...status, lastCheck } : status));
    }
    return answer;
  }

  // The tool's new status, or null when nothing changed.
  async function update(id: string): Promise<ComponentStatus | null> {
    const answer = await run({ id, action: 'update' }, () => bridge.invoke('components_update', { id }));
    if (answer) replace(answer);
    return answer;
  }

  async function rollback(id: string): Promise<ComponentStatus | null> {
    const answer = await run({ id, action: 'rollback' }, () => bridge.invoke('components_rollback', { id }));
    if (answer) replace(answer);
    return answer;
  }

  return {
    statuses,
    installing,
    working,
    progress,
    refresh,
    install,
    checkUpdate,
    update,
    rollback,
    // A status list that came with another answer (an analysis that needs the tools).
    show(list: readonly ComponentStatus[]): void {
      statuses.value = list;
    },
  };
}

export type ToolsStore = ReturnType<typeof createToolsStore>;
