// SPDX-License-Identifier: GPL-3.0-or-later
import { useSignalEffect } from '@preact/signals';
import { Link } from 'lucide-preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { webviewHandler } from '../bridge/webview';
import { DownloadsScreen, overallProgress, type DownloadsStore, type HistoryEntry } from '../downloads';
import { AnalysisView, readSignInDone, type LinkFlow } from '../analysis';
import { HistoryScreen } from '../history';
import { HomeScreen } from '../home';
import { AlsoPasted } from '../home/AlsoPasted';
import { LibraryScreen, type LibraryStore } from '../library';
import { PlayerScreen } from '../player';
import {
  COMPONENTS_UPDATE_AVAILABLE,
  SettingsScreen,
  updatedText,
  YTDLP,
  type SessionsStore,
  type SettingsStore,
  type ToolsStore,
  type UpdateAvailable,
} from '../settings';
import { ToastArea } from '../shared/Toasts';
import type { Toasts } from '../shared/toasts';
import { useBridgeEvent } from '../shared/useBridgeEvent';
import { DatabaseBanner } from './DatabaseBanner';
import type { DatabaseGuard } from './database';
import { droppedLink, keyCommand, pastedLinks, pasteTarget, type TargetLike } from './input';
import { entryOf, mediaToPlay, screenNamed, type Entry } from './routes';
import { createSearch } from './search';
import { Sidebar } from './Sidebar';
import type { AppState } from './state';
import { TitleBar } from './TitleBar';
import './app.css';

export const NAVIGATE_EVENT = 'app://navigate';
// A link handed over by another start of the program (`lumeroa URL`, a link opened with the
// application) is waiting to be taken.
export const OPEN_LINK_EVENT = 'app://open-link';
// The user pressed Done in the browser window's sign-in bar: payload `{url, site}`.
export const SIGNIN_DONE_EVENT = 'signin://done';
// A download was refused because the site's session has run out: payload `{site, url}`.
export const SESSION_EXPIRED_EVENT = 'sessions://expired';

export function sessionExpiredText(site: string): string {
  return `Your session on ${site} has expired. Its downloads need you to sign in again.`;
}

export function readSessionExpired(payload: unknown): { site: string; url: string } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { site, url } = payload as { site?: unknown; url?: unknown };
  return typeof site === 'string' && typeof url === 'string' ? { site, url } : null;
}

export interface AppProps {
  bridge: Bridge;
  state: AppState;
  downloads: DownloadsStore;
  library: LibraryStore;
  settings: SettingsStore;
  tools: ToolsStore;
  sessions: SessionsStore;
  link: LinkFlow;
  toasts: Toasts;
  database: DatabaseGuard;
}

function dialogOpen(): boolean {
  return document.querySelector('dialog[open]') !== null;
}

// Drags that start inside the page (reordering the queue) are not links being dropped.
function carriesText(event: DragEvent): boolean {
  const types = event.dataTransfer?.types ?? [];
  return types.includes('text/uri-list') || types.includes('text/plain');
}

const CLIPBOARD_LINK = 'clipboard://link';

