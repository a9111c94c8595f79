// SPDX-License-Identifier: GPL-3.0-or-later
import {
  ArrowLeft,
  CircleAlert,
  CircleCheck,
  Download,
  HardDrive,
  ListPlus,
  LoaderCircle,
  Play,
  Wrench,
} from 'lucide-preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { assetUrl } from '../bridge/asset';
import { BridgeError, errorText } from '../bridge/errors';
import { webviewHandler } from '../bridge/webview';
import type { MediaItem } from '../library/types';
import { Choice, type ChoiceOption } from '../shared/Choice';
import { MediaTools, updatedText, YTDLP, type SettingsStore, type ToolsStore } from '../settings';
import type { Toasts } from '../shared/toasts';
import {
  againStep,
  chosenRequest,
  emptyTypeText,
  fileNamePreview,
  formatOptions,
  FORMAT_TYPE_LABELS,
  initialType,
  preselect,
  requestTitle,
  shortQuality,
  shownTypes,
  spaceWarning,
  typedTitle,
  type FreeSpace,
} from './analysis';
import { readAnalysis, updateAndRetry } from './analyze';
import {
  FAILURE_ACTION_LABELS,
  failureView,
  SIGN_IN_ELSEWHERE,
  SIGN_IN_LABEL,
  signInWaitingText,
} from './failure';
import { listingText } from './playlist';
import { PlaylistView } from './PlaylistView';
import { checkedTracks, NO_SUBTITLES, subtitlesExtension, type SubtitleChoice } from './subtitles';
import { SubtitlePicker, SubtitleRow } from './SubtitlePicker';
import type { AnalysisProgress, FormatOption, FormatType, LibraryHit, MediaInfo } from './types';
import { useAnalysis, useUpdateOffer } from './useAnalysis';
import { useBridgeEvent } from '../shared/useBridgeEvent';
import '../shared/forms.css';
import './analysis.css';

interface AnalysisProps {
  url: string;
  bridge: Bridge;
  settings: SettingsStore;
  tools: ToolsStore;
  toasts: Toasts;
  onBack: () => void;
  onShowDownloads: () => void;
  // The type the analysis opens on when the source has it (Home's "Audio only" asks for audio).
  wanted?: FormatType | undefined;
  // Opens the player on a library item ("Already in your library" › Play); without it the
  // notice offers no Play button.
  onPlay?: ((item: MediaItem) => void) | undefined;
  // Starts a sign-in to the site a failed analysis names (the link is the one analysed); without
  // it the card offers none. `signingIn`: one started for this link waits for the user.
  onSignIn?: ((site: string) => void) | undefined;
  signingIn?: boolean | undefined;
}

export const ANALYSIS_PROGRESS = 'analysis://progress';

function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" class="ghost back-button" onClick={onBack}>
      <ArrowLeft size={16} aria-hidden="true" />
      Back
    </button>
  );
}

