// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { makeView, type TaskMap } from '../downloads';
import type { BrowserState } from './state';
import { makeState } from './state-fixture';
import { createOverlayStore } from './overlay-store';
import { createBrowserStore, STATE_EVENT } from './store';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function statePayload(url: string, fields: Partial<BrowserState> = {}) {
  return makeState({ url, title: '', ...fields });
}

describe('browser state', () => {
  it('takes its first state from browser_state and follows the events', async () => {
    const bridge = new FakeBridge();
    const browser = createBrowserStore(bridge);
    const starting = browser.start();
    await settle();
    expect(bridge.log).toEqual([`listen ${STATE_EVENT}`, 'browser_state']);
    bridge.take('browser_state').resolve(statePayload('https://a.example/'));
    await starting;
    expect(browser.state.value?.url).toBe('https://a.example/');
    bridge.send(STATE_EVENT, statePayload('https://b.example/', { streamPlayer: true }));
    expect(browser.state.value?.url).toBe('https://b.example/');
    expect(browser.entries.value.map((entry) => entry.kind)).toEqual(['page']);
  });

  it('drops an answer that an event overtook, and stays empty where there is no browser', async () => {
    const bridge = new FakeBridge();
    const browser = createBrowserStore(bridge);
    const starting = browser.start();
    await settle();
    bridge.send(STATE_EVENT, statePayload('https://new.example/'));
    bridge.take('browser_state').resolve(statePayload('https://old.example/'));
    await starting;
    expect(browser.state.value?.url).toBe('https://new.example/');

    const serve = new FakeBridge();
    const empty = createBrowserStore(serve);
    const waiting = empty.start();
    await settle();
    const refusal = { code: 'browser_failed', message: 'no browser' };
    serve.take('browser_state').reject(BridgeError.fromCommandError('browser_state', refusal));
    await expect(waiting).resolves.toBeUndefined();
    expect(empty.state.value).toBeNull();
  });
});

describe('the sign-in bar', () => {
  it.each([
    ['nothing to say when the site was kept', null, null],
    [
      'why it was not',
      BridgeError.fromCommandError('signin_done', { code: 'no_cookies', message: 'The page set no cookies yet.' }),
      'The page set no cookies yet.',
    ],
  ])('sends Done and has %s', async (_case, failure, said) => {
    const bridge = new FakeBridge();
    const browser = createBrowserStore(bridge);
    const finishing = browser.finishSignIn();
    const call = bridge.take('signin_done');
    expect(call.args).toEqual({});
    if (failure) call.reject(failure);
    else call.resolve({ url: 'https://example.com/v/1', site: 'example.com' });
    await expect(finishing).resolves.toBe(said);
  });

  it('follows the state as the sign-in starts and ends', async () => {
    const bridge = new FakeBridge();
    const browser = createBrowserStore(bridge);
    const starting = browser.start();
    await settle();
    bridge.take('browser_state').resolve(statePayload('https://example.com/login'));
    await starting;
    expect(browser.state.value?.signIn).toBeNull();
    const signIn = { site: 'example.com', url: 'https://example.com/v/1' };
    bridge.send(STATE_EVENT, statePayload('https://example.com/login', { signIn }));
    expect(browser.state.value?.signIn).toEqual(signIn);
    bridge.send(STATE_EVENT, statePayload('https://example.com/v/1', { signIn: null }));
    expect(browser.state.value?.signIn).toBeNull();
  });
});

