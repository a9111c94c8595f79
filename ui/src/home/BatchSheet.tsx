// SPDX-License-Identifier: GPL-3.0-or-later
import { CircleAlert, CircleCheck, Download, ListPlus, LoaderCircle, X } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { batchSummary, defaultPreset } from '../analysis/playlist';
import { PresetField } from '../analysis/PresetField';
import type { BatchPreset } from '../downloads/types';
import type { SettingsStore } from '../settings';
import type { Toasts } from '../shared/toasts';
import { BATCH_LIMIT, createBatchSheet, type LinkState } from './batch';
import './home.css';

interface BatchSheetProps {
  bridge: Bridge;
  settings: SettingsStore;
  toasts: Toasts;
  // The text the sheet opens with (links pasted on Home); empty for a blank sheet.
  initialText: string;
  onClose: () => void;
  onShowDownloads: () => void;
}

function StateLine({ state }: { state: LinkState }) {
  switch (state.kind) {
    case 'checking':
      return (
        <span class="batch-state muted">
          <LoaderCircle class="spinner" size={14} aria-hidden="true" /> Checking…
        </span>
      );
    case 'valid':
      return (
        <span class="batch-state batch-valid">
          <CircleCheck size={14} aria-hidden="true" /> Valid
        </span>
      );
    case 'added':
      return (
        <span class="batch-state batch-valid">
          <CircleCheck size={14} aria-hidden="true" /> Added
        </span>
      );
    case 'skipped':
      return <span class="batch-state muted">Skipped: {state.reason}</span>;
    case 'refused':
      return (
        <span class="batch-state batch-refused">
          <CircleAlert size={14} aria-hidden="true" /> {state.reason}
        </span>
      );
  }
}

// Many links at once: every link in the pasted text with its check, one preset, an optional
// folder, and the batch they become. A refused link stays in the list with the reason; when the
// native side refuses some, the sheet stays open to show them.
export function BatchSheet({ bridge, settings, toasts, initialText, onClose, onShowDownloads }: BatchSheetProps) {
  const sheet = useMemo(() => createBatchSheet(bridge), [bridge]);
  const dialog = useRef<HTMLDialogElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const [preset, setPreset] = useState<BatchPreset>(() => defaultPreset(settings.formatDefaults.peek()));
  const [folder, setFolder] = useState('');

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    element.showModal();
    sheet.setText(initialText);
    area.current?.focus();
    return () => element.close();
  }, []);

  const links = sheet.links.value;
  const counts = sheet.counts.value;
  const dropped = sheet.dropped.value;
  const busy = sheet.busy.value;

  const start = async (startNow: boolean) => {
    let answer;
    try {
      answer = await sheet.start({ preset, folder, startNow });
    } catch (error) {
      toasts.show(errorText(error));
      return;
    }
    if (!answer) return;
    toasts.show(batchSummary(answer), 'info');
    if (answer.refused.length === 0) {
      onClose();
      onShowDownloads();
    }
  };

  // "All" means every link: the buttons wait for the checks to answer.
  const ready = !busy && counts.valid > 0 && counts.checking === 0;

  const summary = [
    `${counts.total} ${counts.total === 1 ? 'link' : 'links'}`,
    counts.valid > 0 ? `${counts.valid} valid` : null,
    counts.refused > 0 ? `${counts.refused} refused` : null,
    counts.checking > 0 ? `${counts.checking} being checked` : null,
  ].filter(Boolean);

  return (
    <dialog
      ref={dialog}
      class="batch-sheet"
      aria-labelledby="batch-title"
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
    >
      <div class="batch-sheet-header">
        <h2 id="batch-title">Batch links</h2>
        <button type="button" class="ghost icon-button" aria-label="Close" title="Close" onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <label class="field-label" for="batch-text">
        Links
      </label>
      <textarea
        id="batch-text"
        ref={area}
        rows={6}
        spellcheck={false}
        placeholder="Paste links here, one per line or inside any text."
        value={sheet.text.value}
        onInput={(event) => sheet.setText(event.currentTarget.value)}
      />
      <p class="field-hint" role="status">
        {summary.join(' · ')}
        {dropped > 0 && ` · only the first ${BATCH_LIMIT.toLocaleString('en-US')} are taken`}
      </p>
      {links.length > 0 && (
        <ul class="batch-links" aria-label="Links found">
          {links.map(({ link, state }) => (
            <li key={link} class={`batch-link batch-link-${state.kind}`}>
              <span class="path" title={link}>
                {link}
              </span>
              <StateLine state={state} />
            </li>
          ))}
        </ul>
      )}
      <div class="batch-options">
        <PresetField
          id="batch-preset"
          className="batch-option"
          value={preset}
          defaults={settings.formatDefaults.value}
          onChange={setPreset}
        />
        <div class="batch-option">
          <label class="field-label" for="batch-folder">
            Folder (optional)
          </label>
          <input
            id="batch-folder"
            type="text"
            autocomplete="off"
            spellcheck={false}
            placeholder="Inside the download folder"
            value={folder}
            onInput={(event) => setFolder(event.currentTarget.value)}
          />
        </div>
      </div>
      <div class="confirm-actions">
        <button type="button" disabled={!ready} onClick={() => void start(false)}>
          <ListPlus size={16} aria-hidden="true" />
          Add all to queue
        </button>
        <button type="button" class="primary" disabled={!ready} onClick={() => void start(true)}>
          <Download size={16} aria-hidden="true" />
          Download all
        </button>
      </div>
    </dialog>
  );
}
