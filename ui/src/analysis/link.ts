// SPDX-License-Identifier: GPL-3.0-or-later
import { signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { BridgeError, errorText } from '../bridge/errors';
import type { SignInDone } from '../settings/session-types';
import type { FormatType } from './types';

// The sentences for the codes with which the link check refuses a link.
const INCOMPLETE = 'This doesn’t look like a complete link. Check for a missing “https://”.';
export const LINK_MESSAGES: Readonly<Record<string, string>> = {
  empty: 'Paste a link to analyze.',
  too_long: 'This link is too long.',
  malformed: INCOMPLETE,
  missing_host: INCOMPLETE,
  unsupported_scheme: 'Only http and https links are supported.',
  contains_credentials: 'Links containing a user name or password are not accepted.',
};

export function linkMessage(error: unknown): string {
  if (error instanceof BridgeError && error.kind === 'code') {
    return LINK_MESSAGES[error.code] ?? INCOMPLETE;
  }
  return errorText(error);
}

// A link starts at its scheme and runs to white space, or to a character that cannot stand in a
// link unescaped and that text puts around links (quotes, angle brackets).
const LINK = /https?:\/\/[^\s"<>“”«»]+/gi;
// Sentence punctuation that text puts right after a link.
const TRAILING = new Set(['.', ',', ';', ':', '!', '?', "'", '’']);
const CLOSERS: Readonly<Record<string, string>> = { ')': '(', ']': '[', '}': '{' };

function count(text: string, char: string): number {
  return text.split(char).length - 1;
}

// The link without the punctuation the text around it added: a closing bracket stays only when
// the link opened it itself (as in Wikipedia's "Film_(1999)").
function trimLink(link: string): string {
  let end = link.length;
  while (end > 0) {
    const last = link.charAt(end - 1);
    const opener = CLOSERS[last];
    if (TRAILING.has(last)) end -= 1;
    else if (opener && count(link.slice(0, end), opener) < count(link.slice(0, end), last)) end -= 1;
    else break;
  }
  return link.slice(0, end);
}

// Every http(s) link in a piece of text, in order and each once: links on lines of their own,
// side by side, or inside a sentence.
export function pickLinks(text: string): string[] {
  const links: string[] = [];
  for (const [match] of text.matchAll(LINK)) {
    const link = trimLink(match);
    // "https://" alone is no link.
    if (/^https?:\/\/./i.test(link) && !links.includes(link)) links.push(link);
  }
  return links;
}

// What a paste outside the link field analyses: its links (the first at once, the others on
// request), else its text, whose check then says why it is no link; null for blank text.
export function pastedToAnalyze(text: string): string[] | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const links = pickLinks(trimmed);
  return links.length > 0 ? links : [trimmed];
}

// What a paste into the link field does: text that is just a link goes in where the caret is
// (the user may be editing the link), a link inside other text replaces the field's text, and
// several links are analysed one after the other.
export type FieldPaste = { kind: 'insert' } | { kind: 'replace'; link: string } | { kind: 'analyze'; links: string[] };

export function fieldPaste(text: string): FieldPaste {
  const links = pickLinks(text);
  if (links.length > 1) return { kind: 'analyze', links };
  const [link] = links;
  return link !== undefined && link !== text.trim() ? { kind: 'replace', link } : { kind: 'insert' };
}

export interface CheckedLink {
  url: string; // the normalised link
  host: string;
  // Tells two checks of the same link apart: each one starts a fresh analysis.
  serial: number;
  // The type its analysis opens on, when one was asked for.
  wanted?: FormatType;
}

// A sign-in the user started from a link's failed analysis, which the browser window holds open
// until the user presses Done there.
export interface PendingSignIn {
  url: string;
  site: string;
}

// The payload of `signin://done`, or null when it is not one.
export function readSignInDone(value: unknown): SignInDone | null {
  if (typeof value !== 'object' || value === null) return null;
  const { url, site } = value as Record<string, unknown>;
  return typeof url === 'string' && url !== '' && typeof site === 'string' ? { url, site } : null;
}

// The link field's text and its check. Pasting, dropping and the Analyze button all end here;
// a check overtaken by a newer one is dropped, so the field always answers its latest text.
export function createLinkFlow(bridge: Bridge) {
  const text = signal('');
  const error = signal<string | null>(null);
  const checking = signal(false);
  // The link the analysis view works on.
  const checked = signal<CheckedLink | null>(null);
  // The links pasted together with the one analysed, each waiting until the user asks for it.
  const others = signal<readonly string[]>([]);
  // The type the next analysis opens on (Home's "Audio only"); the next link that passes its
  // check takes it along.
  const wanted = signal<FormatType | null>(null);
  const signingIn = signal<PendingSignIn | null>(null);
  let serial = 0;

  async function submit(raw: string = text.value): Promise<boolean> {
    const mine = ++serial;
    text.value = raw;
    error.value = null;
    checking.value = true;
    try {
      const answer = await bridge.invoke('validate_media_url', { url: raw });
      if (mine !== serial) return false;
      const type = wanted.value;
      checked.value = { url: answer.url, host: answer.host, serial: mine, ...(type ? { wanted: type } : {}) };
      wanted.value = null;
      return true;
    } catch (failure) {
      if (mine === serial) error.value = linkMessage(failure);
      return false;
    } finally {
      if (mine === serial) checking.value = false;
    }
  }

  return {
    text,
    error,
    checking,
    checked,
    others,
    wanted,
    submit,
    signingIn,
    // Opens the in-app browser on the link to sign in to its site. Answers why that failed (the
    // serve shell has no browser window), or null once the browser shows the page; the link then
    // waits for the sign-in.
    async startSignIn(url: string, site: string): Promise<string | null> {
      try {
        await bridge.invoke('signin_start', { url });
      } catch (failure) {
        return errorText(failure);
      }
      signingIn.value = { url, site };
      return null;
    },
    // A sign-in finished in the browser window. It may have been started elsewhere (Settings
    // signs in again), and then the link waiting here goes on waiting unless it is for the same
    // site.
    signedIn(done: SignInDone): void {
      const pending = signingIn.value;
      if (pending && (pending.url === done.url || pending.site === done.site)) signingIn.value = null;
    },
    want(type: FormatType | null): void {
      wanted.value = type;
    },
    // Several links at once: the first is checked, the others wait in `others`.
    submitAll(links: readonly string[]): Promise<boolean> {
      const [first = '', ...rest] = links;
      others.value = rest;
      return submit(first);
    },
    // A waiting link leaves the list for its own check.
    submitOther(link: string): Promise<boolean> {
      others.value = others.value.filter((other) => other !== link);
      return submit(link);
    },
    dismissOthers(): void {
      others.value = [];
    },
    // Typing makes a check still on its way stale.
    edit(next: string): void {
      serial += 1;
      text.value = next;
      error.value = null;
      checking.value = false;
    },
  };
}

export type LinkFlow = ReturnType<typeof createLinkFlow>;
