import { ArrowLeft, CircleAlert, Download, ListPlus, LoaderCircle, Wrench } from 'lucide-preact';
import { useMemo, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { Choice, type ChoiceOption } from '../shared/Choice';
import { MediaTools, updatedText, YTDLP, type SettingsStore, type ToolsStore } from '../settings';
import type { Toasts } from '../shared/toasts';
import {
  emptyTypeText,
  fileNamePreview,
  FORMAT_TYPE_LABELS,
  initialType,
  preselect,
  requestTitle,
  shortQuality,
  startRequest,
} from './analysis';
import { readAnalysis, updateAndRetry } from './analyze';
import { FORMAT_TYPES, type FormatOption, type FormatType, type MediaInfo } from './types';
import { useAnalysis, useUpdateOffer } from './useAnalysis';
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
}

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
export function AnalysisView({ url, bridge, settings, tools, toasts, onBack, onShowDownloads }: AnalysisProps) {
  // Read afresh for each visit and each attempt.
  const source = useMemo(() => ({ analyze: (link: string) => readAnalysis(bridge, link) }), [bridge]);
  const { view, retry } = useAnalysis(source, url, tools);
  const updateOffer = useUpdateOffer(view, tools);
  const work = tools.working.value;
  const updating = work?.id === YTDLP && work.action === 'update';

  const updateThenRetry = async () => {
    const status = await updateAndRetry(tools, retry);
    if (status) toasts.show(updatedText(status), 'info');
  };

  switch (view.kind) {
    case 'loading':
      return (
        <section class="screen analysis analysis-waiting" aria-busy="true" aria-labelledby="analysis-title">
          <BackButton onBack={onBack} />
          <div class="analysis-state">
            <LoaderCircle class="spinner" size={32} aria-hidden="true" />
            <h1 id="analysis-title">Reading available formats…</h1>
            <p class="muted path">{url}</p>
          </div>
        </section>
      );
    case 'no_media':
      return (
        <section class="screen analysis" aria-labelledby="analysis-title">
          <BackButton onBack={onBack} />
          <div class="analysis-state">
            <CircleAlert class="state-icon" size={32} aria-hidden="true" />
            <h1 id="analysis-title">No downloadable media found</h1>
            <p class="muted">
              This page may be private, require sign-in, or be a live stream. Lumeroa Media only lists formats the
              source actually provides.
            </p>
            <p class="reason">Reason: {view.reason}</p>
            {updateOffer ? (
              // A newer yt-dlp often reads what this one could not.
              <div class="tool-actions">
                <button type="button" class="primary" disabled={updating} onClick={() => void updateThenRetry()}>
                  {updating ? 'Updating yt-dlp…' : 'Update yt-dlp and try again'}
                </button>
                <button type="button" disabled={updating} onClick={retry}>
                  Try again
                </button>
              </div>
            ) : (
              <button type="button" class="primary" onClick={retry}>
                Try again
              </button>
            )}
          </div>
        </section>
      );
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
    case 'ready':
      return (
        <ReadyView
          info={view.info}
          bridge={bridge}
          settings={settings}
          toasts={toasts}
          onBack={onBack}
          onShowDownloads={onShowDownloads}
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

function ReadyView({
  info,
  bridge,
  settings,
  toasts,
  onBack,
  onShowDownloads,
}: Omit<AnalysisProps, 'url' | 'tools'> & { info: MediaInfo }) {
  const [type, setType] = useState<FormatType>(() => initialType(info.formats));
  const options = info.formats[type] ?? [];
  const [selected, setSelected] = useState<string | null>(() => preselect(options));
  const [busy, setBusy] = useState(false);
  const option = options.find((candidate) => candidate.id === selected) ?? null;

  const chooseType = (next: FormatType) => {
    setType(next);
    setSelected(preselect(info.formats[next] ?? []));
  };

  const start = async (startNow: boolean) => {
    if (!option || busy) return;
    setBusy(true);
    try {
      await bridge.invoke('downloads_start', { request: startRequest(info, option, type, startNow) });
      if (startNow) onShowDownloads();
      else
        toasts.show(`Added to queue · ${shortQuality(option.quality)}`, 'info', {
          label: 'View',
          run: onShowDownloads,
        });
    } catch (error) {
      toasts.show(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  const typeOptions: ChoiceOption<FormatType>[] = FORMAT_TYPES.map((value) => ({ value, label: FORMAT_TYPE_LABELS[value] }));

  const fileName = option ? fileNamePreview(requestTitle(info, option), option.extension) : null;
  const facts: [string, string | null][] = [
    ['Source', info.host],
    ['Published by', info.publisher],
    ['Duration', info.duration],
    ['Released', info.released],
    ['License', info.license],
  ];

  return (
    <section class="screen analysis" aria-labelledby="analysis-title">
      <BackButton onBack={onBack} />
      <header class="analysis-header">
        <h1 id="analysis-title">{info.title}</h1>
        <p class="screen-subtitle">{info.subtitle}</p>
      </header>

      <div class="analysis-grid">
        <div class="analysis-main">
          <div class="format-type">
            <span class="field-label" id="format-type-label">
              Format type
            </span>
            <Choice name="format-type" label="Format type" value={type} options={typeOptions} onChange={chooseType} />
          </div>

          {options.length > 0 ? (
            <ul class="format-list" role="radiogroup" aria-label={`${FORMAT_TYPE_LABELS[type]} formats`}>
              {options.map((candidate) => (
                <OptionRow
                  key={candidate.id}
                  option={candidate}
                  selected={candidate.id === selected}
                  onSelect={() => setSelected(candidate.id)}
                />
              ))}
            </ul>
          ) : (
            <div class="format-empty">
              <p>{emptyTypeText(type)}</p>
              {type === 'subtitles' && <p class="muted">Subtitle downloads arrive with the extractor engine.</p>}
            </div>
          )}
          {info.notice && <p class="analysis-notice">{info.notice}</p>}
        </div>

        <aside class="analysis-side" aria-label="Download">
          <dl class="facts">
            {facts.map(([name, value]) => (
              <div key={name} class="fact">
                <dt>{name}</dt>
                <dd>{value ?? '—'}</dd>
              </div>
            ))}
          </dl>

          <div class="side-field">
            <span class="field-label">Save to</span>
            <div class="save-to">
              <span class="path" title={settings.downloadDir.value ?? undefined}>
                {settings.downloadDir.value ?? '…'}
              </span>
              <button type="button" onClick={() => void settings.pickDownloadDir()}>
                Change
              </button>
            </div>
          </div>

          <div class="side-field">
            <span class="field-label">File name</span>
            <div class="file-name" title={fileName ?? undefined}>
              {fileName ?? '—'}
            </div>
            <p class="field-hint">Unsafe characters are replaced and an existing file is never overwritten.</p>
          </div>

          <div class="analysis-actions">
            <button type="button" disabled={!option || busy} onClick={() => void start(false)}>
              <ListPlus size={16} aria-hidden="true" />
              Add to queue
            </button>
            <button type="button" class="primary" disabled={!option || busy} onClick={() => void start(true)}>
              <Download size={16} aria-hidden="true" />
              Download
            </button>
          </div>
        </aside>
      </div>
    </section>
  );
}
