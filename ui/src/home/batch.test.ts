// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { BATCH_LIMIT, createBatchSheet, pickBatchLinks } from './batch';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// Answers every pending link check: a link containing "bad" is refused as malformed, any other
// is accepted with a normalised form (a trailing slash).
async function answerChecks(bridge: FakeBridge) {
  for (let round = 0; round < 10 && bridge.calls.length > 0; round += 1) {
    for (const call of bridge.takeAll()) {
      const url = String(call.args.url);
      if (url.includes('bad')) call.reject(BridgeError.fromCommandError('validate_media_url', 'malformed'));
      else call.resolve({ url: `${url}/`, host: 'video.example' });
    }
    await flush();
  }
}

describe('batch link picking', () => {
  it('takes every link of the text once, and at most the limit', () => {
    const text = 'see https://a.example/1, and https://a.example/2\nhttps://a.example/1 again';
    expect(pickBatchLinks(text)).toEqual({ links: ['https://a.example/1', 'https://a.example/2'], dropped: 0 });
    const many = Array.from({ length: BATCH_LIMIT + 5 }, (_, i) => `https://a.example/${i}`).join('\n');
    const picked = pickBatchLinks(many);
    expect(picked.links).toHaveLength(BATCH_LIMIT);
    expect(picked.links.at(-1)).toBe(`https://a.example/${BATCH_LIMIT - 1}`);
    expect(picked.dropped).toBe(5);
  });
});

describe('batch sheet', () => {
  it('checks each link once, a few at a time, and shows valid and refused ones', async () => {
    const bridge = new FakeBridge();
    const sheet = createBatchSheet(bridge);
    sheet.setText(['1', 'bad', '3', '4', '5'].map((path) => `https://v.example/${path}`).join(' '));
    // Four at once; the fifth waits for a free place.
    expect(bridge.calls).toHaveLength(4);
    expect(sheet.counts.value).toEqual({ total: 5, valid: 0, refused: 0, checking: 5 });
    await answerChecks(bridge);
    expect(sheet.links.value.map(({ state }) => state)).toEqual([
      { kind: 'valid', url: 'https://v.example/1/' },
      { kind: 'refused', reason: 'This doesn’t look like a complete link. Check for a missing “https://”.' },
      { kind: 'valid', url: 'https://v.example/3/' },
      { kind: 'valid', url: 'https://v.example/4/' },
      { kind: 'valid', url: 'https://v.example/5/' },
    ]);
    // Editing the text checks only the new link.
    sheet.setText(`${sheet.text.value}\nhttps://v.example/6`);
    expect(bridge.calls.map((call) => call.args.url)).toEqual(['https://v.example/6']);
  });

  it('hands over the valid links and shows what the native side refused or skipped', async () => {
    const bridge = new FakeBridge();
    const sheet = createBatchSheet(bridge);
    sheet.setText('https://v.example/1 https://v.example/2 https://v.example/3 https://v.example/bad');
    await answerChecks(bridge);

    const starting = sheet.start({ preset: '720p', folder: '  Trip  ', startNow: false });
    const call = bridge.take('downloads_start_batch');
    expect(call.args).toEqual({
      items: [{ url: 'https://v.example/1/' }, { url: 'https://v.example/2/' }, { url: 'https://v.example/3/' }],
      preset: '720p',
      folder: 'Trip',
      startNow: false,
      skipExisting: true,
    });
    expect(sheet.busy.value).toBe(true);
    call.resolve({
      tasks: [{ id: 't1' }],
      skipped: [{ url: 'https://v.example/3/', reason: 'Already in your library' }],
      refused: [{ url: 'https://v.example/2/', code: 'blocked_host', message: 'This site is blocked.' }],
    });
    await starting;
    expect(sheet.busy.value).toBe(false);
    expect(sheet.links.value.map(({ state }) => state.kind)).toEqual(['added', 'refused', 'skipped', 'refused']);
    expect(sheet.links.value[1]?.state).toEqual({ kind: 'refused', reason: 'This site is blocked.' });
    // Nothing is left to hand over a second time.
    expect(sheet.counts.value.valid).toBe(0);
    await expect(sheet.start({ preset: 'best', folder: '', startNow: true })).resolves.toBeNull();
  });

  it('leaves out a blank folder and keeps the links valid when the call fails', async () => {
    const bridge = new FakeBridge();
    const sheet = createBatchSheet(bridge);
    sheet.setText('https://v.example/1');
    await answerChecks(bridge);
    const starting = sheet.start({ preset: 'best', folder: ' ', startNow: true });
    const call = bridge.take('downloads_start_batch');
    expect(call.args).not.toHaveProperty('folder');
    call.reject(new Error('the bridge is gone'));
    await expect(starting).rejects.toThrow('the bridge is gone');
    expect(sheet.counts.value.valid).toBe(1);
    expect(sheet.busy.value).toBe(false);
  });
});
