// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/media_files.h"

#include <algorithm>
#include <iterator>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/unicode.h"

namespace lumeroa::library {

namespace {

using storage::MediaKind;

// Entries are lower case and have no dot, because kind_from_extension looks for an exact match
// with the lowered text after the dot; "MP4" or ".mp4" here would never match.
constexpr std::string_view kVideoExtensions[] = {"mp4", "m4v", "webm", "mkv", "mov", "avi", "ogv"};
constexpr std::string_view kAudioExtensions[] = {"mp3",  "m4a", "flac", "ogg", "oga",
                                                 "opus", "wav", "aac",  "weba"};

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // A U+FFFD really present in the text takes three bytes, so pos moves by 3 and it passes.
    const std::size_t start = pos;
    // U+FFFD itself is valid: only a replacement for a single ill-formed byte counts.
    if (core::next_code_point(text, pos) == core::kReplacementCharacter && pos - start == 1) {
      return false;
    }
  }
  return true;
}

bool is_ascii(std::string_view text) {
  // Where char is signed, byte 0xC3 is negative and would pass as below 0x80 without the cast.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {
    // Nearly every file name: no need to go through UTF-16 and ICU.
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even
  // under Turkish settings.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  // Distinct names can give the same text: "a\xFF" and "a\xFE" both end in U+FFFD.
  return core::to_valid_utf8(path.native());
}

std::optional<MediaKind> kind_from_extension(const std::filesystem::path& path) {
  const std::filesystem::path extension = path.extension();
  if (extension.native().size() < 2) return std::nullopt;  // extension() keeps the dot
  // The view points into `extension`, which must therefore stay a named local.
  const std::string_view text = std::string_view(extension.native()).substr(1);
  // Checked first because lower_case requires valid UTF-8.
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::string lower = lower_case(text);
  if (std::ranges::find(kVideoExtensions, lower) != std::end(kVideoExtensions)) {
    return MediaKind::Video;
  }
  if (std::ranges::find(kAudioExtensions, lower) != std::end(kAudioExtensions)) {
    return MediaKind::Audio;
  }
  return std::nullopt;
}

std::string title_from_file_name(const std::filesystem::path& path) {
  // Only the last extension goes: "show.s01.mkv" gives "show.s01", while ".mp4" stays whole.
  std::string stem = path.stem().native();
  if (stem.empty() || !is_valid_utf8(stem) || core::trim_white_space(stem).empty()) {
    return "Untitled";
  }
  return stem;
}

}  // namespace lumeroa::library
