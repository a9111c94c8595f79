// SPDX-License-Identifier: GPL-3.0-or-later
import { Gauge, Leaf, Zap } from 'lucide-preact';
import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Choice, type ChoiceOption } from '../shared/Choice';
import { DiskBar } from '../shared/DiskBar';
import { Select as ThemedSelect } from '../shared/Select';
import { Switch } from '../shared/Switch';
import { formatBytes } from '../shared/format';
import { ConfirmDialog, type ConfirmRequest } from '../shared/ConfirmDialog';
import type { Toasts } from '../shared/toasts';
import { THIRD_PARTY } from './licences';
import { clampToRange, speedLimitOptions } from './limits';
import { MediaTools } from './MediaTools';
import type { SessionsStore } from './sessions';
import { SignInSettings } from './SignIn';
import type { SettingsStore } from './store';
import type { ToolsStore } from './tools';
import type { ResourceMode, SettingKey, SettingValues, Theme } from './types';
import './settings.css';

const SECTIONS = [
  'General',
  'Downloads',
  'Sign-in',
  'Media tools',
  'Storage',
  'Performance',
  'Appearance',
  'About',
] as const;

const MODES: readonly ChoiceOption<ResourceMode>[] = [
  {
    value: 'eco',
    label: 'Eco',
    description: 'One download at a time, slower progress refresh, no animations.',
    icon: <Leaf size={18} aria-hidden="true" />,
  },
  {
    value: 'balanced',
    label: 'Balanced',
    description: 'Up to 3 downloads at once. Recommended.',
    icon: <Gauge size={18} aria-hidden="true" />,
  },
  {
    value: 'performance',
    label: 'Performance',
    description: 'Uses your “Simultaneous downloads” setting without a cap.',
    icon: <Zap size={18} aria-hidden="true" />,
  },
];

const THEMES: readonly ChoiceOption<Theme>[] = [
  { value: 'dark', label: 'Dark' },
  { value: 'light', label: 'Light' },
  { value: 'system', label: 'System' },
];

function sectionId(title: string): string {
  return `settings-${title.toLowerCase().replace(/ /g, '-')}`;
}

function Section({ title, children }: { title: (typeof SECTIONS)[number]; children: ComponentChildren }) {
  const id = sectionId(title);
  return (
    <section class="settings-section" id={id} aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{title}</h2>
      <div class="settings-card">{children}</div>
    </section>
  );
}

// A setting with its name and explanation on the left and its control (whose id is `id`) on
// the right; a row without a control only shows a value.
function Row({
  id,
  label,
  hint,
  children,
}: {
  id: string;
  label: string;
  hint?: ComponentChildren;
  children?: ComponentChildren;
}) {
  return (
    <div class="setting-row">
      <div class="setting-text">
        {children ? (
          <label class="setting-label" for={id} id={`${id}-label`}>
            {label}
          </label>
        ) : (
          <span class="setting-label">{label}</span>
        )}
        {hint && (
          <div class="setting-hint" id={`${id}-hint`}>
            {hint}
          </div>
        )}
      </div>
      {children && <div class="setting-control">{children}</div>}
    </div>
  );
}

// A row's select, named by the row's label.
function Select<T extends string>({
  id,
  value,
  options,
  describedBy,
  onChange,
}: {
  id: string;
  value: T;
  options: readonly [T, string][];
  describedBy?: string;
  onChange: (value: T) => void;
}) {
  return (
    <ThemedSelect
      id={id}
      labelledBy={`${id}-label`}
      {...(describedBy ? { describedBy } : {})}
      value={value}
      options={options.map(([option, label]) => ({ value: option, label }))}
      onChange={onChange}
    />
  );
}

function Toggle({
  id,
  label,
  hint,
  checked,
  disabled = false,
  onChange,
}: {
  id: string;
  label: string;
  hint?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <div class="setting-row">
      <div class="setting-text">
        <span class="setting-label" id={`${id}-label`}>
          {label}
        </span>
        {hint && (
          <div class="setting-hint" id={`${id}-hint`}>
            {hint}
          </div>
        )}
      </div>
      <div class="setting-control">
        <Switch
          label={label}
          checked={checked}
          disabled={disabled}
          onChange={onChange}
          {...(hint ? { describedBy: `${id}-hint` } : {})}
        />
      </div>
    </div>
  );
}

