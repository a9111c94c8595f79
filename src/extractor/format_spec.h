// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumeroa::extractor {

// What the extractor downloads for one offered format, and how it post-processes it.
struct FormatSpec {
  std::string selector;                  // "s": a format id, "video+audio", or "ba"
  std::optional<std::string> container;  // "m": mp4, webm or mkv
  std::optional<std::string> audio;      // "x": mp3, m4a, flac or opus

  bool operator==(const FormatSpec&) const = default;
};

inline constexpr std::string_view kInvalidFormat = "invalid format";
inline constexpr std::size_t kMaxSelectorChars = 200;

// 1 to 200 characters, not starting with "-", only letters, digits and + - _ / [ ] = < > . * :
// (what yt-dlp's format ids and selectors are made of, and nothing a command line could
// misread).
bool is_valid_selector(std::string_view selector);

// Reads the format choice the screens send back. Only these shapes pass, so no text from
// the front-end reaches the extractor's command line except a vetted selector and the fixed
// container and audio names. Failure is the text "invalid format".
std::expected<FormatSpec, std::string> parse_format_spec(std::string_view text);

// The compact JSON text of a spec, members in the order s, m, x.
std::string format_spec_id(const FormatSpec& spec);

}  // namespace lumeroa::extractor
