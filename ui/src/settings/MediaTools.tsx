import { Check } from 'lucide-preact';
import { useEffect } from 'preact/hooks';
import { ProgressBar } from '../shared/ProgressBar';
import { formatBytes } from '../shared/format';
import type { Toasts } from '../shared/toasts';
import type { ComponentStatus, ToolsStore } from './tools';
import './settings.css';

function facts(status: ComponentStatus): string | null {
  if (!status.version) return null;
  // A tool from the system's packages has nothing to download: "0 B download" would mislead.
  if (status.installable === false) return `${status.version} · ${status.license}`;
  return `${status.version} · ${status.license} · ${formatBytes(status.downloadBytes)} download`;
}

// One row per media tool, with its installation. Used by Settings and by the analysis of a link
// that needs the tools; `onInstalled` runs once both are there.
export function MediaTools({
  tools,
  toasts,
  onInstalled,
}: {
  tools: ToolsStore;
  toasts: Toasts;
  onInstalled?: () => void;
}) {
  const statuses = tools.statuses.value;
  const installing = tools.installing.value;
  const progress = tools.progress.value;

  useEffect(() => {
    if (tools.statuses.value === null) void tools.refresh();
  }, [tools]);

  const install = async () => {
    if (await tools.install()) {
      toasts.show('Media tools installed and verified', 'info');
      onInstalled?.();
    }
  };

  if (!statuses) return <p class="muted">Checking the media tools…</p>;

  return (
    <ul class="tool-list">
      {statuses.map((status) => {
        const line = facts(status);
        const mine = progress?.id === status.id ? progress : null;
        return (
          <li key={status.id} class="tool-row">
            <div class="tool-main">
              <div class="tool-name">{status.name}</div>
              {line && <div class="tool-facts">{line}</div>}
              {installing && !status.installed && (
                <ProgressBar
                  small
                  label={`Download of ${status.name}`}
                  value={mine && mine.total > 0 ? mine.downloaded / mine.total : null}
                />
              )}
            </div>
            <div class="tool-state">
              {status.installed ? (
                <span class="tool-installed">
                  <Check size={14} aria-hidden="true" />
                  {status.installable === false ? 'Installed' : 'Installed · verified'}
                </span>
              ) : status.installable === false ? (
                <span class="muted">Install {status.name} with your system’s package manager</span>
              ) : (
                <button type="button" class="primary" disabled={installing} onClick={() => void install()}>
                  {installing ? 'Downloading…' : 'Download'}
                </button>
              )}
            </div>
          </li>
        );
      })}
    </ul>
  );
}
