// SPDX-License-Identifier: GPL-3.0-or-later
import {
  CirclePlay,
  Clock,
  Download,
  Globe,
  House,
  Library,
  PanelLeftClose,
  PanelLeftOpen,
  Settings,
  type LucideIcon,
} from 'lucide-preact';
import { ProgressBar } from '../shared/ProgressBar';
import { formatSpeed } from '../shared/format';
import type { DownloadsSummary } from '../downloads';
import { ENTRIES, offered, type Entry } from './routes';
import '../shared/badge.css';

const ICONS: Record<Entry, LucideIcon> = {
  home: House,
  downloads: Download,
  library: Library,
  player: CirclePlay,
  history: Clock,
  browser: Globe,
  settings: Settings,
};

interface SidebarProps {
  active: Entry;
  collapsed: boolean;
  summary: DownloadsSummary;
  progress: number | null;
  // Outside the desktop window there is no browser window to open.
  desktop: boolean;
  onOpen: (entry: Entry) => void;
  onToggle: () => void;
}

// The label already says what stopped; the speed only shows while something downloads.
function speedText(summary: DownloadsSummary): string {
  return summary.downloading > 0 ? formatSpeed(summary.bytesPerSec) : '—';
}

export function Sidebar({ active, collapsed, summary, progress, desktop, onOpen, onToggle }: SidebarProps) {
  const toggleLabel = collapsed ? 'Expand sidebar' : 'Collapse sidebar';
  const ToggleIcon = collapsed ? PanelLeftOpen : PanelLeftClose;
  return (
    <nav class={`sidebar${collapsed ? ' is-collapsed' : ''}`} aria-label="Main">
      <ul class="sidebar-entries">
        {ENTRIES.map(({ entry, label }, index) => {
          if (!offered(entry, desktop)) return null;
          const Icon = ICONS[entry];
          const badge = entry === 'downloads' && summary.open > 0 ? summary.open : null;
          const shortcut = `Ctrl+${index + 1}`;
          return (
            <li key={entry}>
              <button
                type="button"
                class={`sidebar-entry${active === entry ? ' is-active' : ''}`}
                aria-current={active === entry ? 'page' : undefined}
                aria-keyshortcuts={`Control+${index + 1}`}
                aria-label={collapsed ? (badge ? `${label}, ${badge} open` : label) : undefined}
                title={`${label} (${shortcut})`}
                onClick={() => onOpen(entry)}
              >
                <Icon size={18} aria-hidden="true" />
                {!collapsed && <span class="sidebar-label">{label}</span>}
                {badge !== null && (
                  <span class="badge" aria-hidden={collapsed ? 'true' : undefined}>
                    {badge}
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>

      <div class="sidebar-bottom">
        <div class="sidebar-status" role="status" title={`${summary.label} · ${speedText(summary)}`}>
          {!collapsed && (
            <div class="status-line">
              <span class="status-label">{summary.label}</span>
              <span class="status-speed">{speedText(summary)}</span>
            </div>
          )}
          <ProgressBar small value={progress ?? 0} tone={summary.tone} label="Overall progress" />
          {!collapsed && <div class="status-queued">{summary.queued} queued</div>}
        </div>
        <button
          type="button"
          class="sidebar-entry sidebar-toggle"
          aria-label={toggleLabel}
          aria-keyshortcuts="Control+B"
          aria-expanded={!collapsed}
          title={`${toggleLabel} (Ctrl+B)`}
          onClick={onToggle}
        >
          <ToggleIcon size={18} aria-hidden="true" />
          {!collapsed && <span class="sidebar-label">{toggleLabel}</span>}
        </button>
      </div>
    </nav>
  );
}
