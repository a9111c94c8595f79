#include "links/naming.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "core/unicode.h"
#include "platform/files.h"

namespace lumeroa::links {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxExtensionChars = 8;
constexpr int kMaxCounter = 9999;
// Other writers can take names between our check and our move; each time we start over.
// Past this many rounds something is racing us without end and we give up.
constexpr int kMaxRestarts = 1000;

constexpr std::array<std::string_view, 22> kReservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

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

std::string_view trim_chars(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

// Everything from the end of `text` that is Unicode white space, removed.
std::string_view trim_end_white_space(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!core::is_white_space(core::next_code_point(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

}  // namespace

std::string_view message(NameError error) {
  return error == NameError::InvalidExtension ? "invalid file extension"
                                              : "too many files with the same name";
}

std::string PlaceError::message() const {
  if (const auto* name = std::get_if<NameError>(&cause)) return std::string(links::message(*name));
  return std::get<std::error_code>(cause).message();
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    core::next_code_point(text, pos);
    if (pos > max_bytes) break;
    end = pos;
  }
  return text.substr(0, end);
}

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

  // Replace reserved characters, turn controls into spaces and collapse white space runs
  // into single spaces (dropping them at both ends), in one pass.
  std::string stem;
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

  const std::size_t budget = kMaxFileNameBytes - 1 - ext.size();
  std::string_view cut = trim_chars(cut_to_bytes(stem, budget), ". ");
  std::string result(cut);
  if (result.find_first_not_of('_') == std::string::npos) result = kFallbackStem;

  const std::string_view first = std::string_view(result).substr(0, result.find('.'));
  if (is_reserved_name(trim_end_white_space(first))) result.insert(0, 1, '_');
  return result + "." + ext;
}

std::expected<fs::path, PlaceError> place_unique(const fs::path& source, const fs::path& folder,
                                                 std::string_view name) {
  for (int round = 0;; ++round) {
    std::string target(name);
    if (platform::entry_exists(folder / target)) {
      const auto dot = name.rfind('.');
      const bool has_extension = dot != std::string_view::npos && dot != 0;
      const std::string_view stem = has_extension ? name.substr(0, dot) : name;
      const std::string_view extension = has_extension ? name.substr(dot + 1) : std::string_view();
      const std::size_t budget =
          has_extension ? kMaxFileNameBytes - 1 - std::min(extension.size(), kMaxFileNameBytes - 1)
                        : kMaxFileNameBytes;
      bool found = false;
      for (int n = 1; n <= kMaxCounter && !found; ++n) {
        const std::string suffix = fmt::format(" ({})", n);
        const std::size_t room = budget > suffix.size() ? budget - suffix.size() : 0;
        target = std::string(cut_to_bytes(stem, room)) + suffix;
        if (has_extension) target += "." + std::string(extension);
        found = !platform::entry_exists(folder / target);
      }
      if (!found) return std::unexpected(PlaceError{NameError::TooManyDuplicates});
    }

    const fs::path destination = folder / target;
    auto moved = platform::move_no_replace(source, destination);
    if (moved) return destination;
    if (moved.error() != std::errc::file_exists || round >= kMaxRestarts) {
      return std::unexpected(PlaceError{moved.error()});
    }
  }
}

}  // namespace lumeroa::links
