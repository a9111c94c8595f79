// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Subtitle files kept beside a video ("sidecars"): finding them, naming their language, and
// turning SubRip into WebVTT, the only format a browser's <track> reads.
namespace lumeroa::library {

// One sidecar of a media file: `{stem}.{language}.{ext}` in the media file's folder, where
// the stem is the media file's name without its last extension.
struct SubtitleTrack {
  std::string language;  // as written in the file name: 1 to 40 of A–Z a–z 0–9 - _ @ .
  std::string label;     // what the user reads (`language_label`)
  std::string ext;       // "vtt" or "srt", as written (any case)
  std::string path;      // absolute, as text

  bool operator==(const SubtitleTrack&) const = default;
};

// The sidecars of `media_path` (absolute), sorted by language, then extension. The stem
// and the language are compared exactly, the extension in any case. A name that belongs to
// another media file of the folder with a longer stem ("clip.part2.en.srt" beside both
// "clip.mp4" and "clip.part2.mp4") is that file's, not this one's. An unreadable folder has
// none.
std::vector<SubtitleTrack> find_subtitle_tracks(const std::filesystem::path& media_path);

// A readable name for a language text: the language's English name for a plain two- or
// three-letter code of one of the commonest languages, that name followed by the text in
// brackets for such a code with a region or script ("en-US" gives "English (en-US)"), else
// the text itself.
std::string language_label(std::string_view language);

// Converts SubRip text to WebVTT: a "WEBVTT" header, a byte order mark dropped, every line
// end made "\n", the timestamps of the timing lines written as WebVTT has them ("," before
// the milliseconds becomes "."). Cue numbers stay (WebVTT reads them as cue identifiers)
// and cue text is kept as it is. Text that is not UTF-8 is read as Windows-1252, in which
// older SubRip files were commonly written.
std::string srt_to_webvtt(std::string_view srt);

// The largest SubRip file converted on request; WebVTT of a feature film is well under 1 MiB.
inline constexpr std::size_t kMaxSubtitleBytes = 16 << 20;

}  // namespace lumeroa::library
