// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { linkOnSite, signInLink } from './session-labels';
import type {
  BrowserProfile,
  CookieFallback,
  FallbackChange,
  FallbackProfile,
  SessionCheck,
  SiteFallback,
  SiteSession,
} from './session-types';

// Sent to the main window whenever the sessions change (a sign-in, a download that found one
// expired, a check), with the whole new list.
export const SESSIONS_CHANGED = 'sessions://changed';

export type SessionAction = 'check' | 'sign-out' | 'sign-in' | 'clear';
// What the store is doing, and to which site (null: to all of them); the rows wait meanwhile.
export interface SessionWork {
  site: string | null;
  action: SessionAction;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const time = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const textOrNull = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

function readCheck(value: unknown): SessionCheck | null {
  if (!isRecord(value) || time(value.at) === null || typeof value.ok !== 'boolean') return null;
  return { at: value.at as number, ok: value.ok, reason: textOrNull(value.reason) };
}

function readSession(value: unknown): SiteSession | null {
  if (!isRecord(value) || typeof value.site !== 'string' || value.site === '') return null;
  const cookies = value.cookies;
  return {
    site: value.site,
    cookies: typeof cookies === 'number' && Number.isInteger(cookies) && cookies >= 0 ? cookies : 0,
    expires: time(value.expires),
    lastUsed: time(value.lastUsed),
    lastCheck: readCheck(value.lastCheck),
    state: value.state === 'expired' ? 'expired' : 'active',
    lastLink: textOrNull(value.lastLink),
  };
}

// A list of sessions (an answer or the event's payload), or null when it is not one. An entry
// without a site is dropped; its other members take their empty values.
export function readSessions(value: unknown): SiteSession[] | null {
  if (!Array.isArray(value)) return null;
  return value.map(readSession).filter((session): session is SiteSession => session !== null);
}

function readProfile(value: unknown): FallbackProfile | null {
  if (!isRecord(value)) return null;
  const { browser, profile, path } = value;
  if (typeof browser !== 'string' || browser === '' || typeof profile !== 'string') return null;
  return { browser, profile, path: typeof path === 'string' ? path : '' };
}

export function readBrowsers(value: unknown): BrowserProfile[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry): BrowserProfile[] => {
    const profile = readProfile(entry);
    if (!profile || !isRecord(entry)) return [];
    return [{ ...profile, name: textOrNull(entry.name) ?? profile.browser }];
  });
}

export function readFallback(value: unknown): CookieFallback | null {
  if (!isRecord(value)) return null;
  const sites = Array.isArray(value.sites)
    ? value.sites.flatMap((entry): SiteFallback[] => {
        const profile = readProfile(entry);
        return profile && isRecord(entry) && typeof entry.site === 'string' && entry.site !== ''
          ? [{ ...profile, site: entry.site }]
          : [];
      })
    : [];
  return { all: readProfile(value.all), sites };
}

// The sign-in sessions for Settings, and the desktop browsers whose cookies can stand in for
// them. Everything belongs to the native side; every change answers the new whole, and
// `sessions://changed` brings changes made elsewhere (a sign-in in the browser window).
export function createSessionsStore(bridge: Bridge, reportError: (message: string) => void) {
  const sessions = signal<readonly SiteSession[] | null>(null);
  const browsers = signal<readonly BrowserProfile[] | null>(null);
  const fallback = signal<CookieFallback | null>(null);
  const working = signal<SessionWork | null>(null);
  // Counts the lists taken in: a list read before a newer one arrived is stale.
  let serial = 0;
  let watched = false;

  function accept(value: unknown): void {
    const list = readSessions(value);
    if (!list) return;
    serial += 1;
    sessions.value = list;
  }

  async function load(): Promise<void> {
    const mine = serial;
    try {
      const answer = await bridge.invoke('sessions_list');
      if (mine === serial) accept(answer);
    } catch (error) {
      reportError(errorText(error));
    }
  }

  async function loadCookieSources(): Promise<void> {
    try {
      const [found, rules] = await Promise.all([
        bridge.invoke('sessions_browsers'),
        bridge.invoke('sessions_fallback'),
      ]);
      browsers.value = readBrowsers(found);
      fallback.value = readFallback(rules) ?? { all: null, sites: [] };
    } catch (error) {
      reportError(errorText(error));
    }
  }

  // Listens once, before the first read, so that a change made meanwhile is not missed; after
  // the event stream was lost for a while the list is read again.
  async function watch(): Promise<void> {
    if (watched) return;
    watched = true;
    bridge.onResync(() => void load());
    try {
      await bridge.listen(SESSIONS_CHANGED, accept);
    } catch {
      // Without the event the list still shows what was read; a change elsewhere shows later.
    }
  }

  // One action at a time: false when another one is under way or the command failed (reported).
  async function run(work: SessionWork, call: () => Promise<void>): Promise<boolean> {
    if (working.value) return false;
    working.value = work;
    try {
      await call();
      return true;
    } catch (error) {
      reportError(errorText(error));
      return false;
    } finally {
      working.value = null;
    }
  }

  return {
    sessions,
    browsers,
    fallback,
    working,

    // Settings shows the section: everything is read afresh.
    async refresh(): Promise<void> {
      await watch();
      await Promise.all([load(), loadCookieSources()]);
    },
    load,

    // Reads a link of the session's site with it; the native side records how that went, and the
    // list is read again to show it. Answers what is wrong with the link itself, for the form
    // (null when the check ran or could not run for another reason, which is reported).
    async check(session: Pick<SiteSession, 'site'>, link: string): Promise<string | null> {
      const url = link.trim();
      if (!linkOnSite(url, session.site)) return `Enter a link on ${session.site}.`;
      await run({ site: session.site, action: 'check' }, async () => {
        try {
          const answer = await bridge.invoke('analyze_link', { url });
          // Without yt-dlp nothing was read, so there is no result to show in the row.
          if (answer?.status === 'needs_components') {
            reportError('Checking needs the media tools. Download them under Media tools.');
          }
        } finally {
          // The row keeps saying "Checking…" until it shows the result.
          await load();
        }
      });
      return null;
    },

    signOut: (site: string) =>
      run({ site, action: 'sign-out' }, async () => accept(await bridge.invoke('sessions_sign_out', { site }))),

    // Opens the in-app browser on the site to sign in again; the new session arrives with
    // `sessions://changed` once the user pressed Done there.
    signInAgain: (session: Pick<SiteSession, 'site' | 'lastLink'>) =>
      run({ site: session.site, action: 'sign-in' }, async () => {
        await bridge.invoke('signin_start', { url: signInLink(session) });
      }),

    clear: () => run({ site: null, action: 'clear' }, async () => accept(await bridge.invoke('sessions_clear'))),

    // Answers whether the native side took the change.
    async setFallback(change: FallbackChange): Promise<boolean> {
      try {
        const answer = readFallback(await bridge.invoke('sessions_set_fallback', change));
        if (answer) fallback.value = answer;
        return true;
      } catch (error) {
        reportError(errorText(error));
        return false;
      }
    },
  };
}

export type SessionsStore = ReturnType<typeof createSessionsStore>;
