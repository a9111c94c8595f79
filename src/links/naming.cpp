// SPDX-License-Identifier: GPL-3.0-or-later
#include "links/naming.h"

#include <array>
#include <cctype>

#include "core/unicode.h"

namespace lumeroa::links {

namespace {

// Turns arbitrary titles into file and folder names, and decodes percent escapes. `safe_file_name`
// checks the extension first, because its length decides how many bytes `safe_stem` may use;
// `safe_folder_name` gives the stem the whole limit. `safe_stem` cleans the characters, then cuts,
// then trims, and only then looks for empty and device names, since each step can produce what the
// next one handles. `percent_decode` stands apart from these.
constexpr std::size_t kMaxExtensionChars = 8;

// Entries must be in upper case: only the other side of the comparison is converted.
constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Matches whole names in any case: "com1" is reserved, "COM10" is not.
bool is_reserved_name(std::string_view name) {
  for (std::string_view reserved : kReservedNames) {
    if (name.size() != reserved.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::toupper(static_cast<unsigned char>(name[i])) == reserved[i];
    }
    if (same) return true;
  }
  return false;
}

bool is_replaced_character(char32_t cp) {
  switch (cp) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Returns a view into `text`, empty when `text` holds nothing but `chars`.
std::string_view trim_chars(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

// Everything from the end of `text` that is Unicode white space, removed.
std::string_view trim_end_white_space(std::string_view text) {
  // Reads forwards, as code points vary in length, and remembers where the last one that is not
  // white space ended.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!core::is_white_space(core::next_code_point(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

// The name without its extension: reserved characters replaced, controls as spaces, white
// space collapsed, cut to `budget` bytes without dots or spaces at either end, never a device
// name, never empty.
std::string safe_stem(std::string_view title, std::size_t budget) {
  // Replace reserved characters, turn controls into spaces and collapse white space runs
  // into single spaces (dropping them at both ends), in one pass.
  std::string stem;
  // A space is owed, not written, until another character follows: " a \t b " becomes "a b".
  bool pending_space = false;
  for (std::size_t pos = 0; pos < title.size();) {
    const std::size_t start = pos;
    const char32_t cp = core::next_code_point(title, pos);
    if (is_control(cp) || core::is_white_space(cp)) {
      pending_space = !stem.empty();
      continue;
    }
    if (pending_space) stem.push_back(' ');
    pending_space = false;
    if (is_replaced_character(cp)) {
      stem.push_back('_');
    } else if (cp == core::kReplacementCharacter && pos - start == 1) {
      core::append_utf8(stem, cp);  // an ill-formed byte
    } else {
      stem.append(title.substr(start, pos - start));
    }
  }

  // Trimmed after the cut, which may itself leave a dot or space at the end.
  std::string_view cut = trim_chars(core::cut_to_bytes(stem, budget), ". ");
  std::string result(cut);
  if (result.find_first_not_of('_') == std::string::npos) result = kFallbackStem;

  // A device name counts up to the first dot, so "aux.notes" becomes "_aux.notes".
  const std::string_view first = std::string_view(result).substr(0, result.find('.'));
  if (is_reserved_name(trim_end_white_space(first))) result.insert(0, 1, '_');
  return result;
}

}  // namespace

std::string_view message(NameError error) {
  switch (error) {
    case NameError::InvalidExtension:
      return "invalid file extension";
  }
  return {};
}

// "..MP4" gives the extension "mp4"; "tar.gz" is refused for its inner dot.
std::expected<std::string, NameError> safe_file_name(std::string_view title,
                                                     std::string_view extension) {
  while (extension.starts_with('.')) extension.remove_prefix(1);
  if (extension.empty() || extension.size() > kMaxExtensionChars) {
    return std::unexpected(NameError::InvalidExtension);
  }
  std::string ext;
  for (char c : extension) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      return std::unexpected(NameError::InvalidExtension);
    }
    ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }

  // The 1 is the dot between stem and extension.
  return safe_stem(title, kMaxFileNameBytes - 1 - ext.size()) + "." + ext;
}

std::string safe_folder_name(std::string_view name) {
  return safe_stem(name, kMaxFileNameBytes);
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes once, byte by byte: "%41" gives 4 * 16 + 1 = 65, "A", and "%2541" gives "%41".
// Incomplete or invalid escapes and "+" stay as they are. The result can hold any byte, so it need
// not be valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Steps over the two digits; the loop's own increment takes the "%".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace lumeroa::links
