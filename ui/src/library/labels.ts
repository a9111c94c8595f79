// SPDX-License-Identifier: GPL-3.0-or-later
import { formatEta } from '../shared/format';
import type { MediaItem } from './types';

// Display names of the codecs ffprobe reports. Names outside the tables are shown as reported.
const VIDEO_CODECS: Readonly<Record<string, string>> = {
  h264: 'H.264',
  hevc: 'HEVC',
  vp9: 'VP9',
  vp8: 'VP8',
  av1: 'AV1',
  mpeg4: 'MPEG-4',
};

const AUDIO_CODECS: Readonly<Record<string, string>> = {
  mp3: 'MP3',
  flac: 'FLAC',
  aac: 'AAC',
  opus: 'Opus',
  vorbis: 'Vorbis',
  alac: 'ALAC',
};

export function videoCodecLabel(codec: string | null): string | null {
  if (!codec) return null;
  return VIDEO_CODECS[codec.toLowerCase()] ?? codec;
}

export function audioCodecLabel(codec: string | null): string | null {
  if (!codec) return null;
  return AUDIO_CODECS[codec.toLowerCase()] ?? codec;
}

// The title an item is shown with: a song by the title its tags give, else by the library's.
export function shownTitle(item: Pick<MediaItem, 'kind' | 'title' | 'tagTitle'>): string {
  const tagged = item.kind === 'audio' ? item.tagTitle?.trim() : '';
  return tagged || item.title;
}

// The artist a song's tags name; nothing for videos and untagged files.
export function shownArtist(item: Pick<MediaItem, 'kind' | 'artist'>): string | null {
  const artist = item.kind === 'audio' ? item.artist?.trim() : '';
  return artist || null;
}

// "4K" from 2160 lines up, else the number of lines with "p"; nothing before probing.
export function qualityLabel(height: number | null): string | null {
  if (height === null || !(height > 0)) return null;
  return height >= 2160 ? '4K' : `${height}p`;
}

// What the Quality column says: the picture's lines for video, the codec for audio.
export function itemQuality(item: MediaItem): string | null {
  return item.kind === 'video' ? qualityLabel(item.height) : audioCodecLabel(item.audioCodec);
}

export function durationLabel(secs: number | null): string | null {
  return secs === null || !Number.isFinite(secs) || secs < 0 ? null : formatEta(secs);
}

// The file's format as its extension reads ("MP4"), else the container ffprobe named.
export function formatName(item: Pick<MediaItem, 'path' | 'container'>): string {
  const name = item.path.slice(item.path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  if (dot > 0 && dot < name.length - 1) return name.slice(dot + 1).toUpperCase();
  return item.container ? item.container.toUpperCase() : 'unknown';
}

export function resolutionLabel(item: Pick<MediaItem, 'width' | 'height'>): string | null {
  return item.width && item.height ? `${item.width} × ${item.height}` : null;
}

// A long title shown in one line keeps its end in view ("A long title … (2)"): copies and
// parts often differ only there. The end is the last few words up to 16 characters, or the
// last 10 characters of a title without such a break; titles of up to 24 characters are not
// split, since they fit.
export function titleParts(title: string): { head: string; tail: string } {
  const chars = [...title];
  if (chars.length <= 24) return { head: title, tail: '' };
  let cut = -1;
  for (let i = chars.length - 1; i > 0 && chars.length - i <= 16; i--) {
    if (chars[i] === ' ') cut = i;
  }
  if (cut < 0) cut = chars.length - 10;
  return { head: chars.slice(0, cut).join(''), tail: chars.slice(cut).join('') };
}
