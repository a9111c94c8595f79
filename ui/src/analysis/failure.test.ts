// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { FAILURE_ACTION_LABELS, failureView } from './failure';
import type { FailureCode } from './types';

describe('a failed analysis by its cause', () => {
  it.each([
    ['not_found', true, 'Nothing found at this link', 'Check the link'],
    ['unreachable', false, 'The website could not be reached', 'Try again'],
    ['timed_out', false, 'The website took too long to answer', 'Try again'],
    ['server_error', false, 'The website ran into a problem', 'Try again'],
    ['unsupported', true, 'This page is not supported', 'Open it in the in-app browser'],
    ['unsupported', false, 'This page is not supported', 'Try again'],
    ['sign_in', true, 'This media is private or restricted', null],
    ['drm', true, 'This media is copy-protected', null],
    ['other', false, 'No downloadable media found', 'Try again'],
    [undefined, false, 'No downloadable media found', 'Try again'],
  ] as const)('%s (desktop %s) reads "%s" and offers %s', (code, desktop, heading, action) => {
    const view = failureView(code as FailureCode | undefined, desktop);
    expect(view.heading).toBe(heading);
    expect(view.action === 'none' ? null : FAILURE_ACTION_LABELS[view.action]).toBe(action);
  });

  it('gives each cause a sentence of its own', () => {
    const codes: FailureCode[] = [
      'not_found',
      'unreachable',
      'timed_out',
      'server_error',
      'unsupported',
      'sign_in',
      'drm',
    ];
    const texts = new Set(codes.map((code) => failureView(code, true).text));
    expect(texts.size).toBe(codes.length);
  });
});
