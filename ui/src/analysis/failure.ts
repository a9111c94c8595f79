// SPDX-License-Identifier: GPL-3.0-or-later
import type { FailureCode, SignInOffer } from './types';

// What the user can do about a failed analysis: go back and correct the link, read it again,
// open the page in the in-app browser (which finds what a page plays), or nothing here.
export type FailureAction = 'check-link' | 'retry' | 'browser' | 'none';

export interface FailureView {
  heading: string;
  text: string;
  action: FailureAction;
  // The site to sign in to, when the card offers that besides (or instead of) its action.
  signIn: string | null;
}

export const FAILURE_ACTION_LABELS: Readonly<Record<Exclude<FailureAction, 'none'>, string>> = {
  'check-link': 'Check the link',
  retry: 'Try again',
  browser: 'Open it in the in-app browser',
};

export const SIGN_IN_LABEL = 'Sign in with the in-app browser';
// Where there is no browser window to sign in with.
export const SIGN_IN_ELSEWHERE =
  'Signing in needs the desktop window. In Settings › Sign-in, downloads can use the cookies of the browser you are signed in with.';

// Said on the card while the browser window waits for the user to sign in.
export function signInWaitingText(site: string): string {
  return `Sign in to ${site} in the browser window, then press Done there.`;
}

const VIEWS: Readonly<Record<Exclude<FailureCode, 'unsupported'>, Omit<FailureView, 'signIn'>>> = {
  not_found: {
    heading: 'Nothing found at this link',
    text: 'The page or file is not there. It may have been moved or deleted, or the link has a typo.',
    action: 'check-link',
  },
  unreachable: {
    heading: 'The website could not be reached',
    text: 'Check your internet connection and that the address is right, then try again.',
    action: 'retry',
  },
  timed_out: {
    heading: 'The website took too long to answer',
    text: 'It may be busy, or the connection slow. Try again in a moment.',
    action: 'retry',
  },
  server_error: {
    heading: 'The website ran into a problem',
    text: 'Its server answered with an error, which is usually temporary. Try again in a little while.',
    action: 'retry',
  },
  sign_in: {
    heading: 'This media is private or restricted',
    text:
      'It may need a sign-in, be for members only, age-restricted or blocked in your region. Lumeroa Media only ' +
      'downloads what the source offers without an account.',
    action: 'none',
  },
  drm: {
    heading: 'This media is copy-protected',
    text: 'The source protects it with DRM, so it cannot be downloaded.',
    action: 'none',
  },
  other: {
    heading: 'No downloadable media found',
    text: 'Lumeroa Media only lists formats the source actually provides.',
    action: 'retry',
  },
};

// The private-media sentence once a sign-in is offered: it no longer holds that only what the
// source offers without an account can be had.
const SIGN_IN_TEXT =
  'It may need a sign-in, be for members only, age-restricted or blocked in your region. If you have an ' +
  'account, sign in once and Lumeroa Media reads the link with your session.';

function causeView(code: FailureCode | undefined, desktop: boolean): Omit<FailureView, 'signIn'> {
  if (code !== 'unsupported') return VIEWS[code ?? 'other'];
  return {
    heading: 'This page is not supported',
    text: desktop
      ? 'Lumeroa Media cannot read the media of this page by itself. The in-app browser finds what the page plays.'
      : 'Lumeroa Media cannot read the media of this page by itself.',
    action: desktop ? 'browser' : 'retry',
  };
}

// The heading, sentence and action for the cause of a failed analysis; an answer without a
// cause reads as "other". Only the desktop shell has the in-app browser: elsewhere a page the
// extractor does not know can only be read again (after an update of yt-dlp, say).
//
// The native side offers a sign-in whenever the site asked for an account, which it may tell
// from a refusal whatever the cause it names: the offer then stands beside the cause's action.
// It is made in every shell; where there is no browser window, starting it says so.
export function failureView(
  code: FailureCode | undefined,
  desktop: boolean,
  signIn: SignInOffer | null = null,
): FailureView {
  const view = causeView(code, desktop);
  if (!signIn) return { ...view, signIn: null };
  return { ...view, text: code === 'sign_in' ? SIGN_IN_TEXT : view.text, signIn: signIn.site };
}
