// SPDX-License-Identifier: GPL-3.0-or-later
import type { AudioFormat, VideoQuality } from '../settings/types';
import { subtitlesRequest, withSubtitles, type SubtitleChoice } from './subtitles';
import type { FormatOption, FormatType, MediaInfo, StartRequest } from './types';
import { FORMAT_TYPES } from './types';

export const ORIGINAL_OPTION = 'original';

// "1080p · 4K" → "1080p"; a label without " ·" stays whole.
export function shortQuality(quality: string): string {
  const cut = quality.indexOf(' ·');
  return cut < 0 ? quality : quality.slice(0, cut);
}

function leadingNumber(quality: string): number | null {
  const match = /^\d+/.exec(quality);
  return match ? Number(match[0]) : null;
}

// The option chosen when a format type is shown, without a preference: the one the source
// analysis recommends, else the sharpest one that is not larger than 1080 lines (large files are
// a deliberate choice), else the first.
function recommended(options: readonly FormatOption[]): string | null {
  const tagged = options.find((option) => option.tag === 'Recommended');
  if (tagged) return tagged.id;
  let best: FormatOption | null = null;
  let bestNumber = -1;
  for (const option of options) {
    const number = leadingNumber(option.quality);
    if (number !== null && number <= 1080 && number > bestNumber) {
      best = option;
      bestNumber = number;
    }
  }
  return (best ?? options[0])?.id ?? null;
}

// The sharpest video of at most `lines` lines; when every one is sharper, the least sharp.
// Nothing when no option names its lines (a direct file).
function videoUpTo(options: readonly FormatOption[], lines: number): string | null {
  let below: [FormatOption, number] | null = null;
  let lowest: [FormatOption, number] | null = null;
  for (const option of options) {
    const number = leadingNumber(option.quality);
    if (number === null) continue;
    if (number <= lines && (!below || number > below[1])) below = [option, number];
    if (!lowest || number < lowest[1]) lowest = [option, number];
  }
  return (below ?? lowest)?.[0].id ?? null;
}

function kbps(quality: string): number {
  const match = /(\d+(?:\.\d+)?) kbps/.exec(quality);
  return match ? Number(match[1]) : -1;
}

// The audio in the chosen format: of that file type the recommended one (MP3 comes in several
// bit rates), else the first, or for "original" the source's own track (a direct file, or a
// track kept as the site sends it) with the highest bit rate.
function audioIn(options: readonly FormatOption[], format: AudioFormat): string | null {
  if (format !== 'original') {
    const matching = options.filter((option) => option.extension === format);
    return (matching.find((option) => option.tag === 'Recommended') ?? matching[0])?.id ?? null;
  }
  let best: FormatOption | null = null;
  for (const option of options) {
    const original = option.id === ORIGINAL_OPTION || option.detail.endsWith('original track');
    if (original && (!best || kbps(option.quality) > kbps(best.quality))) best = option;
  }
  return best?.id ?? null;
}

// What Settings › Downloads chose for the option a format type starts on.
export interface FormatDefaults {
  video: VideoQuality;
  audio: AudioFormat;
}

// The option chosen when a format type is shown: the one matching the user's default for that
// type when there is one, else the recommended one (see `recommended`), which is also what
// "Best available" video and a call without defaults get.
export function preselect(
  options: readonly FormatOption[],
  type?: FormatType,
  defaults?: FormatDefaults,
): string | null {
  let preferred: string | null = null;
  if (type === 'video' && defaults && defaults.video !== 'best') {
    preferred = videoUpTo(options, Number(defaults.video));
  }
  if (type === 'audio' && defaults) preferred = audioIn(options, defaults.audio);
  return preferred ?? recommended(options);
}

// The options of a type that downloads media; subtitles are tracks of their own (subtitles.ts).
export function formatOptions(formats: MediaInfo['formats'], type: FormatType): FormatOption[] {
  return type === 'subtitles' ? [] : (formats[type] ?? []);
}

// The type shown first: the wanted one when it has options, else the first type that has some.
export function initialType(formats: MediaInfo['formats'], wanted: FormatType = 'video'): FormatType {
  if ((formats[wanted]?.length ?? 0) > 0) return wanted;
  return FORMAT_TYPES.find((type) => (formats[type]?.length ?? 0) > 0) ?? wanted;
}

// The format types offered for choice: subtitles only when the source has some.
export function shownTypes(formats: MediaInfo['formats'] | null): FormatType[] {
  return FORMAT_TYPES.filter((type) => type !== 'subtitles' || (formats?.subtitles?.length ?? 0) > 0);
}

export const FORMAT_TYPE_LABELS: Readonly<Record<FormatType, string>> = {
  video: 'Video',
  audio: 'Audio only',
  subtitles: 'Subtitles',
};

const TYPE_WORDS: Record<FormatType, string> = {
  video: 'video',
  audio: 'audio-only',
  subtitles: 'subtitle',
};

export function emptyTypeText(type: FormatType): string {
  return `This source has no ${TYPE_WORDS[type]} formats.`;
}

