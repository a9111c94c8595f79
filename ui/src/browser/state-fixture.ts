// SPDX-License-Identifier: GPL-3.0-or-later
import type { BrowserState } from './state';

// A complete browser state for tests, as the native side sends it, on a web page.
export function makeState(fields: Partial<BrowserState> = {}): BrowserState {
  return {
    url: 'https://video.example:8443/watch?v=1',
    title: 'Harbour at dawn',
    loading: false,
    canGoBack: false,
    canGoForward: false,
    startPage: false,
    sheet: false,
    media: [],
    streamPlayer: false,
    loadError: null,
    signIn: null,
    ...fields,
  };
}
