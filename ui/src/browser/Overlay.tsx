// SPDX-License-Identifier: GPL-3.0-or-later
import {
  ChevronUp,
  CircleAlert,
  CircleCheck,
  Download,
  Film,
  ListPlus,
  LoaderCircle,
  MonitorPlay,
  Music,
  Radio,
  X,
  type LucideIcon,
} from 'lucide-preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { Choice, type ChoiceOption } from '../shared/Choice';
import type { DownloadsStore } from '../downloads';
import { formatBytes } from '../shared/format';
import {
  checkedTracks,
  formatOptions,
  FORMAT_TYPE_LABELS,
  initialType,
  NO_SUBTITLES,
  OptionRow,
  preselect,
  shownTypes,
  startRequest,
  SubtitlePicker,
  SubtitleRow,
  useAnalysis,
  type FormatType,
  type SubtitleChoice,
} from '../analysis';
import { MediaTools, type SettingsStore, type ToolsStore } from '../settings';
import { ToastArea } from '../shared/Toasts';
import type { Toasts } from '../shared/toasts';
import { buttonLabel, buttonLook } from './button';
import { toolbarKey } from './keys';
import { planFor, sheetDownloadLabel, startChecked, startDownload } from './start';
import { hostOf, KIND_LABELS, mainEntry, type BrowserState, type EntryKind, type MediaEntry } from './state';
import type { OverlayStore } from './overlay-store';
import type { BrowserStore } from './store';
import '../shared/forms.css';
import './overlay.css';

export interface OverlayProps {
  bridge: Bridge;
  browser: BrowserStore;
  overlay: OverlayStore;
  downloads: DownloadsStore;
  settings: SettingsStore;
  tools: ToolsStore;
  toasts: Toasts;
}

const KIND_ICONS: Record<EntryKind, LucideIcon> = {
  video: Film,
  audio: Music,
  hls: Radio,
  dash: Radio,
  page: MonitorPlay,
};

const NO_MEDIA_HINT = 'This item may be protected or need a login. Try another item on the page.';

// The layer over the visited page: a floating button while the sheet is closed, the sheet
// over a dimmed page while it is open, and nothing when the page offers nothing to download.
export function Overlay(props: OverlayProps) {
  const { browser } = props;
  const state = browser.state.value;
  const entries = browser.entries.value;
  const hidden = state === null || state.startPage || entries.length === 0;
  const sheet = state?.sheet === true;

  // An open sheet with nothing in it would only lay an invisible layer over the page.
  useEffect(() => {
    if (hidden && sheet) browser.command('browser_sheet', { open: false });
  }, [hidden, sheet, browser]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const current = browser.state.peek();
      if (!current || current.startPage || browser.entries.peek().length === 0) return;
      if (event.key === 'Escape' && current.sheet) {
        event.preventDefault();
        browser.command('browser_sheet', { open: false });
      } else if (toolbarKey(event) === 'sheet') {
        event.preventDefault();
        if (!current.sheet) browser.command('browser_sheet', { open: true });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [browser]);

  if (hidden) return null;
  return sheet ? (
    <Sheet {...props} state={state} entries={entries} />
  ) : (
    <FloatingButton {...props} state={state} entries={entries} />
  );
}

interface PageProps extends OverlayProps {
  state: BrowserState;
  entries: readonly MediaEntry[];
}

// Tells the native side the button's size, which it gives the overlay's view: at once, and
// again whenever the button's look changes its size.
function useReportedSize(browser: BrowserStore) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    let last = '';
    const report = () => {
      const box = element.getBoundingClientRect();
      const width = Math.ceil(box.width);
      const height = Math.ceil(box.height);
      if (width === 0 || height === 0 || `${width}x${height}` === last) return;
      last = `${width}x${height}`;
      browser.command('browser_fab_size', { width, height });
    };
    report();
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => observer.disconnect();
  }, [browser]);
  return ref;
}

// The button's hints are drawn by this page above the button, growing its view upwards, rather
// than left to the system's tooltips: those outlive a click and the sheet it opens, and near
// the corner they fall outside the window. A hint shows after a short rest of the pointer (or
// at once on keyboard focus) and goes on a click, when the pointer leaves, and whenever the
// button changes what it offers.
const HINT_DELAY_MS = 600;

