// SPDX-License-Identifier: GPL-3.0-or-later
import { ClipboardPaste, EighthNotes, Film, FolderOpen, Layers, Link, ListVideo, Music4 } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { assetUrl } from '../bridge/asset';
import { DiskBar } from '../shared/DiskBar';
import { formatBytes } from '../shared/format';
import type { LibraryStore, MediaItem } from '../library';
import { relativeTime } from '../shared/time';
import type { Toasts } from '../shared/toasts';
import { useNow } from '../shared/useNow';
import { fieldPaste, pastedToAnalyze, type LinkFlow } from '../analysis/link';
import type { SettingsStore } from '../settings';
import { AlsoPasted } from './AlsoPasted';
import { BatchSheet } from './BatchSheet';
import '../shared/forms.css';
import './home.css';

interface HomeProps {
  link: LinkFlow;
  library: LibraryStore;
  settings: SettingsStore;
  bridge: Bridge;
  toasts: Toasts;
  // Whether the page runs in the desktop window, whose engine does not let scripts read the
  // clipboard.
  desktop: boolean;
  // Checks the text and opens its analysis.
  onAnalyze: (text: string) => void;
  // Pasted links: the first is analysed, the others wait under the analysis.
  onAnalyzeAll: (links: string[]) => void;
  // One of the links that wait.
  onAnalyzeOther: (url: string) => void;
  onPlay: (item: MediaItem) => void;
  onOpenLibrary: () => void;
  onShowDownloads: () => void;
}

const CLIPBOARD_REFUSED = 'Clipboard access was refused. Press Ctrl+V in the field instead.';
const CLIPBOARD_EMPTY = 'The clipboard holds no text to paste.';

function RecentItem({ item, now, onPlay }: { item: MediaItem; now: number; onPlay: (item: MediaItem) => void }) {
  const Icon = item.kind === 'audio' ? EighthNotes : Film;
  return (
    <li>
      <button type="button" class="recent-item" onClick={() => onPlay(item)}>
        <span class="recent-thumb">
          {item.thumbnail ? (
            <img src={assetUrl(item.thumbnail)} alt="" loading="lazy" />
          ) : (
            <Icon size={20} aria-hidden="true" />
          )}
        </span>
        <span class="recent-text">
          <span class="recent-title">{item.title}</span>
          <span class="recent-meta">
            {[item.sourceHost, formatBytes(item.sizeBytes), relativeTime(item.addedAt, now)].filter(Boolean).join(' · ')}
          </span>
        </span>
      </button>
    </li>
  );
}

function Stat({ label, count, bytes }: { label: string; count: number; bytes: number }) {
  return (
    <div class="stat">
      <span class="stat-label">{label}</span>
      <span class="stat-count">{count}</span>
      <span class="stat-bytes">{formatBytes(bytes)}</span>
    </div>
  );
}

export const PLAYLIST_HINT =
  'Paste a link to a playlist, channel or podcast feed to pick the videos to download.';
export const AUDIO_HINT = 'Paste a link: the analysis opens on Audio only.';

function WayCard({
  icon,
  title,
  text,
  onClick,
}: {
  icon: ComponentChildren;
  title: string;
  text: string;
  onClick: () => void;
}) {
  return (
    <li>
      <button type="button" class="way-card" onClick={onClick}>
        {icon}
        <span class="way-text">
          <span class="planned-title">{title}</span>
          <span class="muted">{text}</span>
        </span>
      </button>
    </li>
  );
}

