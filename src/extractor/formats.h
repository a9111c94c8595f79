// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/format_spec.h"
#include "extractor/info.h"

namespace lumeroa::extractor {

enum class OptionTag { None, BestQuality, Recommended };

// One offered choice, before it is written for the screens.
struct FormatChoice {
  FormatSpec spec;
  std::string quality;    // main label, e.g. "1080p"
  std::string detail;     // secondary label
  std::string extension;  // of the resulting file, lower case, no dot
  std::optional<std::uint64_t> size;
  OptionTag tag = OptionTag::None;

  bool operator==(const FormatChoice&) const = default;
};

struct FormatChoices {
  std::vector<FormatChoice> video;
  // MP3, the other conversions (MP3 · 320 kbps, M4A, Opus), then the original M4A and WebM
  // tracks
  std::vector<FormatChoice> audio;
};

// The conversions offered after the MP3 of best quality, for pages and direct files alike.
struct AudioConversion {
  std::string_view audio;  // the format choice's "x"
  std::optional<std::string_view> bit_rate;
  std::string_view quality;
  std::string_view detail;
  std::string_view extension;
};
inline constexpr AudioConversion kMp3Conversion{"mp3", std::nullopt, "MP3 · high quality",
                                                "Converted with FFmpeg · VBR", "mp3"};
inline constexpr AudioConversion kAudioConversions[] = {
    {"mp3", "320", "MP3 · 320 kbps", "Converted with FFmpeg · 320 kbit/s", "mp3"},
    {"m4a", std::nullopt, "M4A · AAC", "AAC kept as it is, else converted with FFmpeg", "m4a"},
    {"opus", std::nullopt, "Opus", "Opus kept as it is, else converted with FFmpeg", "opus"},
};

// The short, ordered list offered for a page: at most eight video qualities, one per height,
// and the audio choices. Without FFmpeg only complete files and original audio tracks.
FormatChoices build_format_options(const RawInfo& info, bool ffmpeg_installed);

// "H.264", "VP9", "AAC", … or "Other codec".
std::string_view codec_label(std::string_view codec);

// "WebM" for webm, any other extension in capitals.
std::string display_extension(std::string_view ext);

// The tag as the screens name it, or nothing.
std::optional<std::string_view> tag_text(OptionTag tag);

}  // namespace lumeroa::extractor
