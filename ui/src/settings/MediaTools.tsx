// SPDX-License-Identifier: GPL-3.0-or-later
import { Check } from 'lucide-preact';
import { useEffect } from 'preact/hooks';
import { ProgressBar } from '../shared/ProgressBar';
import { formatBytes } from '../shared/format';
import type { Toasts } from '../shared/toasts';
import { checkText, shownVersion, sourceText, updateFound } from './tool-labels';
import { updatedText, type ComponentStatus, type ToolAction, type ToolsStore } from './tools';
import './settings.css';

function facts(status: ComponentStatus): string | null {
  const parts = [sourceText(status), status.license];
  // A tool from the system's packages has nothing to download, and a size the channel does not
  // announce beforehand is not "0 B".
  if (!status.installed && status.installable !== false && status.downloadBytes > 0) {
    parts.push(`${formatBytes(status.downloadBytes)} download`);
  }
  const line = parts.filter(Boolean).join(' · ');
  return line || null;
}

const BUSY_LABELS: Record<ToolAction, string> = {
  check: 'Checking…',
  update: 'Updating…',
  rollback: 'Rolling back…',
};

// One row per media tool, with its installation. Used by Settings and by the analysis of a link
// that needs the tools; `onInstalled` runs once both are there. With `manage` (Settings) the rows
// also show where each program is and offer yt-dlp's update check, update and way back.
export function MediaTools({
  tools,
  toasts,
  manage = false,
  onInstalled,
}: {
  tools: ToolsStore;
  toasts: Toasts;
  manage?: boolean;
  onInstalled?: () => void;
}) {
  const statuses = tools.statuses.value;
  const installing = tools.installing.value;
  const working = tools.working.value;
  const progress = tools.progress.value;
  const busy = installing || working !== null;

  useEffect(() => {
    if (tools.statuses.value === null) void tools.refresh();
  }, [tools]);

  const install = async () => {
    if (await tools.install()) {
      toasts.show('Media tools installed and verified', 'info');
      onInstalled?.();
    }
  };

  const update = async (before: ComponentStatus) => {
    const status = await tools.update(before.id);
    if (!status) return;
    const unchanged = status.source === before.source && status.version === before.version;
    toasts.show(unchanged ? `${status.name} is up to date` : updatedText(status), 'info');
  };

  const rollback = async (id: string) => {
    const status = await tools.rollback(id);
    const version = shownVersion(status?.version ?? null);
    if (status) toasts.show(`${status.name} ${version ? `is back at ${version}` : 'rolled back'}`, 'info');
  };

  if (!statuses) return <p class="muted">Checking the media tools…</p>;

  const now = Date.now();
  return (
    <ul class="tool-list">
      {statuses.map((status) => {
        const line = facts(status);
        const version = shownVersion(status.version);
        const mine = progress?.id === status.id ? progress : null;
        const running = working?.id === status.id ? working.action : null;
        const downloading = (installing && !status.installed) || running === 'update';
        const label = (action: ToolAction, idle: string) => (running === action ? BUSY_LABELS[action] : idle);
        const failedCheck = status.lastCheck ? 'error' in status.lastCheck : false;
        return (
          <li key={status.id} class="tool-row">
            <div class="tool-main">
              <div class="tool-name">
                {status.name}
                {version && <span class="tool-version">{version}</span>}
              </div>
              {line && <div class="tool-facts">{line}</div>}
              {manage && status.path && (
                <div class="tool-path path" title={status.path}>
                  {status.path}
                </div>
              )}
              {manage && status.updatable && status.installed && (
                <>
                  <div class={`tool-check${failedCheck ? ' tool-check-error' : ''}`}>{checkText(status, now)}</div>
                  <div class="tool-actions">
                    <button type="button" disabled={busy} onClick={() => void tools.checkUpdate(status.id)}>
                      {label('check', 'Check for updates')}
                    </button>
                    {/* Always there: an update that finds the build in use current downloads nothing. */}
                    <button
                      type="button"
                      class={updateFound(status) ? 'primary' : undefined}
                      disabled={busy}
                      onClick={() => void update(status)}
                    >
                      {label('update', 'Update')}
                    </button>
                    {status.canRollback && (
                      <button type="button" disabled={busy} onClick={() => void rollback(status.id)}>
                        {label('rollback', 'Roll back')}
                      </button>
                    )}
                  </div>
                </>
              )}
              {downloading && (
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
                  {status.source === 'managed' ? 'Installed · verified' : 'Installed'}
                </span>
              ) : status.installable === false ? (
                <span class="muted">Install {status.name} with your system’s package manager</span>
              ) : (
                <button type="button" class="primary" disabled={busy} onClick={() => void install()}>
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