function useHint(look: string) {
  const [hint, setHint] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const hide = () => {
    clearTimeout(timer.current);
    setHint(null);
  };
  useEffect(() => hide(), [look]);
  useEffect(() => () => clearTimeout(timer.current), []);
  const hinted = (text: string) => ({
    onPointerEnter: () => {
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setHint(text), HINT_DELAY_MS);
    },
    onPointerLeave: hide,
    onPointerDown: hide,
    onFocus: (event: FocusEvent) => {
      if ((event.target as HTMLElement).matches(':focus-visible')) setHint(text);
    },
    onBlur: hide,
  });
  return { hint, hide, hinted };
}

function FloatingButton({ bridge, browser, overlay, downloads, settings, toasts, state, entries }: PageProps) {
  const ref = useReportedSize(browser);
  const [busy, setBusy] = useState(false);
  const look = buttonLook(downloads.tasks.value, overlay.started.value, overlay.saved.value);
  const { hint, hide, hinted } = useHint(look.kind);

  const openSheet = () => browser.command('browser_sheet', { open: true });
  const show = (screen: 'downloads' | 'library') => browser.command('browser_show_in_app', { screen });

  // One click: the main entry in its preselected format, started at once. Whatever stands in
  // the way (no analysis, no format, a refused start) is shown in the sheet instead.
  const downloadMain = async () => {
    const entry = mainEntry(entries);
    if (busy || !entry) return;
    const forUrl = state.url;
    setBusy(true);
    try {
      const outcome = await overlay.analyze(entry.link);
      const plan = outcome.kind === 'ready' ? planFor(outcome.info, 'video', settings.formatDefaults.peek()) : null;
      if (!plan) {
        openSheet();
        return;
      }
      try {
        const id = await startDownload(bridge, startRequest(plan.info, plan.option, plan.type, true));
        overlay.remember([id], forUrl);
      } catch (error) {
        toasts.show(`Could not start the download: ${errorText(error)}`);
        openSheet();
      }
    } finally {
      setBusy(false);
    }
  };

  let content;
  switch (look.kind) {
    case 'progress':
      content = (
        <button
          type="button"
          class="fab fab-progress"
          aria-label={`Downloading, ${look.percent} percent. Show downloads`}
          {...hinted('Show downloads')}
          onClick={() => show('downloads')}
        >
          <LoaderCircle class="spinner" size={16} aria-hidden="true" />
          <span class="fab-text">
            {look.percent}% · {look.speed}
          </span>
          <span class="fab-line" style={{ width: `${look.percent}%` }} aria-hidden="true" />
        </button>
      );
      break;
    case 'saved':
      content = (
        <div class="fab fab-split fab-saved">
          <button
            type="button"
            class="fab-main"
            {...hinted('Play in the Player')}
            onClick={() => void overlay.playSaved().catch((error) => toasts.show(errorText(error)))}
          >
            <CircleCheck size={16} aria-hidden="true" />
            <span class="fab-text">Saved · Play</span>
          </button>
          <button
            type="button"
            class="fab-more"
            aria-label="Dismiss"
            {...hinted('Dismiss')}
            onClick={overlay.dismissSaved}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </div>
      );
      break;
    case 'download':
      content = (
        <div class="fab fab-split">
          <button
            type="button"
            class="fab-main"
            {...hinted('Download the main media in the default format')}
            aria-busy={busy ? true : undefined}
            onClick={() => void downloadMain()}
          >
            {busy ? (
              <LoaderCircle class="spinner" size={16} aria-hidden="true" />
            ) : (
              <Download size={16} aria-hidden="true" />
            )}
            <span class="fab-text">{buttonLabel(entries.length)}</span>
          </button>
          <button
            type="button"
            class="fab-more"
            aria-label="Choose media and format"
            {...hinted('Choose media and format · Ctrl+Shift+S')}
            aria-keyshortcuts="Control+Shift+S"
            onClick={openSheet}
          >
            <ChevronUp size={16} aria-hidden="true" />
          </button>
        </div>
      );
      break;
  }

  return (
    <div class="fab-host" ref={ref} onKeyDown={(event) => event.key === 'Escape' && hide()}>
      {hint && (
        <div class="fab-hint" role="tooltip">
          {hint}
        </div>
      )}
      {content}
    </div>
  );
}

