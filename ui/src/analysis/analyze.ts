import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import type { ComponentStatus } from '../settings';
import { linkMessage } from './link';
import type { AnalyzeResult, MediaInfo } from './types';

// How the analysis of a link ended, as the screens show it: any failure of the call is a
// "no media" answer with the failure as its reason.
export type AnalysisOutcome =
  | { kind: 'ready'; info: MediaInfo }
  | { kind: 'no_media'; reason: string }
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
      return { kind: 'no_media', reason: result.reason };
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
