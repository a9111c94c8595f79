// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { FAILURE_ACTION_LABELS, failureView, signInWaitingText } from './failure';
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

describe('the offer to sign in', () => {
  const site = { site: 'example.com' };

  it.each([
    // cause, desktop, offer → the cause's action beside the sign-in
    ['sign_in', true, site, 'example.com', null],
    ['sign_in', false, site, 'example.com', null],
    ['unsupported', true, site, 'example.com', 'Open it in the in-app browser'],
    ['other', false, site, 'example.com', 'Try again'],
    [undefined, true, site, 'example.com', 'Try again'],
    ['sign_in', true, null, null, null],
    ['not_found', true, null, null, 'Check the link'],
  ] as const)('%s (desktop %s) with %j offers to sign in to %s, and %s', (code, desktop, offer, signIn, action) => {
    const view = failureView(code, desktop, offer);
    expect(view.signIn).toBe(signIn);
    expect(view.action === 'none' ? null : FAILURE_ACTION_LABELS[view.action]).toBe(action);
  });

  it('no longer says an account cannot help once it offers a sign-in', () => {
    const without = failureView('sign_in', true);
    const offered = failureView('sign_in', true, site);
    expect(without.text).toContain('without an account');
    expect(offered.text).not.toContain('without an account');
    expect(offered.heading).toBe(without.heading);
    // Other causes keep their own sentence.
    expect(failureView('other', true, site).text).toBe(failureView('other', true).text);
  });

  it('names the site while the browser window waits', () => {
    expect(signInWaitingText('example.com')).toBe(
      'Sign in to example.com in the browser window, then press Done there.',
    );
  });
});
