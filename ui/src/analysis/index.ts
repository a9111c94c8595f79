// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of a link as the other screens and the pages use it.
export {
  chosenRequest,
  formatOptions,
  FORMAT_TYPE_LABELS,
  initialType,
  preselect,
  shownTypes,
  startRequest,
  type FormatDefaults,
} from './analysis';
export { checkAndAnalyze, type AnalysisOutcome } from './analyze';
export { AnalysisView, OptionRow } from './AnalysisView';
export { createLinkFlow, readSignInDone, type LinkFlow } from './link';
export { checkedTracks, NO_SUBTITLES, subtitlesRequest, type SubtitleChoice } from './subtitles';
export { SubtitlePicker, SubtitleRow } from './SubtitlePicker';
export {
  FORMAT_TYPES,
  type FormatOption,
  type FormatType,
  type MediaInfo,
  type StartRequest,
  type SubtitleTrack,
} from './types';
export { useAnalysis } from './useAnalysis';
