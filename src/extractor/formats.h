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
  std::vector<FormatChoice> audio;  // MP3, then M4A, then WebM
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
