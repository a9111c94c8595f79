// SPDX-License-Identifier: GPL-3.0-or-later
import type { MediaInfo, StartRequest, SubtitleTrack } from './types';

// The subtitle tracks the user checked (by id) and whether they are converted to SRT. One choice
// serves both ways of getting them: beside a video, or alone.
export interface SubtitleChoice {
  ids: readonly string[];
  srt: boolean;
}

export const NO_SUBTITLES: SubtitleChoice = { ids: [], srt: false };

// The checked tracks the source has, in the order it lists them.
export function checkedTracks(tracks: readonly SubtitleTrack[], choice: SubtitleChoice): SubtitleTrack[] {
  return tracks.filter((track) => choice.ids.includes(track.id));
}

// The choice with one track checked or unchecked; the ids stay in the source's order, so that
// the first one is always the first the list shows.
export function toggleTrack(
  tracks: readonly SubtitleTrack[],
  choice: SubtitleChoice,
  id: string,
  on: boolean,
): SubtitleChoice {
  const ids = tracks
    .filter((track) => (track.id === id ? on : choice.ids.includes(track.id)))
    .map((track) => track.id);
  return { ...choice, ids };
}

// "Subtitles · en, de": the languages once each, as the download's format label.
export function subtitlesLabel(tracks: readonly SubtitleTrack[]): string {
  const languages = [...new Set(tracks.map((track) => track.language))];
  return `Subtitles · ${languages.join(', ')}`;
}

// The extension a download of the subtitles alone is planned with: SRT when converting, else
// the first track's own.
export function subtitlesExtension(tracks: readonly SubtitleTrack[], srt: boolean): string {
  return srt ? 'srt' : (tracks[0]?.ext ?? 'srt');
}

// The request for the checked subtitles alone: the extractor fetches them without any media.
// Null while none is checked.
export function subtitlesRequest(
  info: MediaInfo,
  choice: SubtitleChoice,
  startNow: boolean,
  title: string = info.title,
): StartRequest | null {
  const tracks = checkedTracks(info.formats.subtitles ?? [], choice);
  if (tracks.length === 0) return null;
  return {
    url: info.url,
    title,
    kind: 'video',
    engine: 'ytdlp',
    formatId: null,
    formatLabel: subtitlesLabel(tracks),
    extension: subtitlesExtension(tracks, choice.srt),
    startNow,
    sizeBytes: null,
    subtitles: tracks.map((track) => track.id),
    subtitleFormat: choice.srt ? 'srt' : null,
  };
}

// A video's request with the checked subtitles saved beside it; unchanged when none is checked
// (or none of them is the source's).
export function withSubtitles(
  request: StartRequest,
  tracks: readonly SubtitleTrack[],
  choice: SubtitleChoice,
): StartRequest {
  const ids = checkedTracks(tracks, choice).map((track) => track.id);
  if (ids.length === 0) return request;
  return { ...request, subtitles: ids, subtitleFormat: choice.srt ? 'srt' : null };
}
