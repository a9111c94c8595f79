// SPDX-License-Identifier: GPL-3.0-or-later
import { ArrowLeft, Download, Film, ListPlus } from 'lucide-preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import type { BatchPreset } from '../downloads/types';
import { visibleWindow, type WindowRange } from '../library/windowing';
import type { SettingsStore } from '../settings';
import { Switch } from '../shared/Switch';
import type { Toasts } from '../shared/toasts';
import {
  batchItems,
  batchSummary,
  defaultPreset,
  entryDuration,
  initialSelection,
  selectAll,
  selectionText,
  selectionTotals,
  toggled,
  TRUNCATED_NOTE,
} from './playlist';
import { PresetField } from './PresetField';
import type { FormatType, Playlist, PlaylistEntry } from './types';

const ROW_HEIGHT = 44;
const OVERSCAN = 8;

interface PlaylistViewProps {
  playlist: Playlist;
  // The type asked for on Home: the preset starts on audio when it is "Audio only".
  wanted: FormatType;
  bridge: Bridge;
  settings: SettingsStore;
  toasts: Toasts;
  onBack: () => void;
  onShowDownloads: () => void;
}

// The part of a scrolled box's rows that is in view, measured again on scrolling and resizing.
function useScrollWindow(box: { current: HTMLElement | null }, count: number): WindowRange {
  const [range, setRange] = useState<WindowRange>({ start: 0, end: 0, before: 0, after: 0 });
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    let frame = 0;
    const measure = () => {
      frame = 0;
      const next = visibleWindow({
        top: -element.scrollTop,
        // A box not laid out yet (hidden) still shows a first screenful.
        viewport: element.clientHeight || 600,
        rowHeight: ROW_HEIGHT,
        columns: 1,
        count,
        overscan: OVERSCAN,
      });
      setRange((previous) =>
        previous.start === next.start && previous.end === next.end && previous.after === next.after
          ? previous
          : next,
      );
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    element.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    return () => {
      cancelAnimationFrame(frame);
      element.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
    };
  }, [box, count]);
  return range;
}

// An entry's row. The page's content policy allows no remote images, and the listing names
// only remote pictures, so the row shows a symbol in the picture's place.
function EntryRow({
  entry,
  checked,
  onToggle,
}: {
  entry: PlaylistEntry;
  checked: boolean;
  onToggle: (entry: PlaylistEntry, on: boolean) => void;
}) {
  const disabled = !entry.downloadable || entry.url === null;
  return (
    <li class={`playlist-entry${disabled ? ' is-disabled' : ''}`} style={{ height: `${ROW_HEIGHT}px` }}>
      <label>
        <input
          type="checkbox"
          checked={checked}
          disabled={disabled}
          aria-label={entry.title}
          onChange={(event) => onToggle(entry, event.currentTarget.checked)}
        />
        <span class="playlist-index">{entry.index}</span>
        <span class="playlist-thumb" aria-hidden="true">
          <Film size={16} />
        </span>
        <span class="playlist-text">
          <span class="playlist-title" title={entry.title}>
            {entry.title}
          </span>
          {disabled && entry.reason && <span class="playlist-reason">{entry.reason}</span>}
        </span>
        <span class="playlist-duration">{entryDuration(entry.duration)}</span>
      </label>
    </li>
  );
}

// A list's entries to pick from, one preset for all, and the batch they become.
export function PlaylistView({
  playlist,
  wanted,
  bridge,
  settings,
  toasts,
  onBack,
  onShowDownloads,
}: PlaylistViewProps) {
  const { entries } = playlist;
  const [selection, setSelection] = useState<Set<number>>(() => initialSelection(entries));
  const [preset, setPreset] = useState<BatchPreset>(() =>
    defaultPreset(settings.formatDefaults.peek(), wanted === 'audio' ? 'audio' : 'video'),
  );
  const [ownFolder, setOwnFolder] = useState(true);
  const [busy, setBusy] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const range = useScrollWindow(box, entries.length);
  const totals = useMemo(() => selectionTotals(entries, selection), [entries, selection]);
  const downloadable = useMemo(() => initialSelection(entries).size, [entries]);

  const toggle = (entry: PlaylistEntry, on: boolean) => setSelection((current) => toggled(current, entry, on));

  const start = async (startNow: boolean) => {
    if (busy || totals.count === 0) return;
    setBusy(true);
    try {
      const answer = await bridge.invoke('downloads_start_batch', {
        items: batchItems(entries, selection),
        preset,
        ...(ownFolder ? { folder: playlist.title } : {}),
        startNow,
        skipExisting: true,
      });
      onShowDownloads();
      toasts.show(batchSummary(answer), 'info');
    } catch (error) {
      toasts.show(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const facts = [
    playlist.uploader,
    `${(playlist.count ?? entries.length).toLocaleString('en-US')} entries`,
    downloadable < entries.length ? `${entries.length - downloadable} not downloadable` : null,
  ].filter(Boolean);

  return (
    <section class="screen analysis playlist" aria-labelledby="analysis-title">
      <button type="button" class="ghost back-button" onClick={onBack}>
        <ArrowLeft size={16} aria-hidden="true" />
        Back
      </button>
      <header class="analysis-header">
        <div class="analysis-heading">
          <h1 id="analysis-title">{playlist.title}</h1>
          <p class="screen-subtitle">{facts.join(' · ')}</p>
        </div>
      </header>
      {playlist.truncated && <p class="analysis-notice">{TRUNCATED_NOTE}</p>}

      <div class="analysis-grid">
        <div class="analysis-main">
          <div class="playlist-toolbar">
            <button type="button" onClick={() => setSelection(selectAll(entries, true))}>
              Select all
            </button>
            <button type="button" onClick={() => setSelection(selectAll(entries, false))}>
              Select none
            </button>
            <span class="playlist-totals" role="status">
              {selectionText(totals)}
            </span>
          </div>
          <div class="playlist-scroll" ref={box} tabIndex={-1}>
            <ul
              class="playlist-entries"
              aria-label="Playlist entries"
              style={{ paddingTop: `${range.before}px`, paddingBottom: `${range.after}px` }}
            >
              {entries.slice(range.start, range.end).map((entry) => (
                <EntryRow key={entry.index} entry={entry} checked={selection.has(entry.index)} onToggle={toggle} />
              ))}
            </ul>
          </div>
        </div>

        <aside class="analysis-side" aria-label="Download">
          <PresetField
            id="playlist-preset"
            className="side-field"
            value={preset}
            defaults={settings.formatDefaults.value}
            onChange={setPreset}
          />
          <div class="side-field playlist-folder">
            <span class="field-label" id="playlist-folder-label">
              Save in a folder named after the playlist
            </span>
            <Switch label="Save in a folder named after the playlist" checked={ownFolder} onChange={setOwnFolder} />
          </div>
          <div class="analysis-actions">
            <button type="button" disabled={busy || totals.count === 0} onClick={() => void start(false)}>
              <ListPlus size={16} aria-hidden="true" />
              Add {totals.count} to queue
            </button>
            <button
              type="button"
              class="primary"
              disabled={busy || totals.count === 0}
              onClick={() => void start(true)}
            >
              <Download size={16} aria-hidden="true" />
              Download {totals.count}
            </button>
          </div>
        </aside>
      </div>
    </section>
  );
}
