// SPDX-License-Identifier: GPL-3.0-or-later
import type { Bridge } from '../bridge';
import { errorText } from '../bridge/errors';
import { formatBytes } from '../shared/format';
import {
  chosenRequest,
  NO_SUBTITLES,
  preselect,
  subtitlesRequest,
  type AnalysisOutcome,
  type FormatDefaults,
  type FormatOption,
  type FormatType,
  type MediaInfo,
  type StartRequest,
  type SubtitleChoice,
} from '../analysis';

export type MediaType = 'video' | 'audio';

// What one entry is started with.
export interface StartPlan {
  info: MediaInfo;
  option: FormatOption;
  type: MediaType;
}

// The option the analysis screen would preselect for the wanted type, or for the other of
// video and audio when the wanted one has none.
export function planFor(info: MediaInfo, wanted: MediaType, defaults?: FormatDefaults): StartPlan | null {
  const order: MediaType[] = wanted === 'video' ? ['video', 'audio'] : ['audio', 'video'];
  for (const type of order) {
    const options = info.formats[type] ?? [];
    const id = preselect(options, type, defaults);
    const option = options.find((candidate) => candidate.id === id);
    if (option) return { info, option, type };
  }
  return null;
}

// Starts (or queues) one download; answers the new task's id.
export async function startDownload(bridge: Bridge, request: StartRequest): Promise<string> {
  const task: { id?: unknown } | null = await bridge.invoke('downloads_start', { request });
  return typeof task?.id === 'string' ? task.id : '';
}

// What the sheet shows chosen for the first checked entry: its analysis, the type and the option
// (none in the Subtitles type).
export interface SheetChoice {
  info: MediaInfo;
  type: FormatType;
  option: FormatOption | null;
}

export interface CheckedStart {
  first: SheetChoice;
  // The subtitle tracks checked: beside each video, or alone in the Subtitles type. A further
  // entry gets those of them it has.
  subtitles?: SubtitleChoice;
  // The links of the further checked entries, in list order.
  rest: readonly string[];
  startNow: boolean;
  analyze: (link: string) => Promise<AnalysisOutcome>;
  start: (request: StartRequest) => Promise<string>;
  // The defaults of Settings › Downloads, as the sheet's own choice used them.
  defaults?: FormatDefaults;
}

export interface CheckedResult {
  ids: string[];
  // Why nothing was started, when the first entry could not be.
  error: string | null;
  // Further entries left out: no analysis, no option, or a refused start.
  skipped: number;
}

// A further entry's request: its preselected option of the type (or the other media type), or in
// the Subtitles type the checked languages it has; null when it has nothing of that.
function furtherRequest(info: MediaInfo, plan: CheckedStart, subtitles: SubtitleChoice): StartRequest | null {
  const { type } = plan.first;
  if (type === 'subtitles') return subtitlesRequest(info, subtitles, plan.startNow);
  const further = planFor(info, type, plan.defaults);
  return further && chosenRequest(further.info, further.type, further.option, subtitles, plan.startNow);
}

// Starts every checked entry. The first one is what the user looked at, so its failure stops
// everything; each further one is analysed on its own and takes its preselected option of the
// same type, and is left out when that cannot be had.
export async function startChecked(plan: CheckedStart): Promise<CheckedResult> {
  const { first, startNow } = plan;
  const subtitles = plan.subtitles ?? NO_SUBTITLES;
  const ids: string[] = [];
  try {
    const request = chosenRequest(first.info, first.type, first.option, subtitles, startNow);
    if (!request) return { ids: [], error: 'Nothing is chosen to download.', skipped: 0 };
    ids.push(await plan.start(request));
  } catch (error) {
    return { ids: [], error: errorText(error), skipped: 0 };
  }
  let skipped = 0;
  for (const link of plan.rest) {
    const outcome = await plan.analyze(link);
    const request = outcome.kind === 'ready' ? furtherRequest(outcome.info, plan, subtitles) : null;
    if (!request) {
      skipped += 1;
      continue;
    }
    try {
      ids.push(await plan.start(request));
    } catch {
      skipped += 1;
    }
  }
  return { ids: ids.filter((id) => id !== ''), error: null, skipped };
}

// The sheet's start button: the number of checked entries when there are several, else the
// chosen option's size when it is known.
export function sheetDownloadLabel(checked: number, option: FormatOption | null): string {
  if (checked > 1) return `Download ${checked}`;
  if (checked === 1 && option?.sizeBytes != null) return `Download · ${formatBytes(option.sizeBytes)}`;
  return 'Download';
}