describe('overlay store', () => {
  async function overlayOn(url: string) {
    const bridge = new FakeBridge();
    const browser = createBrowserStore(bridge);
    const starting = browser.start();
    await settle();
    bridge.take('browser_state').resolve(statePayload(url));
    await starting;
    const tasks = signal<TaskMap>(new Map());
    const overlay = createOverlayStore(bridge, browser, { tasks });
    return { bridge, browser, overlay, tasks };
  }

  it('forgets the tasks it started when the address changes, and ignores starts for an earlier one', async () => {
    const { bridge, overlay, tasks } = await overlayOn('https://a.example/');
    overlay.remember(['t1'], 'https://a.example/');
    tasks.value = new Map([['t1', makeView({ id: 't1', state: 'completed', completedAt: 7 })]]);
    expect(overlay.started.value).toEqual(['t1']);
    expect(overlay.saved.value.latest).toEqual({ taskId: 't1', at: 7 });

    bridge.send(STATE_EVENT, statePayload('https://a.example/', { loading: true }));
    expect(overlay.started.value).toEqual(['t1']);
    bridge.send(STATE_EVENT, statePayload('https://b.example/'));
    expect(overlay.started.value).toEqual([]);
    expect(overlay.saved.value.latest).toBeNull();
    // A start that was still on its way when the user moved on.
    overlay.remember(['t2'], 'https://a.example/');
    expect(overlay.started.value).toEqual([]);
  });

  describe('"Saved · Play"', () => {
    async function savedOn(url: string) {
      const setup = await overlayOn(url);
      setup.overlay.remember(['t1'], url);
      setup.tasks.value = new Map([['t1', makeView({ id: 't1', state: 'completed', completedAt: 7 })]]);
      return setup;
    }

    it('stays through later task updates until the user dismisses it', async () => {
      const { overlay, tasks } = await savedOn('https://a.example/');
      // Any number of task updates later (no clock involved), it is still there.
      for (let i = 0; i < 3; i++) tasks.value = new Map(tasks.value);
      expect(overlay.saved.value).toEqual({ latest: { taskId: 't1', at: 7 }, dismissed: false });
      overlay.dismissSaved();
      expect(overlay.saved.value.dismissed).toBe(true);
      tasks.value = new Map(tasks.value);
      expect(overlay.saved.value.dismissed).toBe(true);
    });

    it.each([
      ['the item the task became, in the Player', { id: 4, title: 'Clip' }, { screen: 'player', mediaId: 4 }],
      ['the Library when the file is not in it', null, { screen: 'library' }],
    ])('plays %s', async (_name, item, asked) => {
      const { bridge, overlay } = await savedOn('https://a.example/');
      const playing = overlay.playSaved();
      await settle();
      bridge.take('library_by_task').resolve(item);
      await settle();
      const shown = bridge.take('browser_show_in_app');
      expect(shown.args).toEqual(asked);
      shown.resolve(null);
      await expect(playing).resolves.toBe(asked.screen);
    });

    it('opens the Library when the lookup fails, and does nothing once the page changed', async () => {
      const { bridge, overlay } = await savedOn('https://a.example/');
      const playing = overlay.playSaved();
      await settle();
      bridge.take('library_by_task').reject(new Error('database is locked'));
      await settle();
      bridge.take('browser_show_in_app').resolve(null);
      await expect(playing).resolves.toBe('library');

      bridge.send(STATE_EVENT, statePayload('https://b.example/'));
      await expect(overlay.playSaved()).resolves.toBeNull();
      expect(bridge.calls).toEqual([]);
    });
  });

  it('reads an analysis once per page until it is forgotten', async () => {
    const { bridge, overlay } = await overlayOn('https://a.example/');
    const link = 'https://cdn.example/v.mp4';
    const answer = async (outcome: unknown) => {
      await settle();
      bridge.take('validate_media_url').resolve({ url: link, host: 'cdn.example' });
      await settle();
      bridge.take('analyze_link').resolve(outcome);
    };
    const first = overlay.analyze(link);
    // The button's analysis and the sheet's wait for the same answer.
    const shared = overlay.analyze(link);
    await answer({ status: 'no_media', reason: 'HTTP 403' });
    await expect(first).resolves.toEqual({ kind: 'no_media', reason: 'HTTP 403' });
    await expect(shared).resolves.toEqual({ kind: 'no_media', reason: 'HTTP 403' });
    await expect(overlay.analyze(link)).resolves.toMatchObject({ kind: 'no_media' });
    expect(bridge.calls).toEqual([]);

    overlay.forget(link);
    const again = overlay.analyze(link);
    await answer({ status: 'ready', info: { url: link, formats: { video: [], audio: [], subtitles: [] } } });
    await expect(again).resolves.toMatchObject({ kind: 'ready' });

    // Another page: read afresh.
    bridge.send(STATE_EVENT, statePayload('https://b.example/'));
    void overlay.analyze(link);
    await settle();
    expect(bridge.take('validate_media_url').args).toEqual({ url: link });
  });

  it('words a refused link as the link field does', async () => {
    const { bridge, overlay } = await overlayOn('https://a.example/');
    const reading = overlay.analyze('ftp://x');
    await settle();
    bridge.take('validate_media_url').reject(BridgeError.fromCommandError('validate_media_url', 'unsupported_scheme'));
    await expect(reading).resolves.toEqual({ kind: 'no_media', reason: 'Only http and https links are supported.' });
  });
});
