// SPDX-License-Identifier: GPL-3.0-or-later
import { calendarDate, relativePhrase } from '../shared/time';
import type {
  BrowserProfile,
  FallbackChange,
  FallbackProfile,
  SessionCheck,
  SiteSession,
} from './session-types';

export function cookiesText(count: number): string {
  return count === 1 ? '1 cookie' : `${count} cookies`;
}

// The earliest expiry of a session's cookies. Session cookies carry no date: when they end is up
// to the site, so the row says only that there is none.
export function expiryText(expires: number | null, now: number): string {
  if (expires === null) return 'No expiry date';
  return `${expires <= now ? 'Expired' : 'Expires'} ${calendarDate(expires)}`;
}

export function lastUsedText(lastUsed: number | null, now: number): string {
  return lastUsed === null ? 'Never used' : `Used ${relativePhrase(lastUsed, now)}`;
}

export function sessionCheckText(check: SessionCheck | null, now: number): string {
  if (!check) return 'Not checked';
  const when = `Checked ${relativePhrase(check.at, now)}`;
  if (check.ok) return `${when} · works`;
  return check.reason ? `${when} · failed: ${check.reason}` : `${when} · failed`;
}

// The row's line of facts: "12 cookies · Expires 3 Apr 2026 · Used yesterday".
export function sessionFacts(session: SiteSession, now: number): string {
  return [cookiesText(session.cookies), expiryText(session.expires, now), lastUsedText(session.lastUsed, now)].join(
    ' · ',
  );
}

// Where signing in again starts: the link that last used the session, whose page the user
// knows, else the site's front page.
export function signInLink(session: Pick<SiteSession, 'site' | 'lastLink'>): string {
  return session.lastLink ?? `https://${session.site}/`;
}

// Whether a web link belongs to the site, its own host or one below it ("www.example.com" and
// "m.example.com" are on "example.com"). A check with another site's link says nothing about
// this session.
export function linkOnSite(link: string, site: string): boolean {
  let url: URL;
  try {
    url = new URL(link.trim());
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  const host = url.hostname.toLowerCase();
  const own = site.toLowerCase();
  return own !== '' && (host === own || host.endsWith(`.${own}`));
}

// The site a per-site rule is for, from what the user typed: a bare name, or a link pasted whole
// (its host). Cookies do not depend on the port or on the letter case.
export function siteName(text: string): string {
  const trimmed = text.trim().toLowerCase();
  if (/^[a-z][a-z0-9+.-]*:\/\//.test(trimmed)) {
    try {
      return new URL(trimmed).hostname.replace(/\.$/, '');
    } catch {
      return '';
    }
  }
  const host = trimmed.split(/[/?#]/, 1)[0] ?? '';
  return host.replace(/:\d*$/, '').replace(/\.$/, '');
}

// The browsers' names for a rule whose profile is no longer in the list, which has no name of
// its own to show.
const BROWSER_NAMES: Readonly<Record<string, string>> = {
  firefox: 'Firefox',
  chromium: 'Chromium',
  chrome: 'Chrome',
  brave: 'Brave',
  edge: 'Edge',
  opera: 'Opera',
  vivaldi: 'Vivaldi',
};

// The choice "None" of the all-sites select.
export const NO_PROFILE = '';

// A profile's value in a select. The pair is unambiguous whatever characters the profile's name
// holds, and the same profile found again at another path keeps its value.
export function profileKey(profile: Pick<FallbackProfile, 'browser' | 'profile'>): string {
  return JSON.stringify([profile.browser, profile.profile]);
}

function sameProfile(a: Pick<FallbackProfile, 'browser' | 'profile'>, b: Pick<FallbackProfile, 'browser' | 'profile'>) {
  return a.browser === b.browser && a.profile === b.profile;
}

// "Firefox · default-release".
export function profileLabel(
  profile: Pick<FallbackProfile, 'browser' | 'profile'>,
  found: readonly BrowserProfile[],
): string {
  const name =
    found.find((candidate) => candidate.browser === profile.browser)?.name ??
    BROWSER_NAMES[profile.browser] ??
    profile.browser;
  return `${name} · ${profile.profile}`;
}

// A rule's profile as it is shown, saying so when it was not found this time (the browser was
// removed, the profile deleted): the rule then has no cookies to give.
export function ruleLabel(profile: Pick<FallbackProfile, 'browser' | 'profile'>, found: readonly BrowserProfile[]) {
  const label = profileLabel(profile, found);
  return found.some((candidate) => sameProfile(candidate, profile)) ? label : `${label} (not found)`;
}

// The choices of a profile select: "None" first when the rule can be off, then every profile
// found. A rule in force whose profile was not found this time is still listed, so that the
// select shows what holds instead of pretending it is off.
export function profileOptions(
  found: readonly BrowserProfile[],
  current: FallbackProfile | null,
  withNone: boolean,
): [string, string][] {
  const options: [string, string][] = withNone ? [[NO_PROFILE, 'None']] : [];
  for (const profile of found) options.push([profileKey(profile), profileLabel(profile, found)]);
  if (current && !found.some((profile) => sameProfile(profile, current))) {
    options.push([profileKey(current), ruleLabel(current, found)]);
  }
  return options;
}

// The change a select's value asks for: the profile it names for `site` (null: all sites), or
// the rule off for "None". Null when the value names no profile that was found: nothing to send.
export function fallbackChange(
  key: string,
  found: readonly BrowserProfile[],
  site: string | null,
): FallbackChange | null {
  if (key === NO_PROFILE) return { browser: null, profile: null, site };
  const profile = found.find((candidate) => profileKey(candidate) === key);
  return profile ? { browser: profile.browser, profile: profile.profile, site } : null;
}
