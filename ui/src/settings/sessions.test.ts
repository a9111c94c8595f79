// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import type { BrowserProfile, CookieFallback, SiteSession } from './session-types';
import { createSessionsStore, readFallback, readSessions, SESSIONS_CHANGED } from './sessions';

// Lets the store's awaited calls go through.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function session(site: string, fields: Partial<SiteSession> = {}): SiteSession {
  return {
    site,
    cookies: 4,
    expires: null,
    lastUsed: null,
    lastCheck: null,
    state: 'active',
    lastLink: null,
    ...fields,
  };
}

const FIREFOX: BrowserProfile = { browser: 'firefox', name: 'Firefox', profile: 'default', path: '/h/.mozilla/x' };
const NO_FALLBACK: CookieFallback = { all: null, sites: [] };

function refusal(command: string, message: string) {
  return BridgeError.fromCommandError(command, { code: 'refused', message });
}

function setup() {
  const bridge = new FakeBridge();
  const errors: string[] = [];
  const store = createSessionsStore(bridge, (message) => errors.push(message));
  return { bridge, store, errors };
}

// A store that shows `list`, the way Settings opens it.
async function shown(list: SiteSession[]) {
  const context = setup();
  const { bridge, store } = context;
  const refreshing = store.refresh();
  await settle();
  bridge.take('sessions_list').resolve(list);
  bridge.take('sessions_browsers').resolve([FIREFOX]);
  bridge.take('sessions_fallback').resolve(NO_FALLBACK);
  await refreshing;
  return context;
}

