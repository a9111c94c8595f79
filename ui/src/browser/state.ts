// SPDX-License-Identifier: GPL-3.0-or-later
// The browser window's state as the native side reports it (`browser_state` and
// `browser://state`), and the media entries both pages build from it.

export type FindingKind = 'video' | 'audio' | 'hls' | 'dash';

// A media address found on the visited page, by its markup or its network traffic.
export interface DetectedMedia {
  kind: FindingKind;
  url: string;
  host: string;
  // The last path segment as written (it may be percent-encoded); empty for a path ending in "/".
  name: string;
  sizeBytes: number | null;
  via: 'page' | 'network';
}

// A sign-in the window holds open: the site to sign in to and the link it was started for.
export interface SignInRequest {
  site: string;
  url: string;
}

export interface BrowserState {
  url: string;
  title: string;
  loading: boolean;
  canGoBack: boolean;
  canGoForward: boolean;
  startPage: boolean;
  sheet: boolean;
  media: DetectedMedia[];
  // The page plays a stream the extractor can read from the page's own address.
  streamPlayer: boolean;
  // Why the page failed to load ('refused', 'insecure', ...); the page view shows an error page.
  loadError: string | null;
  // While set, the toolbar asks the user to sign in and press Done.
  signIn: SignInRequest | null;
}

const FINDING_KINDS: ReadonlySet<string> = new Set<FindingKind>(['video', 'audio', 'hls', 'dash']);

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function readFinding(value: unknown): DetectedMedia | null {
  if (!isRecord(value) || typeof value.kind !== 'string' || !FINDING_KINDS.has(value.kind)) return null;
  if (typeof value.url !== 'string' || value.url === '') return null;
  const size = value.sizeBytes;
  return {
    kind: value.kind as FindingKind,
    url: value.url,
    host: text(value.host),
    name: text(value.name),
    sizeBytes: typeof size === 'number' && Number.isFinite(size) && size >= 0 ? size : null,
    via: value.via === 'network' ? 'network' : 'page',
  };
}

function readSignIn(value: unknown): SignInRequest | null {
  if (!isRecord(value) || typeof value.site !== 'string' || value.site === '') return null;
  return { site: value.site, url: text(value.url) };
}

// A state payload, or null when it is not one. Missing members take their empty values, so a
// shell that sends fewer of them still gives a working bar.
export function readState(value: unknown): BrowserState | null {
  if (!isRecord(value) || typeof value.url !== 'string') return null;
  const media = Array.isArray(value.media) ? value.media.map(readFinding) : [];
  return {
    url: value.url,
    title: text(value.title),
    loading: value.loading === true,
    canGoBack: value.canGoBack === true,
    canGoForward: value.canGoForward === true,
    startPage: value.startPage === true,
    sheet: value.sheet === true,
    media: media.filter((finding): finding is DetectedMedia => finding !== null),
    streamPlayer: value.streamPlayer === true,
    loadError: typeof value.loadError === 'string' && value.loadError !== '' ? value.loadError : null,
    signIn: readSignIn(value.signIn),
  };
}

// The host (with a port other than the scheme's own) of an address; '' when it has none.
export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

// The tab's label: the page's title, else its host, else (before either is known) a word that
// the page is on its way.
export function tabLabel(state: Pick<BrowserState, 'startPage' | 'title' | 'url'>): string {
  if (state.startPage) return 'New tab';
  return state.title || hostOf(state.url) || 'Loading…';
}

export type EntryKind = FindingKind | 'page';

export const KIND_LABELS: Readonly<Record<EntryKind, string>> = {
  video: 'Video',
  audio: 'Audio',
  hls: 'Stream (HLS)',
  dash: 'Stream (DASH)',
  page: 'Page player',
};

// Something the user can download from the page: a finding, or the page itself when its
// player streams what only the extractor can read.
export interface MediaEntry {
  // Stable while the page stays, so that checked rows stay checked as findings arrive.
  key: string;
  kind: EntryKind;
  link: string;
  title: string;
  detail: string;
  sizeBytes: number | null;
}

// A file name as the user would write it: percent-escapes decoded, kept as written when they
// do not decode.
function readableName(name: string): string {
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

export function entriesOf(state: BrowserState): MediaEntry[] {
  const entries: MediaEntry[] = [];
  if (state.streamPlayer && state.url !== '') {
    const host = hostOf(state.url);
    entries.push({
      key: 'page',
      kind: 'page',
      link: state.url,
      title: state.title || host,
      detail: host,
      sizeBytes: null,
    });
  }
  const seen = new Map<string, number>();
  for (const finding of state.media) {
    const count = seen.get(finding.url) ?? 0;
    seen.set(finding.url, count + 1);
    entries.push({
      key: count === 0 ? `media ${finding.url}` : `media ${finding.url} ${count}`,
      kind: finding.kind,
      link: finding.url,
      title: finding.name === '' ? finding.host : readableName(finding.name),
      detail: finding.host,
      sizeBytes: finding.sizeBytes,
    });
  }
  return entries;
}

// The entry the one-click download takes: the page's own player, else the first video, else
// whatever was found first.
export function mainEntry(entries: readonly MediaEntry[]): MediaEntry | null {
  return (
    entries.find((entry) => entry.kind === 'page') ??
    entries.find((entry) => entry.kind === 'video') ??
    entries[0] ??
    null
  );
}