// What a link offers, read by the native side. Leaving the view stops waiting for the answer;
// an answer that arrives afterwards is dropped.
export function AnalysisView({
  url,
  bridge,
  settings,
  tools,
  toasts,
  onBack,
  onShowDownloads,
  wanted = 'video',
  onPlay,
  onSignIn,
  signingIn = false,
}: AnalysisProps) {
  // Read afresh for each visit and each attempt.
  const source = useMemo(() => ({ analyze: (link: string) => readAnalysis(bridge, link) }), [bridge]);
  const { view, retry } = useAnalysis(source, url, tools);
  const updateOffer = useUpdateOffer(view, tools);
  // The entries counted so far while the link is listed as a playlist; null while it is not.
  const [listed, setListed] = useState<number | null>(null);
  useBridgeEvent<AnalysisProgress>(
    bridge,
    ANALYSIS_PROGRESS,
    (payload) => {
      if (payload?.url === url && payload.stage === 'listing' && typeof payload.entries === 'number') {
        setListed(payload.entries);
      }
    },
    [url],
  );
  useEffect(() => {
    if (view.kind === 'loading') setListed(null);
  }, [view]);
  const work = tools.working.value;
  const updating = work?.id === YTDLP && work.action === 'update';

  // Inside the desktop shell's view (not a browser on `lumeroa serve`): only there is the in-app
  // browser.
  const desktop = webviewHandler(window) !== null;

  const updateThenRetry = async () => {
    const status = await updateAndRetry(tools, retry);
    if (status) toasts.show(updatedText(status), 'info');
  };

  // Back to Home, where the link field still holds the link, ready to be corrected.
  const checkLink = () => {
    onBack();
    requestAnimationFrame(() => document.getElementById('media-link')?.focus());
  };

  const openInBrowser = () => {
    bridge.invoke('browser_open', { url }).catch((error: unknown) => {
      toasts.show(`Could not open the browser: ${errorText(error)}`);
    });
  };

  switch (view.kind) {
    case 'loading':
      return (
        <section class="screen analysis analysis-waiting" aria-busy="true" aria-labelledby="analysis-title">
          <BackButton onBack={onBack} />
          <div class="analysis-state">
            <LoaderCircle class="spinner" size={32} aria-hidden="true" />
            <h1 id="analysis-title">{listed === null ? 'Reading available formats…' : listingText(listed)}</h1>
            <p class="muted path">{url}</p>
          </div>
        </section>
      );
    case 'no_media': {
      const failure = failureView(view.code, desktop, view.signIn ?? null);
      const act = failure.action === 'check-link' ? checkLink : failure.action === 'browser' ? openInBrowser : retry;
      // The in-app browser is the desktop window's: elsewhere the user's own browser's cookies
      // are the way in.
      const site = onSignIn && desktop ? failure.signIn : null;
      const serveHint = !desktop && failure.signIn !== null;
      // A newer yt-dlp comes first when it is on offer; then the sign-in the site asked for; then
      // whatever else the cause suggests.
      const signIn =
        site === null ? null : (
          <button type="button" class={updateOffer ? undefined : 'primary'} onClick={() => onSignIn?.(site)}>
            {SIGN_IN_LABEL}
          </button>
        );
      const cause =
        failure.action === 'none' ? null : (
          <button
            type="button"
            class={updateOffer || signIn ? undefined : 'primary'}
            disabled={updateOffer && updating}
            onClick={act}
          >
            {FAILURE_ACTION_LABELS[failure.action]}
          </button>
        );
      const action =
        signIn && cause ? (
          <div class="tool-actions">
            {signIn}
            {cause}
          </div>
        ) : (
          (signIn ?? cause)
        );
      return (
        <section class="screen analysis" aria-labelledby="analysis-title">
          <BackButton onBack={onBack} />
          <div class="analysis-state">
            <CircleAlert class="state-icon" size={32} aria-hidden="true" />
            <h1 id="analysis-title">{failure.heading}</h1>
            <p class="muted">{failure.text}</p>
            <p class="reason">Reason: {view.reason}</p>
            {serveHint && <p class="muted">{SIGN_IN_ELSEWHERE}</p>}
            {site !== null && signingIn && (
              <p class="muted" role="status">
                {signInWaitingText(site)}
              </p>
            )}
            {updateOffer ? (
              // A newer yt-dlp often reads what this one could not.
              <div class="tool-actions">
                <button type="button" class="primary" disabled={updating} onClick={() => void updateThenRetry()}>
                  {updating ? 'Updating yt-dlp…' : 'Update yt-dlp and try again'}
                </button>
                {signIn}
                {cause}
              </div>
            ) : (
              action
            )}
          </div>
        </section>
      );
    }
    case 'needs_components':
      return (
        <section class="screen analysis" aria-labelledby="analysis-title">
          <BackButton onBack={onBack} />
          <div class="analysis-state analysis-tools">
            <Wrench class="state-icon" size={32} aria-hidden="true" />
            <h1 id="analysis-title">Media tools needed</h1>
            <p class="muted">
              Reading the formats of this page needs yt-dlp. Download the media tools once; the analysis then
              continues by itself.
            </p>
            <MediaTools tools={tools} toasts={toasts} />
          </div>
        </section>
      );
    case 'playlist':
      return (
        <PlaylistView
          playlist={view.playlist}
          wanted={wanted}
          bridge={bridge}
          settings={settings}
          toasts={toasts}
          onBack={onBack}
          onShowDownloads={onShowDownloads}
        />
      );
    case 'ready':
      return (
        <ReadyView
          info={view.info}
          inLibrary={view.inLibrary ?? null}
          wanted={wanted}
          bridge={bridge}
          settings={settings}
          toasts={toasts}
          onBack={onBack}
          onShowDownloads={onShowDownloads}
          onPlay={onPlay}
        />
      );
  }
}

export function OptionRow({
  option,
  selected,
  onSelect,
}: {
  option: FormatOption;
  selected: boolean;
  onSelect: () => void;
}) {
  return (
    <li>
      <label class={`format-option${selected ? ' is-selected' : ''}`}>
        <input type="radio" name="format-option" value={option.id} checked={selected} onChange={onSelect} />
        <span class="format-quality">{option.quality}</span>
        <span class="format-tag">
          {option.tag && <span class={`tag${option.tag === 'Recommended' ? ' tag-accent' : ''}`}>{option.tag}</span>}
        </span>
        <span class="format-detail">{option.detail}</span>
        <span class="format-size">{option.size}</span>
      </label>
    </li>
  );
}

