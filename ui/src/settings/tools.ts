import { signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';

export const COMPONENTS_PROGRESS = 'components://progress';

// yt-dlp and FFmpeg as the native side reports them, yt-dlp first.
export interface ComponentStatus {
  id: string;
  name: string;
  version: string;
  license: string;
  downloadBytes: number;
  installed: boolean;
  // False when no verified build can be downloaded on this system: the tool then comes from
  // the system's package manager instead.
  installable?: boolean;
}

export interface ComponentProgress {
  id: string;
  name: string;
  downloaded: number;
  total: number;
}

// The media tools: their status, and one installation at a time with its progress. Settings
// and the analysis view share it, so a download started in one shows in the other.
export function createToolsStore(bridge: Bridge, reportError: (message: string) => void) {
  const statuses = signal<readonly ComponentStatus[] | null>(null);
  const installing = signal(false);
  const progress = signal<ComponentProgress | null>(null);
  let subscribed: Promise<unknown> | null = null;

  const subscribe = () =>
    (subscribed ??= bridge
      .listen<ComponentProgress>(COMPONENTS_PROGRESS, (payload) => {
        if (installing.value) progress.value = payload;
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

  return {
    statuses,
    installing,
    progress,
    refresh,
    install,
    // A status list that came with another answer (an analysis that needs the tools).
    show(list: readonly ComponentStatus[]): void {
      statuses.value = list;
    },
  };
}

export type ToolsStore = ReturnType<typeof createToolsStore>;
