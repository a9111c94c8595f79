// SPDX-License-Identifier: GPL-3.0-or-later
// How the address field shows the current address while the user is not editing it: the host
// stands out, the rest is dimmed, and a mark tells an encrypted connection from any other.
export interface AddressDisplay {
  host: string;
  rest: string; // path and query; a bare "/" is left out
  secure: boolean;
}

export function addressDisplay(url: string): AddressDisplay | null {
  if (url === '') return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return { host: url, rest: '', secure: false };
  }
  // Addresses without a host (about:blank, data:) are shown whole.
  if (parsed.host === '') return { host: url, rest: '', secure: false };
  const path = parsed.pathname === '/' ? '' : parsed.pathname;
  return { host: parsed.host, rest: `${path}${parsed.search}`, secure: parsed.protocol === 'https:' };
}

// The mark in front of the address: the lock only for a page that came over a secure
// connection. A page that failed to load never has one, whatever its scheme.
export type AddressMark = 'none' | 'secure' | 'insecure-failed' | 'plain';

export function addressMark(display: AddressDisplay | null, loadError: string | null): AddressMark {
  if (display === null) return 'none';
  if (loadError === 'insecure') return 'insecure-failed';
  return display.secure && loadError === null ? 'secure' : 'plain';
}

export const MARK_TITLES: Record<AddressMark, string | undefined> = {
  none: undefined,
  secure: 'Secure connection',
  'insecure-failed': 'No secure connection',
  plain: 'Connection not encrypted',
};
