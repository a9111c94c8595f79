// SPDX-License-Identifier: GPL-3.0-or-later
import { EighthNotes, PanelRight } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { formatBytes } from '../shared/format';
import {
  audioCodecLabel,
  formatName,
  resolutionLabel,
  videoCodecLabel,
  type LibraryStore,
  type MediaItem,
} from '../library';
import type { Toasts } from '../shared/toasts';
import { upNext } from './controls';
import { MediaPlayer } from './MediaPlayer';
import './player.css';

export interface PlayerScreenProps {
  library: LibraryStore;
  item: MediaItem | null;
  onSelect(item: MediaItem): void;
  onOpenLibrary(): void;
  toasts: Toasts;
}

const WIDE_QUERY = '(min-width: 1280px)';

function useWideWindow(): boolean {
  const [wide, setWide] = useState(() => window.matchMedia(WIDE_QUERY).matches);
  useEffect(() => {
    const query = window.matchMedia(WIDE_QUERY);
    const onChange = () => setWide(query.matches);
    query.addEventListener('change', onChange);
    onChange();
    return () => query.removeEventListener('change', onChange);
  }, []);
  return wide;
}

function FileDetails({ item }: { item: MediaItem }) {
  const format = formatName(item);
  // An MP3 file holds MP3 sound: the name is said once.
  const codecs = [videoCodecLabel(item.videoCodec), audioCodecLabel(item.audioCodec)].filter(
    (codec) => codec && codec !== format,
  );
  return (
    <section class="player-details" aria-labelledby="player-details-title">
      <h2 id="player-details-title">File details</h2>
      <dl>
        <dt>Format</dt>
        <dd>{[format, ...codecs].join(' · ')}</dd>
        <dt>Resolution</dt>
        <dd>{resolutionLabel(item) ?? '—'}</dd>
        <dt>Size</dt>
        <dd>{formatBytes(item.sizeBytes)}</dd>
        <dt>Location</dt>
        <dd class="player-path">{item.path}</dd>
      </dl>
    </section>
  );
}

function UpNext({ items, onSelect }: { items: MediaItem[]; onSelect(item: MediaItem): void }) {
  return (
    <section class="player-up-next" aria-labelledby="player-up-next-title">
      <h2 id="player-up-next-title">Up next</h2>
      {items.length === 0 ? (
        <p class="player-muted">Nothing else yet.</p>
      ) : (
        <ul>
          {items.map((item) => (
            <li key={item.id}>
              <button type="button" class="player-next-item" onClick={() => onSelect(item)}>
                <span class="player-next-title">{item.title}</span>
                <span class="player-muted">{item.sourceHost ?? formatBytes(item.sizeBytes)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// The player's command failures reach the user through the library store's error reporter, so
// `toasts` is not used here.
export function PlayerScreen({ library, item, onSelect, onOpenLibrary }: PlayerScreenProps) {
  const wide = useWideWindow();
  const [panelWanted, setPanelWanted] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);

  // The neighbours and "Up next" come from the library list.
  useEffect(() => library.start(), [library]);

  if (!item) {
    return (
      <section class="screen player player-idle" aria-labelledby="player-title">
        <EighthNotes size={40} aria-hidden="true" />
        <h1 id="player-title">Nothing is playing</h1>
        <p>Choose a video or a song in your library.</p>
        <button type="button" class="player-primary" onClick={onOpenLibrary}>
          Open library
        </button>
      </section>
    );
  }

  // The list holds the item as it is now (renamed, probed); the one handed over may be older.
  const items = library.items.value;
  const current = items.find((entry) => entry.id === item.id) ?? item;
  const panelShown = !fullscreen && (wide || panelWanted);

  return (
    <section
      class={`screen player${panelShown ? ' with-panel' : ''}`}
      aria-labelledby="player-title"
    >
      <div class="player-main">
        <header class="player-header">
          <h1 id="player-title" title={current.title}>
            {current.title}
          </h1>
          {!wide && (
            <button
              type="button"
              class="icon-button"
              aria-label="File details and up next"
              title="File details and up next"
              aria-pressed={panelWanted}
              onClick={() => setPanelWanted(!panelWanted)}
            >
              <PanelRight size={16} />
            </button>
          )}
        </header>
        <MediaPlayer
          key={current.id}
          library={library}
          item={current}
          onSelect={onSelect}
          onFullscreenChange={setFullscreen}
        />
      </div>
      {panelShown && (
        <aside class="player-panel">
          <FileDetails item={current} />
          <UpNext items={upNext(items, current)} onSelect={onSelect} />
        </aside>
      )}
    </section>
  );
}
