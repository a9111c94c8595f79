// SPDX-License-Identifier: GPL-3.0-or-later
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { YTDLP, type ComponentStatus, type ToolsStore } from '../settings';
import { linkMessage } from './link';
import type { AnalyzeResult, FailureCode, LibraryHit, MediaInfo, Playlist, SignInOffer } from './types';

// How the analysis of a link ended, as the screens show it: any failure of the call is a
// "no media" answer with the failure as its reason. `code` is there when the native side named
// the cause; `signIn` when signing in to the site may help; `inLibrary` when the link was
// downloaded before.
export type AnalysisOutcome =
  | { kind: 'ready'; info: MediaInfo; inLibrary?: LibraryHit }
  | { kind: 'playlist'; playlist: Playlist }
  | { kind: 'no_media'; reason: string; code?: FailureCode; updateMayHelp?: boolean; signIn?: SignInOffer }
  | { kind: 'needs_components'; components: ComponentStatus[] };

const FAILURE_CODES: ReadonlySet<string> = new Set<FailureCode>([
  'not_found',
  'unreachable',
  'timed_out',
  'server_error',
  'unsupported',
  'sign_in',
  'drm',
  'other',
]);

function failureCode(value: unknown): FailureCode | null {
  return typeof value === 'string' && FAILURE_CODES.has(value) ? (value as FailureCode) : null;
}

function signInOffer(value: unknown): SignInOffer | null {
  if (typeof value !== 'object' || value === null) return null;
  const { site } = value as Record<string, unknown>;
  return typeof site === 'string' && site.trim() !== '' ? { site } : null;
}

function libraryHit(value: unknown): LibraryHit | null {
  if (typeof value !== 'object' || value === null) return null;
  const { id, title } = value as Record<string, unknown>;
  return typeof id === 'number' && Number.isInteger(id) && typeof title === 'string' ? { id, title } : null;
}

export async function readAnalysis(bridge: Bridge, url: string): Promise<AnalysisOutcome> {
  let result: AnalyzeResult;
  try {
    result = await bridge.invoke('analyze_link', { url });
  } catch (error) {
    return { kind: 'no_media', reason: errorText(error) };
  }
  switch (result?.status) {
    case 'ready': {
      const hit = libraryHit(result.inLibrary);
      return hit ? { kind: 'ready', info: result.info, inLibrary: hit } : { kind: 'ready', info: result.info };
    }
    case 'playlist':
      return { kind: 'playlist', playlist: result.playlist };
    case 'needs_components':
      return { kind: 'needs_components', components: result.components };
    case 'no_media': {
      const outcome: Extract<AnalysisOutcome, { kind: 'no_media' }> = { kind: 'no_media', reason: result.reason };
      const code = failureCode(result.code);
      if (code) outcome.code = code;
      if (result.updateMayHelp === true) outcome.updateMayHelp = true;
      const signIn = signInOffer(result.signIn);
      if (signIn) outcome.signIn = signIn;
      return outcome;
    }
    default:
      return { kind: 'no_media', reason: 'Unexpected error' };
  }
}

// A link as the user gave it: checked first, as the link field does, then analysed in its
// normalised form. A refused link ends as "no media" with the link field's sentence.
export async function checkAndAnalyze(bridge: Bridge, raw: string): Promise<AnalysisOutcome> {
  let url: string;
  try {
    url = (await bridge.invoke('validate_media_url', { url: raw })).url;
  } catch (error) {
    return { kind: 'no_media', reason: linkMessage(error) };
  }
  return readAnalysis(bridge, url);
}

// Whether a failed analysis offers "Update yt-dlp and try again": only when the extractor failed
// the way a newer yt-dlp often fixes and its channel has a newer one. A check that fails means
// no offer, and is no news worth a message either.
export async function updateOffered(
  outcome: AnalysisOutcome | { kind: 'none' | 'loading' },
  tools: Pick<ToolsStore, 'checkUpdate'>,
): Promise<boolean> {
  if (outcome.kind !== 'no_media' || !outcome.updateMayHelp) return false;
  const check = await tools.checkUpdate(YTDLP, { quiet: true });
  return check?.updateAvailable === true;
}

// Updates yt-dlp and, once the new one is in place, reads the link again with it. The new status,
// or null when the update failed (the store has said why) and the failure stays as it was.
export async function updateAndRetry(
  tools: Pick<ToolsStore, 'update'>,
  retry: () => void,
): Promise<ComponentStatus | null> {
  const status = await tools.update(YTDLP);
  if (status) retry();
  return status;
}