export function HomeScreen({
  link,
  library,
  settings,
  bridge,
  toasts,
  desktop,
  onAnalyze,
  onAnalyzeAll,
  onAnalyzeOther,
  onPlay,
  onOpenLibrary,
  onShowDownloads,
}: HomeProps) {
  const now = useNow(false);
  // The batch sheet, with the text it opens with; null while closed.
  const [batch, setBatch] = useState<string | null>(null);
  // The playlist card's hint under the link field.
  const [playlistHint, setPlaylistHint] = useState(false);
  const recent = library.recent.value;
  const overview = library.overview.value;

  useEffect(() => library.start(), [library]);

  const focusField = () => {
    const field = document.getElementById('media-link') as HTMLInputElement | null;
    field?.focus();
    field?.select();
  };

  // The button reads the clipboard: in the desktop window through the shell (its engine
  // refuses scripts the clipboard), in a browser on `lumeroa serve` through the web's
  // interface, which asks the user once.
  const readClipboard = async (): Promise<string | null> => {
    if (desktop) return bridge.invoke('clipboard_read_text');
    if (!navigator.clipboard?.readText) throw new Error('no clipboard interface');
    return navigator.clipboard.readText();
  };
  const paste = async () => {
    let text: string | null;
    try {
      text = await readClipboard();
    } catch {
      focusField();
      toasts.show(CLIPBOARD_REFUSED);
      return;
    }
    if (!text?.trim()) {
      focusField();
      toasts.show(CLIPBOARD_EMPTY, 'info');
      return;
    }
    const links = pastedToAnalyze(text);
    if (links && links.length > 1) setBatch(text);
    else if (links) onAnalyzeAll(links);
  };

  // A paste into the field: one link goes in as typed text would, a link inside other text
  // replaces the field's text, several links open the batch sheet with them.
  const onFieldPaste = (event: ClipboardEvent) => {
    const text = event.clipboardData?.getData('text/plain') ?? '';
    const action = fieldPaste(text);
    if (action.kind === 'insert') return;
    event.preventDefault();
    if (action.kind === 'replace') link.edit(action.link);
    else setBatch(text);
  };

  const showPlaylistHint = () => {
    link.want(null);
    setPlaylistHint(true);
    focusField();
  };

  // Audio mode: the next link's analysis opens on "Audio only".
  const audioOnly = () => {
    setPlaylistHint(false);
    link.want('audio');
    focusField();
  };

  const openFolder = async () => {
    try {
      await bridge.invoke('downloads_open_folder');
    } catch (error) {
      toasts.show(errorText(error));
    }
  };

  return (
    <section class="screen home" aria-labelledby="home-title">
      <header class="screen-header">
        <div>
          <h1 id="home-title">Home</h1>
          <p class="screen-subtitle">Paste a link to a video or a song to see what can be saved from it.</p>
        </div>
      </header>

      <form
        class="link-card"
        noValidate
        onSubmit={(event) => {
          event.preventDefault();
          onAnalyze(link.text.value);
        }}
      >
        <label class="field-label" for="media-link">
          Media link
        </label>
        <div class="link-row">
          <div class={`link-input${link.error.value ? ' has-error' : ''}`}>
            <Link size={16} aria-hidden="true" />
            <input
              id="media-link"
              data-link-field=""
              type="text"
              inputMode="url"
              autoComplete="off"
              spellcheck={false}
              placeholder="https://"
              value={link.text.value}
              aria-invalid={link.error.value ? true : undefined}
              aria-describedby={link.error.value ? 'media-link-error' : 'media-link-notice'}
              onInput={(event) => link.edit(event.currentTarget.value)}
              onPaste={onFieldPaste}
            />
          </div>
          <button type="button" onClick={() => void paste()}>
            <ClipboardPaste size={16} aria-hidden="true" />
            Paste
          </button>
          <button type="submit" class="primary" disabled={link.checking.value}>
            Analyze
          </button>
        </div>
        {link.error.value && (
          <p class="field-error" id="media-link-error" role="alert">
            {link.error.value}
          </p>
        )}
        {playlistHint && (
          <p class="field-hint playlist-hint" role="status">
            {PLAYLIST_HINT}
          </p>
        )}
        {link.wanted.value === 'audio' && (
          <p class="field-hint playlist-hint" role="status">
            {AUDIO_HINT}
          </p>
        )}
        <p class="link-notice" id="media-link-notice">
          Only download media you own or have permission to save.
        </p>
        <p class="field-hint">Tip: drag a link from your browser onto this window.</p>
      </form>

      <AlsoPasted link={link} onAnalyze={onAnalyzeOther} />

      <div class="home-grid">
        <section class="home-card" aria-labelledby="recent-title">
          <div class="card-header">
            <h2 id="recent-title">Recent</h2>
            <button type="button" class="ghost" onClick={onOpenLibrary}>
              Open library
            </button>
          </div>
          {recent.length > 0 ? (
            <ul class="recent-list">
              {recent.slice(0, 4).map((item) => (
                <RecentItem key={item.id} item={item} now={now} onPlay={onPlay} />
              ))}
            </ul>
          ) : (
            <p class="muted card-empty">
              {library.ready.value ? 'Nothing downloaded yet. Finished downloads appear here.' : 'Loading…'}
            </p>
          )}
        </section>

        <section class="home-card" aria-labelledby="stats-title">
          <div class="card-header">
            <h2 id="stats-title">Library</h2>
            <button type="button" class="ghost" onClick={() => void openFolder()}>
              <FolderOpen size={16} aria-hidden="true" />
              Open folder
            </button>
          </div>
          {overview ? (
            <>
              <div class="stats">
                <Stat label="All files" count={overview.stats.count} bytes={overview.stats.totalBytes} />
                <Stat label="Video" count={overview.stats.videoCount} bytes={overview.stats.videoBytes} />
                <Stat label="Audio" count={overview.stats.audioCount} bytes={overview.stats.audioBytes} />
              </div>
              {overview.disk ? (
                <DiskBar disk={overview.disk} libraryBytes={overview.stats.totalBytes} />
              ) : (
                <p class="muted">The drive’s size is not available.</p>
              )}
              <p class="path muted" title={overview.downloadDir}>
                {overview.downloadDir}
              </p>
            </>
          ) : (
            <p class="muted card-empty">Loading…</p>
          )}
        </section>
      </div>

      <section class="planned" aria-labelledby="planned-title">
        <h2 id="planned-title">More ways to download</h2>
        <ul class="planned-list">
          <WayCard
            icon={<ListVideo size={20} aria-hidden="true" />}
            title="Playlist"
            text="Pick the videos of a playlist, channel or feed and download them together."
            onClick={showPlaylistHint}
          />
          <WayCard
            icon={<Layers size={20} aria-hidden="true" />}
            title="Batch links"
            text="Paste many links and queue them together."
            onClick={() => setBatch('')}
          />
          <WayCard
            icon={<Music4 size={20} aria-hidden="true" />}
            title="Audio only"
            text="Keep just the sound of a video in one step."
            onClick={audioOnly}
          />
        </ul>
      </section>

      {batch !== null && (
        <BatchSheet
          bridge={bridge}
          settings={settings}
          toasts={toasts}
          initialText={batch}
          onClose={() => setBatch(null)}
          onShowDownloads={onShowDownloads}
        />
      )}
    </section>
  );
}