export function App({
  bridge,
  state,
  downloads,
  library,
  settings,
  tools,
  sessions,
  link,
  toasts,
  database,
}: AppProps) {
  const searchRef = useRef<HTMLInputElement>(null);
  const mainRef = useRef<HTMLElement>(null);
  const [dropping, setDropping] = useState(false);
  // The history entry chosen in the title bar's search, shown lit on the History screen.
  const [historyFocus, setHistoryFocus] = useState<{ id: number } | null>(null);
  const search = useMemo(() => createSearch(bridge), [bridge]);
  // Inside the desktop shell's view, not a plain browser on `lumeroa serve`: only there are the
  // window's own buttons and the browser window.
  const desktop = webviewHandler(window) !== null;
  const screen = state.screen.value;

  const analyze = async (text: string) => {
    state.show((await link.submit(text)) ? 'analysis' : 'home');
  };
  // Several links pasted at once: the first is analysed, the others wait under it.
  const analyzeAll = async (links: readonly string[]) => {
    state.show((await link.submitAll(links)) ? 'analysis' : 'home');
  };
  const analyzeOther = async (url: string) => {
    state.show((await link.submitOther(url)) ? 'analysis' : 'home');
  };

  const open = (entry: Entry) => {
    if (entry !== 'browser') {
      state.show(entry);
      return;
    }
    // The browser is a window of its own; this one stays where it is.
    bridge.invoke('browser_open', { url: null }).catch((error: unknown) => {
      toasts.show(`Could not open the browser: ${errorText(error)}`);
    });
  };

  const focusLinkField = () => {
    state.show('home');
    requestAnimationFrame(() => document.getElementById('media-link')?.focus());
  };

  const showLibrary = (text: string) => {
    library.start();
    library.setSearch(text);
    state.show('library');
  };

  const showHistoryEntry = (entry: HistoryEntry) => {
    setHistoryFocus({ id: entry.id });
    state.show('history');
  };

  useEffect(() => {
    mainRef.current?.scrollTo(0, 0);
    if (screen !== 'history') setHistoryFocus(null);
  }, [screen]);

  // The browser window asks for a screen here.
  useBridgeEvent<unknown>(
    bridge,
    NAVIGATE_EVENT,
    (payload) => {
      const media = mediaToPlay(payload);
      if (media !== null) {
        // The saved file of the browser window's "Play": the Player plays that item.
        bridge.invoke('library_get', { id: media }).then(state.play, (error: unknown) => {
          state.show('player');
          toasts.show(errorText(error));
        });
        return;
      }
      const next = screenNamed(payload);
      if (next) state.show(next);
    },
    [state],
  );

  // The link this start was given, or one handed over since: taken once the page has loaded
  // (one handed over before then waits for it) and on every later hand-over.
  const takeLink = () => {
    bridge.invoke('app_take_link', {}).then(
      (url) => {
        if (url !== null) void analyze(url);
      },
      () => {},
    );
  };
  useEffect(takeLink, [bridge]);
  useBridgeEvent<unknown>(bridge, OPEN_LINK_EVENT, takeLink, [link]);

  // A sign-in finished in the browser window: the link it was for is read again, now with the
  // site's session, as if it had just been pasted.
  useBridgeEvent<unknown>(
    bridge,
    SIGNIN_DONE_EVENT,
    (payload) => {
      const done = readSignInDone(payload);
      if (!done) return;
      link.signedIn(done);
      void analyze(done.url);
    },
    [link],
  );

  const startSignIn = async (url: string, site: string) => {
    const failure = await link.startSignIn(url, site);
    if (failure !== null) toasts.show(failure);
  };

  // A download that sent a site's session was refused as not signed in: the session has run
  // out, and (where the browser window is) the user can sign in again from here.
  useBridgeEvent<unknown>(
    bridge,
    SESSION_EXPIRED_EVENT,
    (payload) => {
      const expired = readSessionExpired(payload);
      if (!expired) return;
      const action = desktop
        ? { label: 'Sign in again', run: () => void startSignIn(expired.url, expired.site) }
        : undefined;
      toasts.show(sessionExpiredText(expired.site), 'error', action, true);
    },
    [link, toasts],
  );

  // A link copied in another program, which the desktop shell offers while "Detect copied
  // links" is on. The offer waits for the user to come back; a newer one replaces it.
  const copiedOffer = useRef<number | null>(null);
  useBridgeEvent<{ url?: unknown }>(
    bridge,
    CLIPBOARD_LINK,
    (payload) => {
      const url = payload?.url;
      if (typeof url !== 'string') return;
      if (copiedOffer.current !== null) toasts.dismiss(copiedOffer.current);
      copiedOffer.current = toasts.show(
        'Download the copied link?',
        'info',
        { label: 'Analyse', run: () => void analyze(url) },
        true,
      );
    },
    [toasts],
  );

  // The daily check found a newer yt-dlp. The update runs through the tools store, so its
  // progress shows in Settings › Media tools while it downloads. The offer goes once the version
  // it was about is no longer the one that runs (updated in Settings meanwhile).
  const updateOffer = useRef<{ toast: number; current: string } | null>(null);
  const runningYtdlp = () => tools.statuses.value?.find((status) => status.id === YTDLP)?.version ?? null;
  useBridgeEvent<UpdateAvailable>(
    bridge,
    COMPONENTS_UPDATE_AVAILABLE,
    (payload) => {
      if (payload?.id !== YTDLP) return;
      const current = payload.current ?? null;
      const running = runningYtdlp();
      if (current !== null && running !== null && running !== current) return;
      const update = async () => {
        const status = await tools.update(YTDLP);
        if (status) toasts.show(updatedText(status), 'info');
      };
      const toast = toasts.show('An update for yt-dlp is available', 'info', {
        label: 'Update',
        run: () => void update(),
      });
      updateOffer.current = current === null ? null : { toast, current };
    },
    [tools, toasts],
  );
  useSignalEffect(() => {
    const offer = updateOffer.current;
    const running = runningYtdlp();
    if (offer && running !== null && running !== offer.current) {
      toasts.dismiss(offer.toast);
      updateOffer.current = null;
    }
  });

  // Window-wide keys and pastes.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const command = keyCommand(event, {
        dialogOpen: dialogOpen(),
        desktop,
        tasks: downloads.tasks.value.values(),
      });
      if (!command) return;
      event.preventDefault();
      switch (command.type) {
        case 'open':
          open(command.entry);
          break;
        case 'toggle-sidebar':
          state.toggleSidebar();
          break;
        case 'focus-search':
          searchRef.current?.focus();
          searchRef.current?.select();
          break;
        case 'pause-all':
          void downloads.pauseAll();
          break;
        case 'resume-all':
          void downloads.resumeAll();
          break;
      }
    };
    const onPaste = (event: ClipboardEvent) => {
      const text = event.clipboardData?.getData('text/plain') ?? '';
      const pasted = pastedLinks(text, pasteTarget(event.target as TargetLike | null), dialogOpen());
      if (pasted === null) return;
      event.preventDefault();
      void analyzeAll(pasted);
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('paste', onPaste);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('paste', onPaste);
    };
    // Registered once: the handlers read the stores' signals when they run, so they never go
    // stale, and the stores live as long as the page.
  }, []);

  // Links dropped on the window.
  useEffect(() => {
    let inside = false; // a drag that started in the page
    let depth = 0;
    const onDragStart = () => (inside = true);
    const onDragEnd = () => {
      inside = false;
      depth = 0;
      setDropping(false);
    };
    const onDragEnter = (event: DragEvent) => {
      if (inside || !carriesText(event)) return;
      event.preventDefault();
      depth += 1;
      setDropping(true);
    };
    const onDragOver = (event: DragEvent) => {
      if (inside || !carriesText(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
    };
    const onDragLeave = () => {
      if (inside) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDropping(false);
    };
    const onDrop = (event: DragEvent) => {
      if (inside || !carriesText(event)) return;
      event.preventDefault();
      depth = 0;
      setDropping(false);
      const data = event.dataTransfer;
      const dropped = data ? droppedLink(data.getData('text/uri-list'), data.getData('text/plain')) : null;
      if (dropped && !dialogOpen()) void analyze(dropped);
    };
    window.addEventListener('dragstart', onDragStart);
    window.addEventListener('dragend', onDragEnd);
    window.addEventListener('dragenter', onDragEnter);
    window.addEventListener('dragover', onDragOver);
    window.addEventListener('dragleave', onDragLeave);
    window.addEventListener('drop', onDrop);
    return () => {
      window.removeEventListener('dragstart', onDragStart);
      window.removeEventListener('dragend', onDragEnd);
      window.removeEventListener('dragenter', onDragEnter);
      window.removeEventListener('dragover', onDragOver);
      window.removeEventListener('dragleave', onDragLeave);
      window.removeEventListener('drop', onDrop);
    };
  }, []);

  const checked = link.checked.value;
  const showDownloads = () => state.show('downloads');
  const home = (
    <HomeScreen
      link={link}
      library={library}
      settings={settings}
      bridge={bridge}
      toasts={toasts}
      desktop={desktop}
      onAnalyze={(text) => void analyze(text)}
      onAnalyzeAll={(links) => void analyzeAll(links)}
      onAnalyzeOther={(url) => void analyzeOther(url)}
      onPlay={state.play}
      onOpenLibrary={() => state.show('library')}
      onShowDownloads={() => state.show('downloads')}
    />
  );

  let content;
  switch (screen) {
    case 'home':
      content = home;
      break;
    case 'analysis':
      content = checked ? (
        <>
          <AnalysisView
            key={checked.serial}
            url={checked.url}
            wanted={checked.wanted}
            bridge={bridge}
            settings={settings}
            tools={tools}
            toasts={toasts}
            onBack={() => state.show('home')}
            onShowDownloads={showDownloads}
            onPlay={state.play}
            onSignIn={(site) => void startSignIn(checked.url, site)}
            signingIn={link.signingIn.value?.url === checked.url}
          />
          {link.others.value.length > 0 && (
            <div class="screen">
              <AlsoPasted link={link} onAnalyze={(url) => void analyzeOther(url)} />
            </div>
          )}
        </>
      ) : (
        home
      );
      break;
    case 'downloads':
      content = (
        <DownloadsScreen
          store={downloads}
          maxDownloads={settings.limits.value.maxDownloads}
          speedLimit={settings.values.value.speedLimit}
          onPlay={state.play}
        />
      );
      break;
    case 'library':
      content = (
        <LibraryScreen
          library={library}
          toasts={toasts}
          onPlay={state.play}
          onPasteLink={focusLinkField}
          onDeleted={state.forget}
        />
      );
      break;
    case 'player':
      content = (
        <PlayerScreen
          library={library}
          item={state.playing.value}
          onSelect={(item) => (state.playing.value = item)}
          onOpenLibrary={() => state.show('library')}
          toasts={toasts}
        />
      );
      break;
    case 'history':
      content = (
        <HistoryScreen
          downloads={downloads}
          toasts={toasts}
          highlight={historyFocus}
          onAnalyze={(url) => void analyze(url)}
        />
      );
      break;
    case 'settings':
      content = (
        <SettingsScreen settings={settings} tools={tools} sessions={sessions} toasts={toasts} desktop={desktop} />
      );
      break;
  }

  // After a repair every store reads the rebuilt database afresh.
  const reloadStores = () =>
    Promise.all([downloads.load(), downloads.loadHistory(), settings.load(), library.refresh()]);

  const summary = downloads.summary.value;
  return (
    <div class="app">
      <TitleBar
        bridge={bridge}
        desktop={desktop}
        search={search}
        searchRef={searchRef}
        onPlay={state.play}
        onHistory={showHistoryEntry}
        onShowLibrary={showLibrary}
      />
      <DatabaseBanner guard={database} toasts={toasts} reload={reloadStores} />
      <div class="app-body">
        <Sidebar
          active={entryOf(screen)}
          collapsed={state.sidebarCollapsed.value}
          summary={summary}
          progress={overallProgress(downloads.tasks.value)}
          desktop={desktop}
          onOpen={open}
          onToggle={state.toggleSidebar}
        />
        <main class="app-main" ref={mainRef}>
          {content}
        </main>
      </div>
      {dropping && (
        <div class="drop-overlay" aria-live="polite">
          <div class="drop-message">
            <Link size={28} aria-hidden="true" />
            Release to add this link
          </div>
        </div>
      )}
      <ToastArea toasts={toasts} />
    </div>
  );
}
