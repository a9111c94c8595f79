// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumeroa::extractor {

// What the extractor downloads for one offered format, and how it post-processes it.
struct FormatSpec {
  std::string selector;                  // "s": a format id, "video+audio", or "ba"
  std::optional<std::string> container;  // "m": mp4, webm or mkv
  std::optional<std::string> audio;      // "x": mp3, m4a, flac or opus
  // "q": a constant bit rate in kbit/s (128, 192, 256 or 320) for the converted audio; without
  // it the encoder's best variable quality.
  std::optional<std::string> bit_rate;
  // "l": subtitle tracks written beside the file: a language key as the site names it, or
  // "auto:" and the key for automatic captions. A spec with tracks and no selector downloads
  // the subtitles alone.
  std::vector<std::string> subtitles;
  // "c": the subtitles converted to this format ("srt"); without it as the site serves them.
  std::optional<std::string> subtitle_format;
  // "p": a quality preset (see `kPresets`), chosen before the formats of the page are known
  // and turned into a selector when the download starts. A spec has either a selector or a
  // preset, never both; a preset stands alone.
  std::optional<std::string> preset;

  bool operator==(const FormatSpec&) const = default;
};

inline constexpr std::string_view kInvalidFormat = "invalid format";
inline constexpr std::size_t kMaxSelectorChars = 200;
inline constexpr std::size_t kMaxSubtitleTracks = 20;
inline constexpr std::string_view kAutoCaptionPrefix = "auto:";

// A subtitle track id as the analysis lists it: an optional "auto:", then 1 to 40 letters,
// digits and - _ . @, starting with a letter or digit (never an option, a list or a pattern
// the extractor would widen).
bool is_valid_subtitle_id(std::string_view id);

// 1 to 200 characters, not starting with "-", only letters, digits and + - _ / [ ] = < > . * : ?
// (what yt-dlp's format ids and selectors are made of, and nothing a command line could
// misread).
bool is_valid_selector(std::string_view selector);

// Parses JSON refusing an object that names a member twice (the plain parser keeps the last):
// a choice must mean one thing. Nothing for text that is no JSON.
std::optional<core::Json> parse_without_duplicates(std::string_view text);

// Reads the format choice the screens send back. Only these shapes pass, so no text from
// the front-end reaches the extractor's command line except a vetted selector and the fixed
// container and audio names. Failure is the text "invalid format".
std::expected<FormatSpec, std::string> parse_format_spec(std::string_view text);

// The compact JSON text of a spec, members in the order s (or p), m, x, q, l, c.
std::string format_spec_id(const FormatSpec& spec);

// A quality choice made for many links at once, before their formats are known.
struct Preset {
  std::string_view name;       // the "p" of a spec and the batch request's "preset"
  std::string_view label;      // what the queue shows as the task's format
  std::string_view extension;  // the expected one; the finished file keeps its real one
  bool audio = false;          // an audio file (else a video)
  std::optional<int> max_height;
};

inline constexpr Preset kPresets[] = {
    {"best", "Best quality", "mp4", false, std::nullopt},
    {"2160p", "2160p", "mp4", false, 2160},
    {"1080p", "1080p", "mp4", false, 1080},
    {"720p", "720p", "mp4", false, 720},
    {"480p", "480p", "mp4", false, 480},
    {"audio_best", "Original audio", "m4a", true, std::nullopt},
    {"audio_mp3", "MP3", "mp3", true, std::nullopt},
    {"audio_mp3_320", "MP3 · 320 kbps", "mp3", true, std::nullopt},
    {"audio_m4a", "M4A", "m4a", true, std::nullopt},
    {"audio_opus", "Opus", "opus", true, std::nullopt},
};

const Preset* find_preset(std::string_view name);

// What a preset downloads, as a spec with a selector, given whether FFmpeg is there when the
// download starts. "audio" may then be "best": extract the audio keeping its codec. Fails
// with the sentence for the user when the preset cannot be met without FFmpeg.
std::expected<FormatSpec, std::string> resolve_preset(std::string_view name, bool have_ffmpeg);

}  // namespace lumeroa::extractor