function EntryRow({
  entry,
  checked,
  onToggle,
}: {
  entry: MediaEntry;
  checked: boolean;
  onToggle: (on: boolean) => void;
}) {
  const Icon = KIND_ICONS[entry.kind];
  const detail = entry.sizeBytes !== null ? formatBytes(entry.sizeBytes) : entry.detail;
  return (
    <li>
      <label class={`sheet-entry${checked ? ' is-checked' : ''}`}>
        <input type="checkbox" checked={checked} onChange={(event) => onToggle(event.currentTarget.checked)} />
        <span class={`entry-mark entry-${entry.kind}`}>
          <Icon size={16} aria-hidden="true" />
        </span>
        <span class="entry-text">
          <span class="entry-title" title={entry.link}>
            {entry.title}
          </span>
          <span class="entry-meta">
            {KIND_LABELS[entry.kind]} · {detail}
          </span>
        </span>
      </label>
    </li>
  );
}

function Sheet({ bridge, browser, overlay, settings, tools, toasts, state, entries }: PageProps) {
  const [checked, setChecked] = useState<ReadonlySet<string>>(() => {
    const main = mainEntry(entries);
    return new Set(main ? [main.key] : []);
  });
  // The type the user asked for; an analysis without options of it shows the first type that
  // has some, and the next analysis tries the asked-for type again.
  const wanted = useRef<FormatType>('video');
  const [type, setType] = useState<FormatType>('video');
  const [selected, setSelected] = useState<string | null>(null);
  // The subtitle tracks checked, of the first entry's analysis.
  const [subtitles, setSubtitles] = useState<SubtitleChoice>(NO_SUBTITLES);
  const [starting, setStarting] = useState(false);
  const sheetRef = useRef<HTMLElement>(null);

  const checkedEntries = entries.filter((entry) => checked.has(entry.key));
  const first = checkedEntries[0] ?? null;
  const firstLink = first?.link ?? null;

  useEffect(() => {
    sheetRef.current?.focus();
  }, []);

  const { view, retry } = useAnalysis(overlay, firstLink, tools, (outcome) => {
    const shown = initialType(outcome.info.formats, wanted.current);
    setType(shown);
    setSelected(preselect(formatOptions(outcome.info.formats, shown), shown, settings.formatDefaults.peek()));
    setSubtitles(NO_SUBTITLES);
  });

  const close = () => browser.command('browser_sheet', { open: false });
  const info = view.kind === 'ready' ? view.info : null;
  const options = info ? formatOptions(info.formats, type) : [];
  const tracks = info?.formats.subtitles ?? [];
  const option = options.find((candidate) => candidate.id === selected) ?? null;
  const chosen = type === 'subtitles' ? checkedTracks(tracks, subtitles).length > 0 : option !== null;
  const canStart = info !== null && chosen && !starting;

  const toggle = (key: string, on: boolean) => {
    const next = new Set(checked);
    if (on) next.add(key);
    else next.delete(key);
    setChecked(next);
  };

  const chooseType = (next: FormatType) => {
    wanted.current = next;
    setType(next);
    setSelected(preselect(info ? formatOptions(info.formats, next) : [], next, settings.formatDefaults.peek()));
  };

  const start = async (startNow: boolean) => {
    if (!canStart || !info) return;
    const forUrl = state.url;
    setStarting(true);
    try {
      const result = await startChecked({
        defaults: settings.formatDefaults.peek(),
        first: { info, option, type },
        subtitles,
        rest: checkedEntries.slice(1).map((entry) => entry.link),
        startNow,
        analyze: overlay.analyze,
        start: (request) => startDownload(bridge, request),
      });
      if (result.error !== null) {
        toasts.show(`Could not start the download: ${result.error}`);
        return;
      }
      overlay.remember(result.ids, forUrl);
      if (result.ids.length > 0) close();
    } finally {
      setStarting(false);
    }
  };

  // Subtitles are offered only by a source that has some.
  const typeOptions: ChoiceOption<FormatType>[] = shownTypes(info?.formats ?? null).map((value) => ({
    value,
    label: FORMAT_TYPE_LABELS[value],
  }));

  let analysis;
  switch (view.kind) {
    case 'none':
      analysis = <p class="sheet-state muted">Select at least one item.</p>;
      break;
    case 'loading':
      analysis = (
        <div class="sheet-state" aria-busy="true">
          <LoaderCircle class="spinner" size={22} aria-hidden="true" />
          <p>Reading available formats…</p>
        </div>
      );
      break;
    case 'no_media':
      analysis = (
        <div class="sheet-state">
          <CircleAlert class="state-icon" size={22} aria-hidden="true" />
          <p class="sheet-state-title">No downloadable media found</p>
          {view.reason ? <p class="reason">{view.reason}</p> : <p class="muted">{NO_MEDIA_HINT}</p>}
          <button type="button" onClick={retry}>
            Try again
          </button>
        </div>
      );
      break;
    case 'playlist':
      // The main window's analysis lists the entries to choose from; the sheet has no room.
      analysis = (
        <div class="sheet-state">
          <p class="sheet-state-title">{view.playlist.title}</p>
          <p class="muted">This link is a list. Paste it on Home in the main window to choose its videos.</p>
        </div>
      );
      break;
    case 'needs_components':
      analysis = (
        <div class="sheet-tools">
          <p class="muted">
            Reading the formats of this item needs yt-dlp. Download the media tools once; the analysis then continues
            by itself.
          </p>
          <MediaTools tools={tools} toasts={toasts} />
        </div>
      );
      break;
    case 'ready':
      analysis =
        type === 'subtitles' ? (
          <SubtitlePicker tracks={tracks} choice={subtitles} onChange={setSubtitles} />
        ) : options.length === 0 ? (
          <p class="format-empty">No formats in this group.</p>
        ) : (
          <div class="sheet-quality">
            <span class="field-label" id="sheet-quality-label">
              Quality
            </span>
            <ul class="format-list" role="radiogroup" aria-labelledby="sheet-quality-label">
              {options.map((candidate) => (
                <OptionRow
                  key={candidate.id}
                  option={candidate}
                  selected={candidate.id === selected}
                  onSelect={() => setSelected(candidate.id)}
                />
              ))}
            </ul>
            {type === 'video' && tracks.length > 0 && (
              <SubtitleRow tracks={tracks} choice={subtitles} onChange={setSubtitles} />
            )}
          </div>
        );
      break;
  }

  const host = hostOf(state.url);
  return (
    <div class="sheet-layer">
      <div class="sheet-backdrop" onClick={close} />
      <section
        class="sheet"
        role="dialog"
        aria-modal="true"
        aria-labelledby="sheet-title"
        tabIndex={-1}
        ref={sheetRef}
      >
        <header class="sheet-header">
          <div class="sheet-heading">
            <h2 id="sheet-title">Download from this page</h2>
            <p class="muted">
              {host} · {entries.length} media found
            </p>
          </div>
          <button type="button" class="icon-button ghost" aria-label="Close" title="Close · Esc" onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>

        <div class="sheet-body">
          <span class="field-label" id="sheet-media-label">
            Media on this page
          </span>
          <ul class="sheet-entries" aria-labelledby="sheet-media-label">
            {entries.map((entry) => (
              <EntryRow
                key={entry.key}
                entry={entry}
                checked={checked.has(entry.key)}
                onToggle={(on) => toggle(entry.key, on)}
              />
            ))}
          </ul>

          <span class="field-label" id="sheet-type-label">
            Format type
          </span>
          <Choice name="sheet-format-type" label="Format type" value={type} options={typeOptions} onChange={chooseType} />

          <div class="sheet-analysis">{analysis}</div>
        </div>

        <footer class="sheet-footer">
          <div class="save-to">
            <span class="muted">Save to</span>
            <span class="path" title={settings.downloadDir.value ?? undefined}>
              {settings.downloadDir.value ?? '…'}
            </span>
            <button type="button" onClick={() => void settings.pickDownloadDir()}>
              Change
            </button>
          </div>
          <div class="sheet-actions">
            <button type="button" disabled={!canStart} onClick={() => void start(false)}>
              <ListPlus size={16} aria-hidden="true" />
              Add to queue
            </button>
            <button type="button" class="primary" disabled={!canStart} onClick={() => void start(true)}>
              {starting ? (
                <LoaderCircle class="spinner" size={16} aria-hidden="true" />
              ) : (
                <Download size={16} aria-hidden="true" />
              )}
              {sheetDownloadLabel(checkedEntries.length, option)}
            </button>
          </div>
        </footer>
      </section>
      <ToastArea toasts={toasts} />
    </div>
  );
}
