// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { createLinkFlow, fieldPaste, pickLinks, readSignInDone } from './link';

describe('link check', () => {
  const incomplete = 'This doesn’t look like a complete link. Check for a missing “https://”.';

  it.each([
    ['empty', 'Paste a link to analyze.'],
    ['too_long', 'This link is too long.'],
    ['malformed', incomplete],
    ['missing_host', incomplete],
    ['unsupported_scheme', 'Only http and https links are supported.'],
    ['contains_credentials', 'Links containing a user name or password are not accepted.'],
  ])('words the code %s', async (code, message) => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const checking = flow.submit('ftp://x');
    bridge.next().reject(BridgeError.fromCommandError('validate_media_url', code));
    await expect(checking).resolves.toBe(false);
    expect(flow.error.value).toBe(message);
    expect(flow.checked.value).toBeNull();
  });

  it('shows other failures as they are and works on the normalised link', async () => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const down = flow.submit('x');
    bridge.next().reject(BridgeError.unreachable('validate_media_url', new Error('offline')));
    await down;
    expect(flow.error.value).toBe('Lumeroa Media is not reachable: offline');

    const ok = flow.submit(' HTTPS://Video.Example ');
    const call = bridge.next();
    expect(call.args).toEqual({ url: ' HTTPS://Video.Example ' });
    call.resolve({ url: 'https://video.example/', host: 'video.example' });
    await expect(ok).resolves.toBe(true);
    expect(flow.error.value).toBeNull();
    expect(flow.checked.value).toMatchObject({ url: 'https://video.example/', host: 'video.example' });
  });

  it('opens the next analysis on the type asked for, once, even after a refused link', async () => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    flow.want('audio');
    const refused = flow.submit('x');
    bridge.next().reject(BridgeError.fromCommandError('validate_media_url', 'malformed'));
    await refused;
    expect(flow.wanted.value).toBe('audio');

    const taken = flow.submit('https://a.example/song');
    bridge.next().resolve({ url: 'https://a.example/song', host: 'a.example' });
    await taken;
    expect(flow.checked.value).toMatchObject({ url: 'https://a.example/song', wanted: 'audio' });
    expect(flow.wanted.value).toBeNull();

    const next = flow.submit('https://a.example/video');
    bridge.next().resolve({ url: 'https://a.example/video', host: 'a.example' });
    await next;
    expect(flow.checked.value?.wanted).toBeUndefined();
  });

  it('drops a check that typing or a newer check overtook', async () => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const first = flow.submit('https://a.example');
    const second = flow.submit('https://b.example');
    const older = bridge.next();
    const newer = bridge.next();
    newer.resolve({ url: 'https://b.example/', host: 'b.example' });
    older.resolve({ url: 'https://a.example/', host: 'a.example' });
    await expect(first).resolves.toBe(false);
    await expect(second).resolves.toBe(true);
    expect(flow.checked.value?.host).toBe('b.example');

    const typed = flow.submit('https://c.example');
    flow.edit('https://c.example/more');
    bridge.next().reject(BridgeError.fromCommandError('validate_media_url', 'malformed'));
    await expect(typed).resolves.toBe(false);
    expect(flow.error.value).toBeNull();
    expect(flow.checked.value?.host).toBe('b.example');
  });
});