// The free space of the download folder, read again when the folder changes or on request; null
// while unknown (a failed check only loses the warning: the start itself is refused anyway).
function useFreeSpace(bridge: Bridge, folder: string | null, checks: number): FreeSpace | null {
  const [space, setSpace] = useState<FreeSpace | null>(null);
  useEffect(() => {
    let current = true;
    bridge.invoke('storage_usage').then(
      (usage) => {
        if (current) setSpace(usage.disk ? { folder: usage.downloadDir, free: usage.disk.free } : null);
      },
      () => {
        if (current) setSpace(null);
      },
    );
    return () => {
      current = false;
    };
  }, [bridge, folder, checks]);
  return space;
}

// The page's picture beside its title, from the local copy; nothing at all (no empty box) when
// there is none or it does not load.
function PagePicture({ path }: { path: string | null }) {
  // The path that failed, so that another analysis in the same view tries its own picture.
  const [broken, setBroken] = useState<string | null>(null);
  if (!path || path === broken) return null;
  return (
    <img
      class="analysis-picture"
      src={assetUrl(path)}
      decoding="async"
      alt=""
      draggable={false}
      onError={() => setBroken(path)}
    />
  );
}

function ReadyView({
  info,
  inLibrary,
  bridge,
  settings,
  toasts,
  onBack,
  onShowDownloads,
  wanted,
  onPlay,
}: Omit<AnalysisProps, 'url' | 'tools'> & { info: MediaInfo; inLibrary: LibraryHit | null }) {
  const types = shownTypes(info.formats);
  const [type, setType] = useState<FormatType>(() => initialType(info.formats, wanted));
  const options = formatOptions(info.formats, type);
  const tracks = info.formats.subtitles ?? [];
  // The subtitle tracks checked: downloaded alone in the Subtitles type, beside the file in the
  // Video type.
  const [subtitles, setSubtitles] = useState<SubtitleChoice>(NO_SUBTITLES);
  // The defaults of Settings › Downloads pick the option each type starts on.
  const defaults = settings.formatDefaults.value;
  const [selected, setSelected] = useState<string | null>(() => preselect(options, type, defaults));
  const [busy, setBusy] = useState(false);
  // The file name as typed; null while it follows the chosen option.
  const [typed, setTyped] = useState<string | null>(null);
  // "Download again" was asked for a link already in the library.
  const [again, setAgain] = useState(false);
  // The native side's refusal of a file that does not fit, worded by it.
  const [refusal, setRefusal] = useState<string | null>(null);
  const [checks, setChecks] = useState(0);
  const space = useFreeSpace(bridge, settings.downloadDir.value, checks);
  const option = options.find((candidate) => candidate.id === selected) ?? null;

  const chooseType = (next: FormatType) => {
    setType(next);
    setSelected(preselect(formatOptions(info.formats, next), next, defaults));
    setRefusal(null);
  };

  const chooseOption = (id: string) => {
    setSelected(id);
    setRefusal(null);
  };

  // The folder dialog; the space is read again whatever the user chose (they may have made room).
  const changeFolder = async () => {
    await settings.pickDownloadDir();
    setRefusal(null);
    setChecks((n) => n + 1);
  };

  // What the buttons download: the chosen option, or the checked subtitles alone.
  const alone = type === 'subtitles';
  const checked = checkedTracks(tracks, subtitles);
  const ready = alone ? checked.length > 0 : option !== null;
  const planned = alone ? info.title : option ? requestTitle(info, option) : '';
  const extension = alone ? subtitlesExtension(checked, subtitles.srt) : (option?.extension ?? '');
  const title = ready ? typedTitle(typed ?? planned, planned, extension) : '';

  const start = async (startNow: boolean) => {
    const sent = chosenRequest(info, type, option, subtitles, startNow, title);
    if (!sent || busy) return;
    if (againStep(inLibrary !== null, again) === 'confirm') {
      setAgain(true);
      return;
    }
    setBusy(true);
    setRefusal(null);
    try {
      await bridge.invoke('downloads_start', { request: sent });
      if (startNow) onShowDownloads();
      else
        toasts.show(`Added to queue · ${alone ? 'Subtitles' : shortQuality(sent.formatLabel)}`, 'info', {
          label: 'View',
          run: onShowDownloads,
        });
    } catch (error) {
      if (error instanceof BridgeError && error.code === 'disk_full') setRefusal(error.message);
      else toasts.show(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const play = async () => {
    if (!inLibrary || !onPlay) return;
    try {
      onPlay(await bridge.invoke('library_get', { id: inLibrary.id }));
    } catch (error) {
      toasts.show(errorText(error));
    }
  };

  const typeOptions: ChoiceOption<FormatType>[] = types.map((value) => ({ value, label: FORMAT_TYPE_LABELS[value] }));

  const fileName = ready ? fileNamePreview(title, extension) : null;
  const warning = refusal ?? spaceWarning(option?.sizeBytes ?? null, space);
  const facts: [string, string | null][] = [
    ['Source', info.site ?? info.host],
    ['Published by', info.publisher],
    ['Duration', info.duration],
    ['Released', info.released],
    ['License', info.license],
  ];

  return (
    <section class="screen analysis" aria-labelledby="analysis-title">
      <BackButton onBack={onBack} />
      <header class="analysis-header">
        <PagePicture path={info.thumbnail ?? null} />
        <div class="analysis-heading">
          <h1 id="analysis-title">{info.title}</h1>
          <p class="screen-subtitle">{info.subtitle}</p>
        </div>
      </header>

      <div class="analysis-grid">
        <div class="analysis-main">
          <div class="format-type">
            <span class="field-label" id="format-type-label">
              Format type
            </span>
            <Choice name="format-type" label="Format type" value={type} options={typeOptions} onChange={chooseType} />
          </div>

          {alone ? (
            <SubtitlePicker tracks={tracks} choice={subtitles} onChange={setSubtitles} />
          ) : options.length > 0 ? (
            <ul class="format-list" role="radiogroup" aria-label={`${FORMAT_TYPE_LABELS[type]} formats`}>
              {options.map((candidate) => (
                <OptionRow
                  key={candidate.id}
                  option={candidate}
                  selected={candidate.id === selected}
                  onSelect={() => chooseOption(candidate.id)}
                />
              ))}
            </ul>
          ) : (
            <div class="format-empty">
              <p>{emptyTypeText(type)}</p>
            </div>
          )}
          {type === 'video' && tracks.length > 0 && (
            <SubtitleRow tracks={tracks} choice={subtitles} onChange={setSubtitles} />
          )}
          {info.notice && <p class="analysis-notice">{info.notice}</p>}

          <section class="analysis-facts" aria-label="About this media">
            <dl class="facts">
              {facts.map(([name, value]) => (
                <div key={name} class="fact">
                  <dt>{name}</dt>
                  <dd>{value ?? '—'}</dd>
                </div>
              ))}
            </dl>
          </section>
        </div>

        <aside class="analysis-side" aria-label="Download">
          {inLibrary && (
            <div class="in-library" role="status">
              <CircleCheck class="in-library-icon" size={18} aria-hidden="true" />
              <div class="in-library-text">
                <strong>Already in your library</strong>
                <span class="muted" title={inLibrary.title}>
                  {inLibrary.title}
                </span>
              </div>
              {onPlay && (
                <button type="button" onClick={() => void play()}>
                  <Play size={14} aria-hidden="true" />
                  Play
                </button>
              )}
            </div>
          )}

          <div class="side-field">
            <span class="field-label">Save to</span>
            <div class="save-to">
              <span class="path" title={settings.downloadDir.value ?? undefined}>
                {settings.downloadDir.value ?? '…'}
              </span>
              <button type="button" onClick={() => void changeFolder()}>
                Change
              </button>
            </div>
          </div>

          {warning && (
            <div class="space-warning" role="alert">
              <HardDrive class="space-warning-icon" size={18} aria-hidden="true" />
              <p>{warning}</p>
              <button type="button" onClick={() => void changeFolder()}>
                Change folder
              </button>
            </div>
          )}

          <div class="side-field">
            <label class="field-label" for="analysis-file-name">
              File name
            </label>
            <div class="file-name">
              <input
                id="analysis-file-name"
                type="text"
                spellcheck={false}
                autocomplete="off"
                disabled={!ready}
                value={ready ? (typed ?? planned) : ''}
                onInput={(event) => setTyped(event.currentTarget.value)}
              />
              {ready && <span class="file-name-extension">.{extension.toLowerCase()}</span>}
            </div>
            <p class="field-hint">
              {fileName && fileName !== `${title}.${extension.toLowerCase()}`
                ? `Saved as ${fileName}. `
                : ''}
              Unsafe characters are replaced and an existing file is never overwritten.
            </p>
          </div>

          <div class="analysis-actions">
            <button type="button" disabled={!ready || busy} onClick={() => void start(false)}>
              <ListPlus size={16} aria-hidden="true" />
              {again ? 'Queue again' : 'Add to queue'}
            </button>
            <button type="button" class="primary" disabled={!ready || busy} onClick={() => void start(true)}>
              <Download size={16} aria-hidden="true" />
              {again ? 'Download again' : 'Download'}
            </button>
          </div>
          {again && <p class="field-hint again-hint">A second copy is saved next to the one you have.</p>}
        </aside>
      </div>
    </section>
  );
}
