import { signal } from '@preact/signals';
import type { Bridge } from '../bridge';
import { BridgeError, errorText } from '../bridge/errors';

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

export interface CheckedLink {
  url: string; // the normalised link
  host: string;
  // Tells two checks of the same link apart: each one starts a fresh analysis.
  serial: number;
}

// The link field's text and its check. Pasting, dropping and the Analyze button all end here;
// a check overtaken by a newer one is dropped, so the field always answers its latest text.
export function createLinkFlow(bridge: Bridge) {
  const text = signal('');
  const error = signal<string | null>(null);
  const checking = signal(false);
  // The link the analysis view works on.
  const checked = signal<CheckedLink | null>(null);
  let serial = 0;

  async function submit(raw: string = text.value): Promise<boolean> {
    const mine = ++serial;
    text.value = raw;
    error.value = null;
    checking.value = true;
    try {
      const answer = await bridge.invoke('validate_media_url', { url: raw });
      if (mine !== serial) return false;
      checked.value = { url: answer.url, host: answer.host, serial: mine };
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
    submit,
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