export function SettingsScreen({
  settings,
  tools,
  sessions,
  toasts,
  desktop,
}: {
  settings: SettingsStore;
  tools: ToolsStore;
  sessions: SessionsStore;
  toasts: Toasts;
  // The desktop window's own behaviour (start-up, tray, quitting) means nothing to a page
  // served to a browser, so those switches are left out there.
  desktop: boolean;
}) {
  const [confirm, setConfirm] = useState<ConfirmRequest | null>(null);
  const values = settings.values.value;
  const limits = settings.limits.value;
  const usage = settings.usage.value;
  // The choices the native side allows.
  const concurrencyRange = settings.ranges.value.concurrency;
  const concurrencyChoices = Array.from(
    { length: concurrencyRange.max - concurrencyRange.min + 1 },
    (_, index) => concurrencyRange.min + index,
  );
  const set =
    <K extends SettingKey>(key: K) =>
    (value: SettingValues[K]) =>
      void settings.set(key, value);

  useEffect(() => {
    void settings.load();
    void settings.loadUsage();
    void tools.refresh();
    void sessions.refresh();
    if (desktop) void settings.watchTray();
  }, [settings, tools, sessions, desktop]);

  const clearCache = async () => {
    const freed = await settings.clearThumbnails();
    if (freed !== null) toasts.show(`Thumbnail cache cleared · ${formatBytes(freed)} freed`, 'info');
  };

  const askCleanTemp = () => {
    if (!usage) return;
    const size = formatBytes(usage.orphanTempBytes);
    setConfirm({
      title: 'Delete temporary files?',
      body: `Partial files left by ${usage.orphanTempCount} removed or interrupted downloads (${size}) will be removed. Downloads in progress or paused keep theirs.`,
      confirm: 'Clean up',
      dismiss: 'Keep',
      onConfirm: () =>
        void settings.cleanTemp().then((freed) => {
          if (freed !== null) toasts.show(`Temporary files deleted · ${formatBytes(freed)} freed`, 'info');
        }),
    });
  };

  return (
    <section class="screen settings" aria-labelledby="settings-title">
      <header class="screen-header">
        <div>
          <h1 id="settings-title">Settings</h1>
          <nav class="settings-nav" aria-label="Settings sections">
            {SECTIONS.map((title) => (
              <a key={title} href={`#${sectionId(title)}`}>
                {title}
              </a>
            ))}
          </nav>
        </div>
      </header>

      <Section title="General">
        {desktop && (
          <>
            <Toggle
              id="launch"
              label="Launch at startup"
              checked={values.launchAtStartup}
              onChange={set('launchAtStartup')}
            />
            <Toggle
              id="tray"
              label="Close to tray"
              hint={
                settings.trayAvailable.value === false
                  ? 'Not available: this desktop has no tray to keep Lumeroa Media in.'
                  : 'Keep downloading after the window is closed.'
              }
              checked={values.closeToTray && settings.trayAvailable.value !== false}
              disabled={settings.trayAvailable.value !== true}
              onChange={set('closeToTray')}
            />
          </>
        )}
        <Toggle
          id="resume-interrupted"
          label="Resume interrupted downloads at start"
          hint="Downloads cut short by quitting or a crash go on by themselves when Lumeroa Media starts."
          checked={settings.resumeInterrupted.value}
          onChange={(on) => void settings.setResumeInterrupted(on)}
        />
        {desktop && (
          <Toggle
            id="ask-quit"
            label="Ask before quitting"
            hint="While downloads run, closing the window asks first."
            checked={settings.askBeforeQuit.value}
            onChange={(on) => void settings.setAskBeforeQuit(on)}
          />
        )}
        {desktop && (
          <Toggle
            id="notifications"
            label="Notifications"
            hint="Tell me when a download finishes while the window is in the background."
            checked={values.notifications}
            onChange={set('notifications')}
          />
        )}
        <Toggle
          id="detect"
          label="Detect copied links"
          hint="Offer to analyze a media link when you copy one."
          checked={values.detectCopiedLinks}
          onChange={set('detectCopiedLinks')}
        />
        <Row id="paste" label="Paste behaviour" hint="What pasting a link outside a text field does.">
          <Select
            id="paste"
            value={values.pasteBehaviour}
            options={[
              ['analyze', 'Analyze the link'],
              ['fill', 'Only fill the link field'],
            ]}
            onChange={set('pasteBehaviour')}
          />
        </Row>
      </Section>

      <Section title="Downloads">
        <Row id="save-to" label="Save to" hint={<span class="path">{settings.downloadDir.value ?? '…'}</span>}>
          <button type="button" id="save-to" onClick={() => void settings.pickDownloadDir()}>
            Change
          </button>
        </Row>
        <Row id="concurrency" label="Simultaneous downloads" hint="Additional items wait in the queue.">
          <Select
            id="concurrency"
            describedBy="concurrency-hint"
            value={String(clampToRange(settings.concurrency.value, concurrencyRange))}
            options={concurrencyChoices.map((choice): [string, string] => [String(choice), String(choice)])}
            onChange={(value) => void settings.setConcurrency(Number(value))}
          />
        </Row>
        <Row id="video-quality" label="Default video quality">
          <Select
            id="video-quality"
            value={values.defaultVideoQuality}
            options={[
              ['best', 'Best available'],
              ['1080', '1080p'],
              ['720', '720p'],
              ['480', '480p'],
            ]}
            onChange={set('defaultVideoQuality')}
          />
        </Row>
        <Row id="audio-format" label="Default audio format">
          <Select
            id="audio-format"
            value={values.defaultAudioFormat}
            options={[
              ['mp3', 'MP3'],
              ['m4a', 'M4A'],
              ['original', 'Original track'],
            ]}
            onChange={set('defaultAudioFormat')}
          />
        </Row>
        <Row id="speed-limit" label="Speed limit">
          <Select
            id="speed-limit"
            value={String(values.speedLimit)}
            options={speedLimitOptions(values.speedLimit)}
            onChange={(value) => set('speedLimit')(Number(value))}
          />
        </Row>
        <Row
          id="connections"
          label="Connections per download"
          hint="Large files from servers that allow it come in over several connections at once."
        >
          <Select
            id="connections"
            describedBy="connections-hint"
            value={String(values.connectionsPerDownload)}
            // The stored count too when it is none of the offered ones (set another way).
            options={[...new Set([1, 2, 4, 8, 16, values.connectionsPerDownload])]
              .sort((a, b) => a - b)
              .map((count): [string, string] => [
              String(count),
              count === 1 ? '1 (one stream)' : String(count),
            ])}
            onChange={(value) => set('connectionsPerDownload')(Number(value))}
          />
        </Row>
        <Toggle
          id="subfolder"
          label="Subfolder per source"
          hint="Save each website’s downloads in a folder of its own."
          checked={values.subfolderPerSource}
          onChange={set('subfolderPerSource')}
        />
        <Toggle
          id="write-tags"
          label="Write tags and cover art"
          hint="Title, artist, source link and a cover image are saved inside downloaded files."
          checked={values.writeTags}
          onChange={set('writeTags')}
        />
      </Section>

      <Section title="Sign-in">
        <SignInSettings store={sessions} ask={setConfirm} />
      </Section>

      <Section title="Media tools">
        <div class="setting-block">
          <p class="setting-hint">yt-dlp reads the formats of web pages; FFmpeg merges and converts them.</p>
          <MediaTools tools={tools} toasts={toasts} manage />
        </div>
        <Toggle
          id="check-ytdlp"
          label="Check for yt-dlp updates"
          hint="Once a day. Websites change often, and a newer yt-dlp keeps up with them; you choose when to update."
          checked={settings.checkYtdlpUpdates.value}
          onChange={(on) => void settings.setCheckYtdlpUpdates(on)}
        />
      </Section>

      <Section title="Storage">
        <div class="setting-block">
          {usage?.disk ? (
            <DiskBar disk={usage.disk} libraryBytes={usage.libraryBytes} />
          ) : (
            <p class="muted">{usage ? 'The drive’s size is not available.' : 'Measuring…'}</p>
          )}
        </div>
        <Row
          id="library-location"
          label="Library location"
          hint={<span class="path">{usage?.downloadDir ?? settings.downloadDir.value ?? '…'}</span>}
        />
        <Row
          id="thumbnails"
          label="Thumbnail cache"
          hint={usage ? formatBytes(usage.thumbnailBytes) : '…'}
        >
          <button type="button" id="thumbnails" onClick={() => void clearCache()}>
            Clear cache
          </button>
        </Row>
        <Row
          id="temp"
          label="Temporary files"
          hint={
            !usage
              ? '…'
              : usage.orphanTempCount > 0
                ? `${formatBytes(usage.orphanTempBytes)} left by removed or interrupted downloads`
                : 'No leftover partial files'
          }
        >
          <button type="button" id="temp" disabled={!usage || usage.orphanTempCount === 0} onClick={askCleanTemp}>
            Clean up
          </button>
        </Row>
      </Section>

      <Section title="Performance">
        <div class="setting-block">
          <h3 class="setting-label" id="mode-label">
            Resource mode
          </h3>
          <Choice
            name="resource-mode"
            label="Resource mode"
            variant="cards"
            value={settings.resourceMode.value}
            options={MODES}
            onChange={(mode) => void settings.setResourceMode(mode)}
          />
        </div>
        <Toggle
          id="reduce-motion"
          label="Reduce motion"
          {...(limits.reducedMotion ? { hint: 'Always on in Eco mode.' } : {})}
          checked={settings.reduceMotion.value}
          disabled={limits.reducedMotion}
          onChange={(on) => void settings.setReduceMotion(on)}
        />
      </Section>

      <Section title="Appearance">
        <div class="setting-row">
          <div class="setting-text">
            <span class="setting-label">Theme</span>
          </div>
          <div class="setting-control">
            <Choice
              name="theme"
              label="Theme"
              value={settings.theme.value}
              options={THEMES}
              onChange={(theme) => void settings.setTheme(theme)}
            />
          </div>
        </div>
        <div class="setting-row">
          <div class="setting-text">
            <span class="setting-label">Density</span>
          </div>
          <div class="setting-control">
            <Choice
              name="density"
              label="Density"
              value={values.density}
              options={[
                { value: 'comfortable', label: 'Comfortable' },
                { value: 'compact', label: 'Compact' },
              ]}
              onChange={set('density')}
            />
          </div>
        </div>
        <div class="setting-row">
          <div class="setting-text">
            <span class="setting-label">Accent</span>
          </div>
          <div class="setting-control">
            <Choice
              name="accent"
              label="Accent"
              value={values.accent}
              options={[
                { value: 'blue', label: 'Blue' },
                { value: 'teal', label: 'Teal' },
                { value: 'violet', label: 'Violet' },
                { value: 'amber', label: 'Amber' },
              ]}
              onChange={set('accent')}
            />
          </div>
        </div>
      </Section>

      <Section title="About">
        <div class="setting-block about">
          <p>
            Lumeroa Media is free software: you can redistribute it and change it under the terms of the GNU
            General Public License, version 3 or any later version.
          </p>
          <table class="licences" aria-label="Third-party licences">
            <thead>
              <tr>
                <th scope="col">Component</th>
                <th scope="col">Licence</th>
              </tr>
            </thead>
            <tbody>
              {THIRD_PARTY.map((entry) => (
                <tr key={entry.name}>
                  <td>
                    {entry.name}
                    {entry.bundled === 'front-end' && <span class="licence-where"> · in the screens</span>}
                  </td>
                  <td>{entry.licence}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </Section>

      {confirm && <ConfirmDialog request={confirm} onClose={() => setConfirm(null)} />}
    </section>
  );
}
