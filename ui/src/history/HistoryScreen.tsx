// SPDX-License-Identifier: GPL-3.0-or-later
import { Ellipsis } from 'lucide-preact';
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { formatBytes, readableFailure } from '../shared/format';
import type { DownloadsStore, HistoryEntry } from '../downloads';
import { copySourceLink } from '../shared/clipboard';
import { Menu, placeUnder, type MenuPlace } from '../shared/Menu';
import { ConfirmDialog, type ConfirmRequest } from '../shared/ConfirmDialog';
import { clockTime } from '../shared/time';
import type { Toasts } from '../shared/toasts';
import {
  FILTERS,
  STATUS_TEXT,
  entrySize,
  filterHistory,
  groupByDay,
  retryPlan,
  type HistoryFilter,
} from './model';
import './history.css';

export interface HistoryScreenProps {
  downloads: DownloadsStore;
  toasts: Toasts;
  // An entry to bring into view and light up (chosen in the title bar's search); a new object
  // each time it is chosen, so that choosing it again shows it again.
  highlight?: { id: number } | null;
  onAnalyze(url: string): void;
}

// The day headings change at midnight: a clock that moves once a minute is enough for them.
function useMinuteClock(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

interface EntryRowProps {
  entry: HistoryEntry;
  lit: boolean;
  onAction(entry: HistoryEntry): void;
  onMore(entry: HistoryEntry, button: HTMLElement): void;
}

function EntryRow({ entry, lit, onAction, onMore }: EntryRowProps) {
  const details = [entry.sourceHost, entry.reason && readableFailure(entry.reason)]
    .filter(Boolean)
    .join(' · ');
  return (
    <li
      class={`history-entry history-${entry.status}${lit ? ' is-highlighted' : ''}`}
      id={`history-entry-${entry.id}`}
      tabIndex={lit ? -1 : undefined}
      aria-current={lit ? 'true' : undefined}
    >
      <time class="history-time" dateTime={new Date(entry.finishedAt).toISOString()}>
        {clockTime(entry.finishedAt)}
      </time>
      <div class="history-main">
        <div class="history-title" title={entry.title}>
          {entry.title}
        </div>
        <div class="history-meta" title={details}>
          {details}
        </div>
      </div>
      <span class="history-format">{entry.formatLabel}</span>
      <span class="history-size">{formatBytes(entrySize(entry))}</span>
      <span class="history-status">{STATUS_TEXT[entry.status]}</span>
      <div class="history-actions">
        <button type="button" onClick={() => onAction(entry)}>
          {entry.status === 'completed' ? 'Show in folder' : 'Retry'}
        </button>
        <button
          type="button"
          class="icon-button"
          aria-label="More"
          title="More"
          aria-haspopup="menu"
          onClick={(event) => onMore(entry, event.currentTarget)}
        >
          <Ellipsis size={16} />
        </button>
      </div>
    </li>
  );
}

export function HistoryScreen({ downloads, toasts, highlight = null, onAnalyze }: HistoryScreenProps) {
  const [filter, setFilter] = useState<HistoryFilter>('all');
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const [menu, setMenu] = useState<{
    entry: HistoryEntry;
    at: MenuPlace;
    button: HTMLElement;
  } | null>(null);
  const now = useMinuteClock();

  useEffect(() => void downloads.start(), [downloads]);

  const history = downloads.history.value;
  const groups = groupByDay(filterHistory(history, filter), now);
  const highlightShown = highlight !== null && history.some((entry) => entry.id === highlight.id);

  // A chosen entry shows whatever the filter was, in the middle of the screen, with the focus.
  useEffect(() => {
    if (highlight !== null) setFilter('all');
  }, [highlight]);
  useLayoutEffect(() => {
    if (!highlight || !highlightShown || filter !== 'all') return;
    const row = document.getElementById(`history-entry-${highlight.id}`);
    row?.scrollIntoView({ block: 'center' });
    row?.focus({ preventScroll: true });
  }, [highlight, highlightShown, filter]);

  const onAction = (entry: HistoryEntry) => {
    if (entry.status === 'completed') {
      void downloads.run('history_reveal', { id: entry.id });
      return;
    }
    const plan = retryPlan(entry, downloads.tasks.value);
    if (plan.kind === 'retry') void downloads.run('downloads_retry', { id: plan.taskId });
    else onAnalyze(plan.url);
  };

  const askClear = () =>
    setConfirm({
      title: 'Clear download history?',
      body: 'This removes the list of past downloads. Files already saved in your library are not deleted.',
      confirm: 'Clear history',
      dismiss: 'Cancel',
      onConfirm: () => void downloads.clearHistory(),
    });

  return (
    <section class="screen history" aria-labelledby="history-title">
      <header class="screen-header history-header">
        <h1 id="history-title">History</h1>
        <div class="header-actions">
          <div class="history-filters" role="group" aria-label="Show">
            {FILTERS.map(([value, label]) => (
              <button
                key={value}
                type="button"
                class="history-filter"
                aria-pressed={filter === value}
                onClick={() => setFilter(value)}
              >
                {label}
              </button>
            ))}
          </div>
          <button type="button" disabled={history.length === 0} onClick={askClear}>
            Clear history
          </button>
        </div>
      </header>

      {downloads.historyReady.value && history.length === 0 && (
        <p class="empty">History is empty. Finished, failed and cancelled downloads appear here.</p>
      )}

      {history.length > 0 && groups.length === 0 && (
        <p class="empty">No downloads with this status.</p>
      )}

      {groups.map((group) => (
        <section key={group.key} class="history-day" aria-label={group.label}>
          <h2>{group.label}</h2>
          <ul class="history-list">
            {group.entries.map((entry) => (
              <EntryRow
                key={entry.id}
                entry={entry}
                lit={entry.id === highlight?.id}
                onAction={onAction}
                onMore={(target, button) =>
                  setMenu({ entry: target, at: placeUnder(button), button })
                }
              />
            ))}
          </ul>
        </section>
      ))}

      {menu && (
        <Menu
          label="More"
          at={menu.at}
          entries={[
            {
              label: 'Copy source link',
              onSelect: () => copySourceLink({ sourceUrl: menu.entry.url || null }, toasts),
            },
          ]}
          onClose={(focusBack) => {
            setMenu(null);
            if (focusBack && menu.button.isConnected) menu.button.focus();
          }}
        />
      )}
      {confirm && <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </section>
  );
}