// The title the task gets: a direct file keeps its own; an extractor format names its quality,
// so that two qualities of the same page end up as two distinguishable files.
export function requestTitle(info: Pick<MediaInfo, 'title'>, option: Pick<FormatOption, 'id' | 'quality'>): string {
  return option.id === ORIGINAL_OPTION ? info.title : `${info.title} (${shortQuality(option.quality)})`;
}

// The title for the name the user typed in the file name field: what they typed (without an
// extension they added, which the file gets anyway), or the planned title when the field is empty.
export function typedTitle(typed: string, planned: string, extension: string): string {
  const text = typed.trim();
  const suffix = `.${extension.replace(/^\.+/, '')}`.toLowerCase();
  const stem = suffix !== '.' && text.toLowerCase().endsWith(suffix) ? text.slice(0, -suffix.length).trim() : text;
  return stem === '' ? planned : stem;
}

// `title`: the name the user typed, else the planned one.
export function startRequest(
  info: MediaInfo,
  option: FormatOption,
  type: FormatType,
  startNow: boolean,
  title: string = requestTitle(info, option),
): StartRequest {
  return {
    url: info.url,
    title,
    kind: type === 'audio' ? 'audio' : 'video',
    engine: info.engine,
    formatId: option.id === ORIGINAL_OPTION ? null : option.id,
    formatLabel: option.quality,
    extension: option.extension,
    startNow,
    sizeBytes: option.sizeBytes,
  };
}

// The request for what a view shows chosen: the option (a video with the checked subtitles
// beside it), or in the Subtitles type the checked subtitles alone. Null while nothing is chosen.
export function chosenRequest(
  info: MediaInfo,
  type: FormatType,
  option: FormatOption | null,
  subtitles: SubtitleChoice,
  startNow: boolean,
  title?: string,
): StartRequest | null {
  if (type === 'subtitles') return subtitlesRequest(info, subtitles, startNow, title);
  if (!option) return null;
  const request = startRequest(info, option, type, startNow, title);
  return type === 'video' ? withSubtitles(request, info.formats.subtitles ?? [], subtitles) : request;
}

// A size as the native side words it in its refusals: 1024-based units up to TB, one decimal
// below ten ("1.5 GB", "74 GB").
export function sizeText(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit + 1 < units.length) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0 || value >= 10) return `${value.toFixed(0)} ${units[unit]}`;
  return `${value.toFixed(1).replace(/\.0$/, '')} ${units[unit]}`;
}

// The free space of the download folder, as `storage_usage` reports it.
export interface FreeSpace {
  folder: string;
  free: number;
}

// The warning shown before the click for an option that cannot fit in the download folder, in
// the words the native side refuses it with; null when it fits or a size is unknown.
export function spaceWarning(sizeBytes: number | null, space: FreeSpace | null): string | null {
  if (sizeBytes === null || space === null || sizeBytes <= space.free) return null;
  return (
    `This file needs ${sizeText(sizeBytes)}, but only ${sizeText(space.free)} is free in ${space.folder}. ` +
    'Free some space or choose another folder.'
  );
}

// A link already in the library downloads again only on a second click: the first one asks,
// turning the buttons into "… again".
export function againStep(inLibrary: boolean, confirmed: boolean): 'start' | 'confirm' {
  return inLibrary && !confirmed ? 'confirm' : 'start';
}

// The file name the native side will plan for a title, shown before the download starts. It
// follows the same rules: the title's first 300 characters, characters that file systems refuse
// replaced, white space collapsed, at most 180 bytes, no dots or spaces at the ends, reserved
// device names escaped. (The final name may still get a counter if the file exists.)
const TITLE_CHARS = 300;
const NAME_BYTES = 179;
const UNSAFE = /["*/:<>?\\|]/g;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const WHITE_SPACE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/;
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

function cutToBytes(text: string, limit: number): string {
  const encoder = new TextEncoder();
  if (encoder.encode(text).length <= limit) return text;
  let bytes = 0;
  let end = 0;
  for (const char of text) {
    const size = encoder.encode(char).length;
    if (bytes + size > limit) break;
    bytes += size;
    end += char.length;
  }
  return text.slice(0, end);
}

export function fileNamePreview(title: string, extension: string): string | null {
  const ext = extension.replace(/^\.+/, '');
  if (!/^[A-Za-z0-9]{1,8}$/.test(ext)) return null;
  const chars = Array.from(title).slice(0, TITLE_CHARS).join('');
  const cleaned = chars
    .replace(UNSAFE, '_')
    .replace(CONTROL, ' ')
    .split(WHITE_SPACE)
    .filter(Boolean)
    .join(' ');
  let stem = cutToBytes(cleaned, NAME_BYTES - ext.length).replace(/^[. ]+|[. ]+$/g, '');
  if (stem === '' || /^_+$/.test(stem)) stem = 'download';
  const first = (stem.split('.')[0] ?? '').replace(new RegExp(`${WHITE_SPACE.source}$`), '');
  if (RESERVED.test(first)) stem = `_${stem}`;
  return `${stem}.${ext.toLowerCase()}`;
}
