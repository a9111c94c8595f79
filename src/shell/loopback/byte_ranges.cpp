// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/byte_ranges.h"

#include <limits>
#include <optional>

namespace lumeroa::shell {

namespace {

// Turns a Range header and a file size into the answer to send. The header is split at the equals
// sign, its unit is checked, and each comma-separated element goes through the range parser, which
// relies on the digit reader. One malformed element discards the whole header, so the verdict
// waits until the list has been read to its end. Nothing is kept between calls.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only; a number past 2^64 - 1 stays at that, which is past any file.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test runs before the multiplication, so the value cannot wrap. Once at kMax it stays
    // there, while later characters are still checked for being digits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

bool unit_is_bytes(std::string_view unit) {
  constexpr std::string_view kBytes = "bytes";
  if (unit.size() != kBytes.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    // Setting bit 0x20 lowers ASCII capitals, so "Bytes" matches too.
    if ((unit[i] | 0x20) != kBytes[i]) return false;
  }
  return true;
}

struct Spec {
  bool satisfiable = false;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// Nothing means malformed; a default Spec means well formed but outside the file. With size 1000,
// "-200" gives first 800 and length 200, and "900-2000" gives first 900 and length 100.
std::optional<Spec> parse_spec(std::string_view text, std::uint64_t size) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view left = text.substr(0, dash);
  const std::string_view right = text.substr(dash + 1);
  if (left.empty()) {  // the last `count` bytes
    const auto count = number(right);
    if (!count) return std::nullopt;
    if (*count == 0 || size == 0) return Spec{};
    const std::uint64_t length = *count < size ? *count : size;
    return Spec{true, size - length, length};
  }
  const auto first = number(left);
  if (!first) return std::nullopt;
  std::uint64_t last = kMax;
  if (!right.empty()) {
    const auto given = number(right);
    if (!given || *given < *first) return std::nullopt;
    last = *given;
  }
  // Must precede the clamp: it also catches size 0, where size - 1 would wrap.
  if (*first >= size) return Spec{};
  if (last >= size) last = size - 1;
  return Spec{true, *first, last - *first + 1};
}

}  // namespace

RangeAnswer answer_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  const auto equals = header.find('=');
  if (equals == std::string_view::npos || !unit_is_bytes(trim(header.substr(0, equals)))) {
    return {};
  }
  std::string_view set = header.substr(equals + 1);
  std::size_t specs = 0;
  std::size_t satisfiable = 0;
  Spec chosen;
  while (true) {
    const auto comma = set.find(',');
    const std::string_view element = trim(set.substr(0, comma));
    if (!element.empty()) {  // empty list elements are allowed and mean nothing
      const auto spec = parse_spec(element, size);
      if (!spec) return {};
      ++specs;
      if (spec->satisfiable) {
        ++satisfiable;
        chosen = *spec;
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (specs == 0) return {};
  if (satisfiable == 0) return {RangeAnswer::Kind::Unsatisfiable};
  // Counts unsatisfiable ranges too: for 1000 bytes, "0-1,2000-" gets the whole file. Past this
  // point `chosen` is the sole range.
  if (specs > 1) return {};
  return {RangeAnswer::Kind::Partial, chosen.first, chosen.length};
}

}  // namespace lumeroa::shell
