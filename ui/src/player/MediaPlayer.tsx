// SPDX-License-Identifier: GPL-3.0-or-later
import {
  Captions,
  EighthNotes,
  Maximize,
  Minimize,
  Pause,
  PictureInPicture2,
  Play,
  RotateCcw,
  RotateCw,
  SkipBack,
  SkipForward,
  Volume2,
  VolumeX,
} from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { assetUrl } from '../bridge/asset';
import { durationLabel, formatName, type LibraryStore, type MediaItem, type MediaTrack } from '../library';
import { Menu, placeUnder, type MenuPlace } from '../shared/Menu';
import {
  SKIP_SECS,
  START_VOLUME,
  mutedVolume,
  neighbours,
  nextSpeed,
  playerCommand,
  skipTo,
  speedLabel,
  trackMenu,
  trackModes,
  type PlayerCommand,
} from './controls';
import { keepPosition, resumePosition, type PositionStorage } from './position';

interface MediaPlayerProps {
  library: LibraryStore;
  item: MediaItem;
  onSelect(item: MediaItem): void;
  onFullscreenChange(fullscreen: boolean): void;
}

function positionStorage(): PositionStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null; // storage refused for this page
  }
}

function isField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return (
    target.isContentEditable ||
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement
  );
}

const timeText = (secs: number) => durationLabel(Number.isFinite(secs) ? secs : 0) ?? '0:00';

function pictureInPictureOffered(): boolean {
  return (
    typeof document !== 'undefined' &&
    document.pictureInPictureEnabled === true &&
    typeof HTMLVideoElement.prototype.requestPictureInPicture === 'function'
  );
}

