// SPDX-License-Identifier: GPL-3.0-or-later
import type { FailureCode } from './types';

// What the user can do about a failed analysis: go back and correct the link, read it again,
// open the page in the in-app browser (which finds what a page plays), or nothing here.
export type FailureAction = 'check-link' | 'retry' | 'browser' | 'none';

export interface FailureView {
  heading: string;
  text: string;
  action: FailureAction;
}

export const FAILURE_ACTION_LABELS: Readonly<Record<Exclude<FailureAction, 'none'>, string>> = {
  'check-link': 'Check the link',
  retry: 'Try again',
  browser: 'Open it in the in-app browser',
};

const VIEWS: Readonly<Record<Exclude<FailureCode, 'unsupported'>, FailureView>> = {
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

// The heading, sentence and action for the cause of a failed analysis; an answer without a
// cause reads as "other". Only the desktop shell has the in-app browser: elsewhere a page the
// extractor does not know can only be read again (after an update of yt-dlp, say).
export function failureView(code: FailureCode | undefined, desktop: boolean): FailureView {
  if (code !== 'unsupported') return VIEWS[code ?? 'other'];
  return {
    heading: 'This page is not supported',
    text: desktop
      ? 'Lumeroa Media cannot read the media of this page by itself. The in-app browser finds what the page plays.'
      : 'Lumeroa Media cannot read the media of this page by itself.',
    action: desktop ? 'browser' : 'retry',
  };
}
