// SPDX-License-Identifier: GPL-3.0-or-later
// The serve shell's access token. The user opens http://127.0.0.1:{port}/?token=…; the page
// moves the token into the tab's session storage, where reloads and the other pages of the same
// tab find it, and takes it out of the visible address so that it is not copied or bookmarked
// along with the link.

const STORAGE_KEY = 'lumeroa.token';

export interface TokenScope {
  location: { href: string };
  history: { state: unknown; replaceState(data: unknown, unused: string, url: string): void };
  sessionStorage: { getItem(key: string): string | null; setItem(key: string, value: string): void };
}

export function takeToken(scope: TokenScope): string {
  const url = new URL(scope.location.href);
  const fromAddress = url.searchParams.get('token');
  if (fromAddress === null) return scope.sessionStorage.getItem(STORAGE_KEY) ?? '';

  url.searchParams.delete('token');
  scope.history.replaceState(scope.history.state, '', `${url.pathname}${url.search}${url.hash}`);
  if (fromAddress === '') return scope.sessionStorage.getItem(STORAGE_KEY) ?? '';
  try {
    scope.sessionStorage.setItem(STORAGE_KEY, fromAddress);
  } catch {
    // Storage can be refused (private modes, quotas); the token still serves this page.
  }
  return fromAddress;
}

let taken: string | null = null;

// This page's token, taken from the address once: the command transport and the addresses of
// local files share it, and a second take would find the address already cleaned.
export function pageToken(): string {
  taken ??= takeToken(window);
  return taken;
}