// One item's playback; keyed by the item, so that every item starts with a fresh element and
// fresh state. The element itself plays the file, read through the asset endpoint.
export function MediaPlayer({ library, item, onSelect, onFullscreenChange }: MediaPlayerProps) {
  const media = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  // Set once the metadata is in and a remembered position applied: before that the element's
  // position says nothing, and must not overwrite what is stored.
  const loaded = useRef(false);
  // Playback reached the end and has not started again since; kept apart from the element's
  // `ended`, which a seek clears before playback goes on.
  const finished = useRef(false);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(item.durationSecs ?? Number.NaN);
  const [volume, setVolume] = useState(START_VOLUME);
  const [rate, setRate] = useState(1);
  const [failed, setFailed] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const [pip, setPip] = useState(false);
  // The video's subtitle files, the one shown (none at first) and where their menu is open.
  const [tracks, setTracks] = useState<readonly MediaTrack[]>([]);
  const [shownTrack, setShownTrack] = useState<number | null>(null);
  const [trackMenuAt, setTrackMenuAt] = useState<MenuPlace | null>(null);
  // A press on the button while its menu is open closes the menu (the menu sees the press
  // first); the click that follows must not open it again.
  const menuWasOpen = useRef(false);
  const trackButton = useRef<HTMLButtonElement>(null);
  const video = item.kind === 'video';
  const storage = positionStorage();

  const remember = (ended: boolean, element = media.current) => {
    if (!element || !storage || !loaded.current) return;
    keepPosition(storage, item.id, element.currentTime, element.duration, ended);
  };
  // The handlers below outlive renders; they read the latest closure through this.
  const rememberRef = useRef(remember);
  rememberRef.current = remember;

  useEffect(() => {
    const element = media.current;
    if (element) element.volume = START_VOLUME;
    // Leaving the item (another item, another screen) and closing the page both remember.
    const onPageHide = () => rememberRef.current(false);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      window.removeEventListener('pagehide', onPageHide);
      if (element && !element.ended) rememberRef.current(false, element);
      if (element && document.pictureInPictureElement === element) {
        void document.exitPictureInPicture().catch(() => {});
      }
    };
  }, []);

  useEffect(() => {
    if (!video) return;
    let current = true;
    void library.tracks(item.id).then((found) => {
      if (current) setTracks(found);
    });
    return () => {
      current = false;
    };
  }, [library, item.id, video]);

  // The element's text tracks follow the <track> elements in order; new ones start disabled.
  useEffect(() => {
    const list = media.current?.textTracks;
    if (!list) return;
    trackModes(list.length, shownTrack).forEach((mode, index) => {
      const track = list[index];
      if (track && track.mode !== mode) track.mode = mode;
    });
  }, [tracks, shownTrack]);

  useEffect(() => {
    const onChange = () => {
      const now =
        document.fullscreenElement !== null && document.fullscreenElement === stage.current;
      setFullscreen(now);
      onFullscreenChange(now);
    };
    document.addEventListener('fullscreenchange', onChange);
    return () => {
      document.removeEventListener('fullscreenchange', onChange);
      if (document.fullscreenElement && document.fullscreenElement === stage.current) {
        void document.exitFullscreen().catch(() => {});
      }
      onFullscreenChange(false);
    };
  }, [onFullscreenChange]);

  // Once the end is reached the engine stays there: a play or a seek must say where to go on
  // from (WebKitGTK neither starts over by itself nor shows the frame of a seek at the end).
  const playFrom = (element: HTMLMediaElement, at: number) => {
    element.currentTime = at;
    setPosition(at);
    void element.play().catch(() => {});
  };

  const togglePlay = () => {
    const element = media.current;
    if (!element || failed) return;
    if (element.ended || finished.current) playFrom(element, 0);
    else if (element.paused) void element.play().catch(() => {});
    else element.pause();
  };

  const seek = (at: number) => {
    const element = media.current;
    if (!element) return;
    if (element.ended || finished.current) {
      playFrom(element, at);
      return;
    }
    element.currentTime = at;
    setPosition(at);
  };

  const skip = (delta: number) => {
    const element = media.current;
    if (!element || !loaded.current) return;
    seek(skipTo(element.currentTime, delta, element.duration));
  };

  const toggleFullscreen = (want = !fullscreen) => {
    if (want && stage.current && !document.fullscreenElement) {
      void stage.current.requestFullscreen().catch(() => {});
    } else if (!want && document.fullscreenElement) {
      void document.exitFullscreen().catch(() => {});
    }
  };

  const commands: Record<PlayerCommand, () => void> = {
    toggle: togglePlay,
    back: () => skip(-SKIP_SECS),
    forward: () => skip(SKIP_SECS),
    fullscreen: () => toggleFullscreen(true),
    'exit-fullscreen': () => toggleFullscreen(false),
  };
  const commandsRef = useRef(commands);
  commandsRef.current = commands;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const target = event.target;
      const command = playerCommand({
        key: event.key,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        metaKey: event.metaKey,
        inField: isField(target),
        onButton:
          target instanceof HTMLElement && target.closest('button, [role="menuitem"]') !== null,
        dialogOpen: document.querySelector('dialog[open]') !== null,
        fullscreen: document.fullscreenElement !== null,
      });
      if (!command) return;
      event.preventDefault();
      commandsRef.current[command]();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const { previous, next, nextOnNextPage } = neighbours(
    library.items.value,
    library.total.value,
    item.id,
  );
  const goNext = async () => {
    if (next) return onSelect(next);
    await library.loadMore();
    const list = library.items.value;
    const following = list[list.findIndex((entry) => entry.id === item.id) + 1];
    if (following) onSelect(following);
  };

  const src = assetUrl(item.path);
  const mediaEvents = {
    preload: 'metadata' as const,
    src,
    onLoadedMetadata: () => {
      const element = media.current;
      if (!element) return;
      setDuration(element.duration);
      const at = storage ? resumePosition(storage, item.id, element.duration) : null;
      if (at !== null) element.currentTime = at;
      loaded.current = true;
      element.playbackRate = rate;
      // Playback starts by itself; a refusal (no user gesture yet) leaves it paused.
      void element.play().catch(() => {});
    },
    onDurationChange: () => setDuration(media.current?.duration ?? Number.NaN),
    onTimeUpdate: () => setPosition(media.current?.currentTime ?? 0),
    onPlay: () => {
      finished.current = false;
      setPlaying(true);
    },
    onPause: () => {
      setPlaying(false);
      // When the end is reached "pause" comes first; the position is then near the end anyway.
      if (!media.current?.ended) rememberRef.current(false);
    },
    onEnded: () => {
      finished.current = true;
      setPlaying(false);
      rememberRef.current(true);
    },
    onVolumeChange: () => setVolume(media.current?.volume ?? volume),
    onRateChange: () => setRate(media.current?.playbackRate ?? 1),
    onError: () => {
      setFailed(true);
      setPlaying(false);
    },
  };

  const setElementVolume = (value: number) => {
    const element = media.current;
    if (element) element.volume = Math.min(1, Math.max(0, Math.round(value * 10) / 10));
  };

  const speed = () => {
    const element = media.current;
    const rateNext = nextSpeed(element?.playbackRate ?? rate);
    if (element) element.playbackRate = rateNext;
    setRate(rateNext);
  };

  const togglePip = async () => {
    const element = media.current;
    if (!element) return;
    try {
      if (document.pictureInPictureElement === element) await document.exitPictureInPicture();
      else await element.requestPictureInPicture();
    } catch {
      // The engine can refuse (no frame yet); nothing changes then.
    }
  };

  const knownDuration = Number.isFinite(duration) && duration > 0;
  const trackEntries = trackMenu(tracks, shownTrack);

  return (
    <div class={`player-stage${fullscreen ? ' is-fullscreen' : ''}`} ref={stage}>
      <div class="player-surface">
        {video ? (
          <video
            ref={media}
            class="player-video"
            playsInline
            onClick={togglePlay}
            onDblClick={() => toggleFullscreen()}
            onEnterPictureInPicture={() => setPip(true)}
            onLeavePictureInPicture={() => setPip(false)}
            // The subtitle files come from the asset endpoint, which in the desktop window is
            // another origin: the element reads them only as a CORS request.
            crossOrigin="anonymous"
            {...mediaEvents}
          >
            {tracks.map((track, index) => (
              <track
                key={track.path}
                kind="subtitles"
                srclang={track.language}
                label={trackEntries[index + 1]?.label ?? track.label}
                src={assetUrl(track.path)}
              />
            ))}
          </video>
        ) : (
          <div class="player-audio" onDblClick={() => toggleFullscreen()}>
            <EighthNotes size={96} aria-hidden="true" />
            <audio ref={media} {...mediaEvents} />
          </div>
        )}
        {failed && (
          <div class="player-failure" role="alert">
            <p>
              {item.missing
                ? 'The file is no longer on disk.'
                : `This format cannot be played here (${formatName(item)}).`}
            </p>
            <button type="button" onClick={() => void library.openExternal(item.id)}>
              Open with system player
            </button>
          </div>
        )}
      </div>

      <div class="player-seek">
        <input
          type="range"
          aria-label="Position"
          min={0}
          max={knownDuration ? duration : 0}
          step={1}
          value={position}
          disabled={!knownDuration || failed}
          onInput={(event) => seek(Number(event.currentTarget.value))}
        />
        <span class="player-time">
          {timeText(position)} / {knownDuration ? timeText(duration) : '—'}
        </span>
      </div>

      <div class="player-controls">
        <div class="player-group">
          <button
            type="button"
            class="icon-button"
            aria-label="Previous"
            title="Previous"
            disabled={!previous}
            onClick={() => previous && onSelect(previous)}
          >
            <SkipBack size={18} />
          </button>
          <button
            type="button"
            class="icon-button"
            aria-label="Back 10 seconds"
            title="Back 10 seconds"
            disabled={failed}
            onClick={() => skip(-SKIP_SECS)}
          >
            <RotateCcw size={18} />
          </button>
          <button
            type="button"
            class="icon-button player-play"
            aria-label="Play/Pause (Space)"
            title="Play/Pause (Space)"
            disabled={failed}
            onClick={togglePlay}
          >
            {playing ? <Pause size={20} /> : <Play size={20} />}
          </button>
          <button
            type="button"
            class="icon-button"
            aria-label="Forward 10 seconds"
            title="Forward 10 seconds"
            disabled={failed}
            onClick={() => skip(SKIP_SECS)}
          >
            <RotateCw size={18} />
          </button>
          <button
            type="button"
            class="icon-button"
            aria-label="Next"
            title="Next"
            disabled={!next && !nextOnNextPage}
            onClick={() => void goNext()}
          >
            <SkipForward size={18} />
          </button>
        </div>

        <div class="player-group">
          <button
            type="button"
            class="icon-button"
            aria-label={volume > 0 ? 'Mute' : 'Unmute'}
            title={volume > 0 ? 'Mute' : 'Unmute'}
            onClick={() => setElementVolume(mutedVolume(volume))}
          >
            {volume > 0 ? <Volume2 size={18} /> : <VolumeX size={18} />}
          </button>
          <input
            type="range"
            class="player-volume"
            aria-label="Volume"
            min={0}
            max={1}
            step={0.1}
            value={volume}
            onInput={(event) => setElementVolume(Number(event.currentTarget.value))}
          />
        </div>

        <div class="player-group">
          <button
            type="button"
            class="player-speed"
            aria-label="Playback speed"
            title="Playback speed"
            onClick={speed}
          >
            {speedLabel(rate)}
          </button>
          {tracks.length > 0 ? (
            <button
              ref={trackButton}
              type="button"
              class={`icon-button${shownTrack === null ? '' : ' is-on'}`}
              aria-label="Subtitles"
              title="Subtitles"
              aria-haspopup="menu"
              aria-expanded={trackMenuAt !== null}
              disabled={failed}
              onPointerDown={() => (menuWasOpen.current = trackMenuAt !== null)}
              onClick={(event) => {
                if (menuWasOpen.current) menuWasOpen.current = false;
                else setTrackMenuAt(placeUnder(event.currentTarget));
              }}
            >
              <Captions size={18} />
            </button>
          ) : (
            <button
              type="button"
              class="icon-button"
              aria-label="Subtitles (no subtitle track in this file)"
              title="Subtitles (no subtitle track in this file)"
              disabled
            >
              <Captions size={18} />
            </button>
          )}
          {video && pictureInPictureOffered() && (
            <button
              type="button"
              class="icon-button"
              aria-label="Picture in picture"
              title="Picture in picture"
              aria-pressed={pip}
              disabled={failed}
              onClick={() => void togglePip()}
            >
              <PictureInPicture2 size={18} />
            </button>
          )}
          <button
            type="button"
            class="icon-button"
            aria-label={fullscreen ? 'Exit fullscreen (Esc)' : 'Fullscreen (F)'}
            title={fullscreen ? 'Exit fullscreen (Esc)' : 'Fullscreen (F)'}
            onClick={() => toggleFullscreen()}
          >
            {fullscreen ? <Minimize size={18} /> : <Maximize size={18} />}
          </button>
        </div>
      </div>
      {trackMenuAt && (
        <Menu
          label="Subtitles"
          at={trackMenuAt}
          entries={trackEntries.map((entry) => ({
            label: entry.label,
            checked: entry.checked,
            onSelect: () => setShownTrack(entry.index),
          }))}
          onClose={(focusBack) => {
            setTrackMenuAt(null);
            if (focusBack) trackButton.current?.focus();
          }}
        />
      )}
    </div>
  );
}
