// SPDX-License-Identifier: GPL-3.0-or-later
import {
  ArrowLeft,
  ArrowRight,
  Download,
  Film,
  Globe,
  House,
  Info,
  KeyRound,
  LoaderCircle,
  Lock,
  RotateCw,
  X,
} from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { dragHandlers, WindowButtons } from '../shared/window';
import { IconButton } from '../shared/IconButton';
import { useBridgeEvent } from '../shared/useBridgeEvent';
import type { DownloadsStore } from '../downloads';
import { addressDisplay, addressMark, MARK_TITLES } from './address';
import { toolbarKey } from './keys';
import { tabLabel, type BrowserState, type MediaEntry, type SignInRequest } from './state';
import { SHORTCUT_EVENT, type BrowserStore } from './store';
import '../shared/badge.css';
import '../shared/forms.css';
import './browser.css';

interface ToolbarProps {
  bridge: Bridge;
  browser: BrowserStore;
  downloads: DownloadsStore;
  // The window buttons exist only in the desktop shell.
  desktop: boolean;
}

function Tab({ state, entries, onClose }: { state: BrowserState; entries: number; onClose: () => void }) {
  const Icon = entries > 0 ? Film : Globe;
  return (
    <div class={`browser-tab${state.loading ? ' is-loading' : ''}`} title={state.url || undefined}>
      {state.loading ? (
        <LoaderCircle class="spinner tab-icon" size={15} aria-label="Loading" />
      ) : (
        <Icon class="tab-icon" size={15} aria-hidden="true" />
      )}
      <span class="tab-label">{tabLabel(state)}</span>
      {entries > 0 && (
        <span class="badge" title={`${entries} media on this page`}>
          {entries}
        </span>
      )}
      {!state.startPage && (
        <button type="button" class="tab-close" aria-label="Close tab" title="Close tab" onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

interface AddressProps {
  bridge: Bridge;
  state: BrowserState;
  entries: readonly MediaEntry[];
  inputRef: { current: HTMLInputElement | null };
  onOpenSheet: () => void;
}

// Shows the current address at rest; focused, it edits a copy of it, and Enter opens the text.
// A refused address keeps the field in editing with the reason beside it.
function AddressField({ bridge, state, entries, inputRef, onOpenSheet }: AddressProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  // The blur that follows Enter or Escape must see the error as it is now, not as it rendered.
  const errorNow = useRef<string | null>(null);
  const display = addressDisplay(state.url);

  const showError = (message: string | null) => {
    errorNow.current = message;
    setError(message);
  };

  // A page opened some other way (from the main window) makes whatever was typed on the start
  // page moot: the field goes back to showing the page's address.
  const startPage = state.startPage;
  useEffect(() => {
    if (startPage) return;
    showError(null);
    setEditing(false);
    if (document.activeElement === inputRef.current) inputRef.current?.blur();
  }, [startPage]);

  const begin = () => {
    const input = inputRef.current;
    if (!input) return;
    // At rest the field already holds the address, so the selection covers it at once.
    if (!editing) {
      setEditing(true);
      setText(state.url);
    }
    input.select();
  };

  const cancel = () => {
    showError(null);
    setEditing(false);
    inputRef.current?.blur();
  };

  const submit = async () => {
    if (pending) return;
    setPending(true);
    try {
      await bridge.invoke('browser_navigate', { address: text });
      showError(null);
      setEditing(false);
      inputRef.current?.blur();
    } catch (failure) {
      showError(errorText(failure));
    } finally {
      setPending(false);
    }
  };

  const chip = entries.length > 0 && error === null && !state.startPage;
  const mark = addressMark(display, state.loadError);
  const Mark = mark === 'none' ? Globe : mark === 'secure' ? Lock : Info;
  const markTitle = MARK_TITLES[mark];

  return (
    <div class={`address${error !== null ? ' has-error' : ''}${editing ? ' is-editing' : ''}`}>
      <span class="address-mark" title={markTitle}>
        <Mark size={15} aria-hidden="true" />
      </span>
      <div class="address-box">
        <input
          ref={inputRef}
          type="text"
          inputMode="url"
          autoComplete="off"
          spellcheck={false}
          aria-label="Address"
          aria-keyshortcuts="Control+L"
          aria-invalid={error !== null ? true : undefined}
          aria-describedby={error !== null ? 'address-error' : undefined}
          placeholder="Type a web address"
          value={editing ? text : state.url}
          onMouseDown={(event) => {
            // The first click selects the whole address, as browsers do; later clicks place the
            // caret.
            if (document.activeElement === event.currentTarget) return;
            event.preventDefault();
            event.currentTarget.focus();
          }}
          onFocus={begin}
          onBlur={() => {
            if (errorNow.current === null) setEditing(false);
          }}
          onInput={(event) => {
            setText(event.currentTarget.value);
            if (errorNow.current !== null) showError(null);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              void submit();
            } else if (event.key === 'Escape') {
              event.preventDefault();
              cancel();
            }
          }}
        />
        {!editing && display && (
          <span class="address-display" aria-hidden="true">
            <span class="address-host">{display.host}</span>
            <span class="address-rest">{display.rest}</span>
          </span>
        )}
      </div>
      {error !== null && (
        <span class="address-error" id="address-error" role="alert">
          {error}
        </span>
      )}
      {chip && (
        <button
          type="button"
          class="media-chip"
          title="Download from this page · Ctrl+Shift+S"
          aria-keyshortcuts="Control+Shift+S"
          onMouseDown={(event) => event.preventDefault()}
          onClick={onOpenSheet}
        >
          <Film size={14} aria-hidden="true" />
          {entries.length} media
        </button>
      )}
    </div>
  );
}

// While the window holds a sign-in open: the user signs in on the page as usual, then says so
// here, and the site's cookies are kept for its downloads. It sits in the title bar, whose free
// space it needs, so that the page below keeps its height. A Done that failed says why beside
// the button until the user tries again.
function SignInBar({ request, browser }: { request: SignInRequest; browser: BrowserStore }) {
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // Another sign-in starts afresh.
  useEffect(() => setError(null), [request.site, request.url]);

  const done = async () => {
    if (pending) return;
    setPending(true);
    setError(null);
    setError(await browser.finishSignIn());
    setPending(false);
  };

  return (
    <div class={`signin-bar${error !== null ? ' has-error' : ''}`} role="group" aria-label="Sign-in">
      <KeyRound class="signin-icon" size={15} aria-hidden="true" />
      <span class="signin-text">Sign in, then press Done</span>
      <span class="signin-site">· {request.site}</span>
      {error !== null && (
        <span class="signin-error" role="alert" title={error}>
          {error}
        </span>
      )}
      <button type="button" class="primary signin-done" disabled={pending} onClick={() => void done()}>
        Done
      </button>
    </div>
  );
}

function StartPage() {
  return (
    <main class="start-page" aria-labelledby="start-title">
      <div class="start-content">
        <Globe class="start-icon" size={40} aria-hidden="true" />
        <h1 id="start-title">Open a web page</h1>
        <p class="muted">
          Type an address above. When a page has video or audio, a download button appears in the corner.
        </p>
        <p class="link-notice">Only download media you own or have permission to save.</p>
      </div>
    </main>
  );
}

// The toolbar page: title bar with the tab and the window buttons, the tool row with the
// address field, and the start page below them while no web page is open.
export function Toolbar({ bridge, browser, downloads, desktop }: ToolbarProps) {
  const state = browser.state.value;
  const entries = browser.entries.value;
  const open = downloads.summary.value.open;
  const inputRef = useRef<HTMLInputElement>(null);

  const focusAddress = () => {
    const input = inputRef.current;
    if (!input) return;
    if (document.activeElement === input) input.select();
    else input.focus();
  };

  const nav = (action: 'back' | 'forward' | 'reload' | 'stop' | 'home') => browser.command('browser_nav', { action });
  const openSheet = () => browser.command('browser_sheet', { open: true });

  // The start page is there to type an address: the field takes the focus whenever it shows.
  const startPage = state?.startPage === true;
  useEffect(() => {
    if (startPage) focusAddress();
  }, [startPage]);

  // Keys pressed in the visited page that concern this page.
  useBridgeEvent<unknown>(bridge, SHORTCUT_EVENT, (payload) => {
    if (payload === 'Ctrl+L') focusAddress();
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const key = toolbarKey(event);
      if (key === null) return;
      const current = browser.state.peek();
      if (key === 'stop') {
        // Escape belongs to the address field while it edits; elsewhere it stops a loading page.
        if (event.defaultPrevented || !current?.loading) return;
        event.preventDefault();
        nav('stop');
        return;
      }
      event.preventDefault();
      if (!current) return;
      switch (key) {
        case 'reload':
        case 'back':
        case 'forward':
          nav(key);
          break;
        case 'sheet':
          if (browser.entries.peek().length > 0) openSheet();
          break;
        case 'address':
          focusAddress();
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [browser]);

  return (
    <div class={`browser-ui${startPage ? ' on-start-page' : ''}`}>
      <header class="browser-titlebar" {...dragHandlers(bridge, desktop)}>
        <div class="browser-brand drag-area">
          <img class="titlebar-logo drag-area" src="/favicon.svg" alt="" width={18} height={18} />
          <span class="product drag-area">Lumeroa Media</span>
        </div>
        {state && <Tab state={state} entries={entries.length} onClose={() => nav('home')} />}
        {state?.signIn && <SignInBar request={state.signIn} browser={browser} />}
        <div class="titlebar-space drag-area" />
        {desktop && <WindowButtons bridge={bridge} />}
      </header>
      <div class="browser-toolrow">
        {state && (
          <>
            <IconButton
              label="Back"
              tooltip="Back · Alt+←"
              icon={ArrowLeft}
              disabled={!state.canGoBack}
              onClick={() => nav('back')}
            />
            <IconButton
              label="Forward"
              tooltip="Forward · Alt+→"
              icon={ArrowRight}
              disabled={!state.canGoForward}
              onClick={() => nav('forward')}
            />
            {state.loading ? (
              <IconButton label="Stop" tooltip="Stop · Esc" icon={X} disabled={startPage} onClick={() => nav('stop')} />
            ) : (
              <IconButton
                label="Reload"
                tooltip="Reload · F5"
                icon={RotateCw}
                disabled={startPage}
                onClick={() => nav('reload')}
              />
            )}
            <IconButton label="Home" icon={House} onClick={() => nav('home')} />
            <AddressField
              bridge={bridge}
              state={state}
              entries={entries}
              inputRef={inputRef}
              onOpenSheet={openSheet}
            />
            <button
              type="button"
              class="icon-button toolbar-downloads"
              aria-label={open > 0 ? `Downloads, ${open} in progress` : 'Downloads'}
              title="Downloads"
              onClick={() => browser.command('browser_show_in_app', { screen: 'downloads' })}
            >
              <Download size={16} aria-hidden="true" />
              {open > 0 && (
                <span class="badge" aria-hidden="true">
                  {open}
                </span>
              )}
            </button>
          </>
        )}
      </div>
      {startPage && <StartPage />}
    </div>
  );
}
