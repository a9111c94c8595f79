// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  expiryText,
  fallbackChange,
  lastUsedText,
  linkOnSite,
  NO_PROFILE,
  profileKey,
  profileOptions,
  ruleLabel,
  sessionCheckText,
  sessionFacts,
  signInLink,
  siteName,
} from './session-labels';
import type { BrowserProfile, SiteSession } from './session-types';

// Local times, so that the cases hold in any time zone the tests run in.
const local = (year: number, month: number, day: number, hours = 12) => new Date(year, month - 1, day, hours).getTime();
const NOW = local(2025, 3, 12, 15); // 12 March 2025, 15:00
const MINUTE = 60_000;

function session(fields: Partial<SiteSession> = {}): SiteSession {
  return {
    site: 'example.com',
    cookies: 12,
    expires: local(2026, 4, 3),
    lastUsed: NOW - 5 * MINUTE,
    lastCheck: null,
    state: 'active',
    lastLink: null,
    ...fields,
  };
}

describe('a session row', () => {
  it.each<[string, Partial<SiteSession>, string]>([
    ['a session in use', {}, '12 cookies · Expires 3 Apr 2026 · Used 5 min ago'],
    ['one cookie, never used', { cookies: 1, lastUsed: null }, '1 cookie · Expires 3 Apr 2026 · Never used'],
    [
      'only session cookies',
      { cookies: 0, expires: null, lastUsed: NOW - 30 * 3_600_000 },
      '0 cookies · No expiry date · Used yesterday',
    ],
    [
      'an expiry behind it',
      { expires: local(2025, 2, 1), lastUsed: local(2025, 1, 20) },
      '12 cookies · Expired 1 Feb 2025 · Used on 20 Jan',
    ],
  ])('%s', (_case, fields, facts) => {
    expect(sessionFacts(session(fields), NOW)).toBe(facts);
  });

  it('calls an expiry at this very moment expired', () => {
    expect(expiryText(NOW, NOW)).toMatch(/^Expired /);
    expect(expiryText(NOW + 1, NOW)).toMatch(/^Expires /);
  });

  it.each<[string, SiteSession['lastCheck'], string]>([
    ['no check yet', null, 'Not checked'],
    ['a check that worked', { at: NOW - 2 * MINUTE, ok: true, reason: null }, 'Checked 2 min ago · works'],
    [
      'a check that failed',
      { at: NOW - 3 * 3_600_000, ok: false, reason: 'the site asked to sign in' },
      'Checked 3 h ago · failed: the site asked to sign in',
    ],
    ['a failure without a reason', { at: NOW, ok: false, reason: null }, 'Checked just now · failed'],
  ])('words %s', (_case, check, text) => {
    expect(sessionCheckText(check, NOW)).toBe(text);
  });

  it('says when a session was used, or that it never was', () => {
    expect(lastUsedText(null, NOW)).toBe('Never used');
    expect(lastUsedText(local(2025, 3, 1), NOW)).toBe('Used on 1 Mar');
  });

  it('signs in again from the last link, else from the front page', () => {
    expect(signInLink({ site: 'example.com', lastLink: 'https://www.example.com/watch?v=4' })).toBe(
      'https://www.example.com/watch?v=4',
    );
    expect(signInLink({ site: 'example.com', lastLink: null })).toBe('https://example.com/');
  });

  it.each<[string, string, boolean]>([
    ['https://example.com/v/1', 'example.com', true],
    ['  https://WWW.Example.com/v/1 ', 'example.com', true],
    ['http://m.video.example.com/', 'example.com', true],
    ['https://notexample.com/', 'example.com', false],
    ['https://example.com.evil.test/', 'example.com', false],
    ['ftp://example.com/file', 'example.com', false],
    ['example.com/v/1', 'example.com', false],
    ['https://example.com/', '', false],
  ])('takes %s as a link on "%s": %s', (link, site, on) => {
    expect(linkOnSite(link, site)).toBe(on);
  });
});

describe('the site of a cookie rule', () => {
  it.each([
    ['example.com', 'example.com'],
    ['  Example.COM ', 'example.com'],
    ['https://www.example.com/watch?v=1', 'www.example.com'],
    ['example.com/some/page', 'example.com'],
    ['example.com:8443', 'example.com'],
    ['example.com.', 'example.com'],
    ['   ', ''],
    ['https://', ''],
  ])('reads "%s" as "%s"', (typed, site) => {
    expect(siteName(typed)).toBe(site);
  });
});

describe('the browser profile selects', () => {
  const firefox: BrowserProfile = {
    browser: 'firefox',
    name: 'Firefox',
    profile: 'default-release',
    path: '/h/.mozilla/a',
  };
  const work: BrowserProfile = { browser: 'firefox', name: 'Firefox', profile: 'work', path: '/h/.mozilla/b' };
  const brave: BrowserProfile = { browser: 'brave', name: 'Brave', profile: 'Default', path: '/h/.config/brave' };
  const found = [firefox, work, brave];

  it('offers None and every profile found, by name and profile', () => {
    expect(profileOptions(found, null, true)).toEqual([
      [NO_PROFILE, 'None'],
      [profileKey(firefox), 'Firefox · default-release'],
      [profileKey(work), 'Firefox · work'],
      [profileKey(brave), 'Brave · Default'],
    ]);
    expect(profileOptions(found, null, false).map(([, label]) => label)).toEqual([
      'Firefox · default-release',
      'Firefox · work',
      'Brave · Default',
    ]);
  });

  it('keeps a rule in force whose profile was not found this time, and finds the one in use at a new path', () => {
    const gone = { browser: 'chromium', profile: 'Profile 2', path: '/h/.config/chromium/Profile 2' };
    expect(profileOptions([brave], gone, true)).toEqual([
      [NO_PROFILE, 'None'],
      [profileKey(brave), 'Brave · Default'],
      [profileKey(gone), 'Chromium · Profile 2 (not found)'],
    ]);
    const moved = { ...firefox, path: '/elsewhere' };
    expect(profileOptions(found, moved, true).filter(([key]) => key === profileKey(firefox))).toEqual([
      [profileKey(firefox), 'Firefox · default-release'],
    ]);
  });

  it('says of a per-site rule when its profile is gone', () => {
    expect(ruleLabel({ browser: 'brave', profile: 'Default' }, found)).toBe('Brave · Default');
    expect(ruleLabel({ browser: 'vivaldi', profile: 'Default' }, found)).toBe('Vivaldi · Default (not found)');
    expect(ruleLabel({ browser: 'lynx', profile: 'x' }, [])).toBe('lynx · x (not found)');
  });

  it('keeps apart profiles whose names would run together', () => {
    const a = { browser: 'firefox', profile: 'a","b' };
    const b = { browser: 'firefox","a', profile: 'b' };
    expect(profileKey(a)).not.toBe(profileKey(b));
  });

  it.each([
    ['None, for all sites', NO_PROFILE, null, { browser: null, profile: null, site: null }],
    ['a profile, for all sites', profileKey(work), null, { browser: 'firefox', profile: 'work', site: null }],
    [
      'a profile, for one site',
      profileKey(brave),
      'example.com',
      { browser: 'brave', profile: 'Default', site: 'example.com' },
    ],
    ['a profile that is not found', profileKey({ browser: 'edge', profile: 'Default' }), null, null],
  ] as const)('maps %s to its change', (_case, key, site, change) => {
    expect(fallbackChange(key, found, site)).toEqual(change);
  });
});