describe('links picked from pasted text', () => {
  it.each([
    ['a bare link', 'https://a.example/v?id=1', ['https://a.example/v?id=1']],
    [
      'links on lines of their own',
      'https://a.example/1\r\nhttps://a.example/2\n',
      ['https://a.example/1', 'https://a.example/2'],
    ],
    [
      'links side by side, repeats once',
      'http://a.example/1 \t https://a.example/2 http://a.example/1',
      ['http://a.example/1', 'https://a.example/2'],
    ],
    ['a link inside a sentence', 'Watch this: https://a.example/v so cool', ['https://a.example/v']],
    [
      'sentence punctuation after it',
      'See https://a.example/v. And https://a.example/w, https://a.example/x!',
      ['https://a.example/v', 'https://a.example/w', 'https://a.example/x'],
    ],
    [
      'quotes and brackets around it',
      '"https://a.example/v" (https://a.example/w) <https://a.example/x> “https://a.example/y”',
      ['https://a.example/v', 'https://a.example/w', 'https://a.example/x', 'https://a.example/y'],
    ],
    [
      'brackets the link opened itself',
      'https://en.example/wiki/Film_(1999) and (https://en.example/wiki/Song_(2001))',
      ['https://en.example/wiki/Film_(1999)', 'https://en.example/wiki/Song_(2001)'],
    ],
    ['a capitalised scheme', 'HTTPS://A.example/V', ['HTTPS://A.example/V']],
    ['no link at all', 'www.example.com/video and ftp://a.example/f', []],
    ['a scheme without anything after it', 'https:// http://.', []],
  ])('%s', (_, text, links) => {
    expect(pickLinks(text)).toEqual(links);
  });

  it.each([
    ['just a link: pasted where the caret is', ' https://a.example/v\n', { kind: 'insert' }],
    ['no link: pasted as it is', 'clip', { kind: 'insert' }],
    [
      'a link inside text: replaces the field',
      'Watch this: https://a.example/v',
      { kind: 'replace', link: 'https://a.example/v' },
    ],
    [
      'two links: analysed',
      'https://a.example/1\nhttps://a.example/2',
      { kind: 'analyze', links: ['https://a.example/1', 'https://a.example/2'] },
    ],
  ])('into the link field, %s', (_, text, paste) => {
    expect(fieldPaste(text)).toEqual(paste);
  });

  it('checks the first of several links and keeps the others until each is asked for', async () => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const first = flow.submitAll(['https://a.example/1', 'https://a.example/2', 'https://a.example/3']);
    const check = bridge.next();
    expect(check.args).toEqual({ url: 'https://a.example/1' });
    check.reject(BridgeError.fromCommandError('validate_media_url', 'malformed'));
    await expect(first).resolves.toBe(false);
    // A refused first link leaves the others waiting.
    expect(flow.others.value).toEqual(['https://a.example/2', 'https://a.example/3']);

    const third = flow.submitOther('https://a.example/3');
    const call = bridge.next();
    expect(call.args).toEqual({ url: 'https://a.example/3' });
    call.resolve({ url: 'https://a.example/3', host: 'a.example' });
    await expect(third).resolves.toBe(true);
    expect(flow.others.value).toEqual(['https://a.example/2']);

    // A new paste of one link starts afresh.
    void flow.submitAll(['https://b.example/']);
    expect(flow.others.value).toEqual([]);
    expect(bridge.next().args).toEqual({ url: 'https://b.example/' });
  });
});

describe('a sign-in started from a failed analysis', () => {
  const link = 'https://www.example.com/watch?v=4';

  it('waits for the sign-in once the browser shows the page, and not when it could not', async () => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const refused = flow.startSignIn(link, 'example.com');
    const first = bridge.take('signin_start');
    expect(first.args).toEqual({ url: link });
    const message = 'Signing in needs the desktop window.';
    first.reject(BridgeError.fromCommandError('signin_start', { code: 'no_window', message }));
    await expect(refused).resolves.toBe('Signing in needs the desktop window.');
    expect(flow.signingIn.value).toBeNull();

    const started = flow.startSignIn(link, 'example.com');
    bridge.take('signin_start').resolve(null);
    await expect(started).resolves.toBeNull();
    expect(flow.signingIn.value).toEqual({ url: link, site: 'example.com' });
  });

  it.each([
    ['its own link', { url: link, site: 'example.com' }, true],
    ['another link of the same site', { url: 'https://example.com/', site: 'example.com' }, true],
    ['another site', { url: 'https://video.test/', site: 'video.test' }, false],
  ])('when %s is signed in, stops waiting: %s', async (_case, done, stops) => {
    const bridge = new FakeBridge();
    const flow = createLinkFlow(bridge);
    const started = flow.startSignIn(link, 'example.com');
    bridge.take('signin_start').resolve(null);
    await started;
    flow.signedIn(done);
    expect(flow.signingIn.value).toEqual(stops ? null : { url: link, site: 'example.com' });
  });

  it.each([
    [{ url: link, site: 'example.com' }, { url: link, site: 'example.com' }],
    [{ url: link }, null],
    [{ url: '', site: 'example.com' }, null],
    ['https://example.com/', null],
    [null, null],
  ])('reads the done event %j', (payload, done) => {
    expect(readSignInDone(payload)).toEqual(done);
  });
});