describe('sessions store', () => {
  it('listens before it reads, reads everything when shown and follows sessions://changed', async () => {
    const { bridge, store } = setup();
    const refreshing = store.refresh();
    await settle();
    expect(bridge.log).toEqual([
      `listen ${SESSIONS_CHANGED}`,
      'sessions_list',
      'sessions_browsers',
      'sessions_fallback',
    ]);
    bridge.take('sessions_list').resolve([session('example.com')]);
    bridge.take('sessions_browsers').resolve([FIREFOX]);
    bridge.take('sessions_fallback').resolve({ all: FIREFOX, sites: [] });
    await refreshing;
    expect(store.sessions.value?.map((s) => s.site)).toEqual(['example.com']);
    expect(store.browsers.value).toEqual([FIREFOX]);
    expect(store.fallback.value?.all).toEqual({ browser: 'firefox', profile: 'default', path: '/h/.mozilla/x' });

    bridge.send(SESSIONS_CHANGED, [session('example.com', { state: 'expired' }), session('video.test')]);
    expect(store.sessions.value?.map((s) => [s.site, s.state])).toEqual([
      ['example.com', 'expired'],
      ['video.test', 'active'],
    ]);
    // Something that is no list changes nothing.
    bridge.send(SESSIONS_CHANGED, { code: 'oops' });
    expect(store.sessions.value).toHaveLength(2);

    // Shown again: read again, but subscribed only once.
    void store.refresh();
    await settle();
    expect(bridge.listens).toEqual([SESSIONS_CHANGED]);
    expect(bridge.takeAll().map((call) => call.command)).toEqual([
      'sessions_list',
      'sessions_browsers',
      'sessions_fallback',
    ]);
  });

  it('drops a list that an event overtook, and reads again after the event stream came back', async () => {
    const { bridge, store } = await shown([]);
    const loading = store.load();
    bridge.send(SESSIONS_CHANGED, [session('new.example')]);
    bridge.take('sessions_list').resolve([]);
    await loading;
    expect(store.sessions.value?.map((s) => s.site)).toEqual(['new.example']);

    bridge.resync?.();
    bridge.take('sessions_list').resolve([session('new.example'), session('other.example')]);
    await settle();
    expect(store.sessions.value).toHaveLength(2);
  });

  it('signs out of one site and clears all, taking the list each answers', async () => {
    const { bridge, store } = await shown([session('a.example'), session('b.example')]);
    const signingOut = store.signOut('a.example');
    expect(store.working.value).toEqual({ site: 'a.example', action: 'sign-out' });
    // One action at a time: the rows wait.
    await expect(store.clear()).resolves.toBe(false);
    const call = bridge.take('sessions_sign_out');
    expect(call.args).toEqual({ site: 'a.example' });
    call.resolve([session('b.example')]);
    await expect(signingOut).resolves.toBe(true);
    expect(store.sessions.value?.map((s) => s.site)).toEqual(['b.example']);
    expect(store.working.value).toBeNull();

    const clearing = store.clear();
    bridge.take('sessions_clear').resolve([]);
    await expect(clearing).resolves.toBe(true);
    expect(store.sessions.value).toEqual([]);
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ['the link that last used it', 'https://www.example.com/watch?v=9', 'https://www.example.com/watch?v=9'],
    ['the front page without one', null, 'https://example.com/'],
  ])('signs in again from %s', async (_case, lastLink, url) => {
    const { bridge, store, errors } = await shown([]);
    const signing = store.signInAgain({ site: 'example.com', lastLink });
    const call = bridge.take('signin_start');
    expect(call.args).toEqual({ url });
    call.resolve(null);
    await expect(signing).resolves.toBe(true);
    expect(errors).toEqual([]);
  });

  it('reports why a sign-in or a sign-out could not be done and keeps the list', async () => {
    const { bridge, store, errors } = await shown([session('example.com')]);
    const signing = store.signInAgain({ site: 'example.com', lastLink: null });
    bridge.take('signin_start').reject(refusal('signin_start', 'Signing in needs the desktop window.'));
    await expect(signing).resolves.toBe(false);
    const signingOut = store.signOut('example.com');
    bridge.take('sessions_sign_out').reject(refusal('sessions_sign_out', 'database is locked'));
    await expect(signingOut).resolves.toBe(false);
    expect(errors).toEqual(['Signing in needs the desktop window.', 'database is locked']);
    expect(store.sessions.value?.map((s) => s.site)).toEqual(['example.com']);
    expect(store.working.value).toBeNull();
  });

  it('checks a session with a link of its site, then shows the result the native side recorded', async () => {
    const { bridge, store, errors } = await shown([session('example.com')]);
    const checking = store.check({ site: 'example.com' }, ' https://www.example.com/v/1 ');
    expect(store.working.value).toEqual({ site: 'example.com', action: 'check' });
    const analysis = bridge.take('analyze_link');
    expect(analysis.args).toEqual({ url: 'https://www.example.com/v/1' });
    analysis.resolve({ status: 'no_media', reason: 'the site asked to sign in', code: 'sign_in' });
    await settle();
    // Still checking until the row can show how it went.
    expect(store.working.value).not.toBeNull();
    const recorded = { at: 5, ok: false, reason: 'the site asked to sign in' };
    bridge.take('sessions_list').resolve([session('example.com', { lastCheck: recorded })]);
    await expect(checking).resolves.toBeNull();
    expect(store.sessions.value?.[0]?.lastCheck).toEqual(recorded);
    expect(store.working.value).toBeNull();
    expect(errors).toEqual([]);
  });

  it('refuses to check with a link of another site, and reports a check that could not run', async () => {
    const { bridge, store, errors } = await shown([session('example.com')]);
    await expect(store.check({ site: 'example.com' }, 'https://other.test/v/1')).resolves.toBe(
      'Enter a link on example.com.',
    );
    expect(bridge.calls).toEqual([]);

    const checking = store.check({ site: 'example.com' }, 'https://example.com/v/1');
    bridge.take('analyze_link').resolve({ status: 'needs_components', components: [] });
    await settle();
    bridge.take('sessions_list').resolve([session('example.com')]);
    await expect(checking).resolves.toBeNull();
    expect(errors).toEqual(['Checking needs the media tools. Download them under Media tools.']);
  });

  it('takes the fallback each change answers and reports a refused one', async () => {
    const { bridge, store, errors } = await shown([]);
    const rule = { ...FIREFOX, site: 'video.test' };
    const adding = store.setFallback({ browser: 'firefox', profile: 'default', site: 'video.test' });
    const call = bridge.take('sessions_set_fallback');
    expect(call.args).toEqual({ browser: 'firefox', profile: 'default', site: 'video.test' });
    call.resolve({ all: null, sites: [rule] });
    await expect(adding).resolves.toBe(true);
    expect(store.fallback.value?.sites.map((entry) => entry.site)).toEqual(['video.test']);

    const refused = store.setFallback({ browser: 'firefox', profile: 'gone', site: null });
    bridge.take('sessions_set_fallback').reject(refusal('sessions_set_fallback', 'No such profile.'));
    await expect(refused).resolves.toBe(false);
    expect(errors).toEqual(['No such profile.']);
    expect(store.fallback.value?.sites).toHaveLength(1);
  });

  it('reports a list it could not read', async () => {
    const { bridge, store, errors } = setup();
    const refreshing = store.refresh();
    await settle();
    bridge.take('sessions_list').reject(refusal('sessions_list', 'database is locked'));
    bridge.take('sessions_browsers').resolve([]);
    bridge.take('sessions_fallback').resolve(NO_FALLBACK);
    await refreshing;
    expect(errors).toEqual(['database is locked']);
    expect(store.sessions.value).toBeNull();
    expect(store.browsers.value).toEqual([]);
  });
});

describe('session payloads', () => {
  it('drops entries without a site and gives odd members their empty values', () => {
    expect(
      readSessions([
        {
          site: 'a.example',
          cookies: -3,
          expires: 'soon',
          lastUsed: 7,
          state: 'weird',
          lastLink: '',
          lastCheck: { at: 1 },
        },
        { cookies: 2 },
        null,
        { site: 'b.example', lastCheck: { at: 9, ok: true, reason: '' } },
      ]),
    ).toEqual([
      { site: 'a.example', cookies: 0, expires: null, lastUsed: 7, lastCheck: null, state: 'active', lastLink: null },
      {
        site: 'b.example',
        cookies: 0,
        expires: null,
        lastUsed: null,
        lastCheck: { at: 9, ok: true, reason: null },
        state: 'active',
        lastLink: null,
      },
    ]);
    expect(readSessions({ sessions: [] })).toBeNull();
  });

  it('reads a fallback, dropping rules it cannot use', () => {
    expect(
      readFallback({
        all: { browser: '', profile: 'x' },
        sites: [{ site: 'v.test', browser: 'brave', profile: 'Default' }, { browser: 'brave', profile: 'Default' }],
      }),
    ).toEqual({ all: null, sites: [{ site: 'v.test', browser: 'brave', profile: 'Default', path: '' }] });
    expect(readFallback([])).toBeNull();
  });
});
