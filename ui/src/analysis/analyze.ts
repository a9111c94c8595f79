import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { YTDLP, type ComponentStatus, type ToolsStore } from '../settings';
import { linkMessage } from './link';
import type { AnalyzeResult, MediaInfo } from './types';

// How the analysis of a link ended, as the screens show it: any failure of the call is a
// "no media" answer with the failure as its reason.
export type AnalysisOutcome =
  | { kind: 'ready'; info: MediaInfo }
  | { kind: 'no_media'; reason: string; updateMayHelp?: boolean }
  | { kind: 'needs_components'; components: ComponentStatus[] };

export async function readAnalysis(bridge: Bridge, url: string): Promise<AnalysisOutcome> {
  let result: AnalyzeResult;
  try {
    result = await bridge.invoke('analyze_link', { url });
  } catch (error) {
    return { kind: 'no_media', reason: errorText(error) };
  }
  switch (result?.status) {
    case 'ready':
      return { kind: 'ready', info: result.info };
    case 'needs_components':
      return { kind: 'needs_components', components: result.components };
    case 'no_media':
      return result.updateMayHelp === true
        ? { kind: 'no_media', reason: result.reason, updateMayHelp: true }
        : { kind: 'no_media', reason: result.reason };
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
