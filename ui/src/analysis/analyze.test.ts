// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { BridgeError } from '../bridge/errors';
import { FakeBridge } from '../bridge/fake-bridge';
import { createToolsStore, type ComponentStatus } from '../settings';
import { readAnalysis, updateAndRetry, updateOffered, type AnalysisOutcome } from './analyze';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const UPDATED: ComponentStatus = {
  id: 'yt_dlp',
  name: 'yt-dlp',
  version: '2099.01.01',
  license: 'Unlicense',
  downloadBytes: 0,
  installed: true,
  path: '/data/components/yt-dlp',
  source: 'managed',
  updatable: true,
  canRollback: true,
  lastCheck: null,
};

function setup() {
  const bridge = new FakeBridge();
  const errors: string[] = [];
  return { bridge, errors, tools: createToolsStore(bridge, (message) => errors.push(message)) };
}

describe('reading an analysis', () => {
  it.each([
    [
      'the cause and the hint',
      { status: 'no_media', reason: 'Unsupported URL', code: 'unsupported', updateMayHelp: true },
      { kind: 'no_media', reason: 'Unsupported URL', code: 'unsupported', updateMayHelp: true },
    ],
    [
      'no cause it does not know',
      { status: 'no_media', reason: 'Odd', code: 'moon_phase' },
      { kind: 'no_media', reason: 'Odd' },
    ],
    [
      'the library item of the same link',
      { status: 'ready', info: {}, inLibrary: { id: 7, title: 'Clip' } },
      { kind: 'ready', info: {}, inLibrary: { id: 7, title: 'Clip' } },
    ],
    ['no library item when there is none', { status: 'ready', info: {}, inLibrary: null }, { kind: 'ready', info: {} }],
    [
      'the site to sign in to',
      { status: 'no_media', reason: 'HTTP 403', code: 'sign_in', signIn: { site: 'example.com' } },
      { kind: 'no_media', reason: 'HTTP 403', code: 'sign_in', signIn: { site: 'example.com' } },
    ],
    [
      'no sign-in without a site',
      { status: 'no_media', reason: 'HTTP 403', signIn: { site: ' ' } },
      { kind: 'no_media', reason: 'HTTP 403' },
    ],
    [
      'no sign-in from an odd member',
      { status: 'no_media', reason: 'x', signIn: 'example.com' },
      { kind: 'no_media', reason: 'x' },
    ],
  ] as const)('reads %s', async (_, answer, outcome) => {
    const { bridge } = setup();
    const reading = readAnalysis(bridge, 'https://v.example/1');
    bridge.take('analyze_link').resolve(answer);
    await expect(reading).resolves.toEqual(outcome);
  });
});

describe('the offer to update yt-dlp after a failed analysis', () => {
  it.each([
    ['a failure a newer yt-dlp does not fix', { kind: 'no_media', reason: 'Private video' }],
    ['a page that is ready', { kind: 'ready', info: {} }],
    ['an analysis still running', { kind: 'loading' }],
  ] as const)('asks nothing after %s', async (_, outcome) => {
    const { bridge, tools } = setup();
    await expect(updateOffered(outcome as AnalysisOutcome, tools)).resolves.toBe(false);
    expect(bridge.log).toEqual([]);
  });

  const hinted: AnalysisOutcome = { kind: 'no_media', reason: 'Unable to extract', updateMayHelp: true };
  it.each([
    ['a newer one is there', { current: '2023.03.04', updateAvailable: true }, true],
    ['it is up to date', { current: '2023.03.04', updateAvailable: false }, false],
    [
      'the check fails',
      BridgeError.fromCommandError('components_check_update', { code: 'network', message: 'Offline.' }),
      false,
    ],
  ] as const)('offers it only when %s, and reports nothing', async (_, answer, offered) => {
    const { bridge, tools, errors } = setup();
    const asking = updateOffered(hinted, tools);
    await settle();
    const call = bridge.take('components_check_update');
    expect(call.args).toEqual({ id: 'yt_dlp' });
    if (answer instanceof BridgeError) call.reject(answer);
    else call.resolve(answer);
    await expect(asking).resolves.toBe(offered);
    expect(errors).toEqual([]);
  });

  it.each([
    ['reads the link again once the update is in place', null, 1],
    ['leaves the failure as it was when the update fails', 'signature_invalid', 0],
  ] as const)('%s', async (_, failing, retries) => {
    const { bridge, tools, errors } = setup();
    let retried = 0;
    const running = updateAndRetry(tools, () => (retried += 1));
    await settle();
    const call = bridge.take('components_update');
    if (failing)
      call.reject(BridgeError.fromCommandError('components_update', { code: failing, message: 'Bad signature.' }));
    else call.resolve(UPDATED);
    await expect(running).resolves.toEqual(failing ? null : UPDATED);
    expect(retried).toBe(retries);
    expect(errors).toEqual(failing ? ['Bad signature.'] : []);
  });
});
