// SPDX-License-Identifier: GPL-3.0-or-later
// Sign-in sessions and the browser cookies used in their place, as the native side sends them
// (member names as in the JSON). Times are milliseconds since the epoch.

// The latest check of a session: a link of its site read with it, and whether that worked.
export interface SessionCheck {
  at: number;
  ok: boolean;
  reason: string | null;
}

// The cookies one site left in the in-app browser, which its downloads and analyses send.
export interface SiteSession {
  site: string;
  cookies: number;
  // The earliest expiry among its cookies; null when all of them are session cookies, which
  // carry no date at all.
  expires: number | null;
  lastUsed: number | null;
  lastCheck: SessionCheck | null;
  state: 'active' | 'expired';
  // The latest link of the site that used the session: the natural one to check it with.
  lastLink: string | null;
}

// A desktop browser profile found in the home folder. `browser` is the name yt-dlp knows it by
// ("firefox", "chromium", "chrome", "brave", "edge", "opera", "vivaldi"); `name` is the one shown.
export interface BrowserProfile {
  browser: string;
  name: string;
  profile: string;
  path: string;
}

// A profile whose cookies downloads use when a site has no session of its own.
export interface FallbackProfile {
  browser: string;
  profile: string;
  path: string;
}

export interface SiteFallback extends FallbackProfile {
  site: string;
}

// The answer of `sessions_fallback` and of every change to it: one rule for all sites (or
// none) and rules for single sites.
export interface CookieFallback {
  all: FallbackProfile | null;
  sites: SiteFallback[];
}

// The arguments of `sessions_set_fallback`: the profile for one site, or for all of them when
// `site` is null. A null `browser` turns that rule off. (A type, not an interface: command
// arguments must read as a plain record.)
export type FallbackChange = {
  browser: string | null;
  profile: string | null;
  site: string | null;
};

// The answer of `signin_done` and the payload of `signin://done`: the link the sign-in was
// started for and the site it signed in to.
export interface SignInDone {
  url: string;
  site: string;
}
