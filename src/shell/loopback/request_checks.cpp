// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/request_checks.h"

namespace lumeroa::shell {

namespace {

// Decodes the path and query text of a request and measures the nesting of a JSON text before it
// is parsed. Paths and query values share one percent decoder, which gives nothing for a malformed
// escape; paths must also pass the UTF-8 check. The functions keep no state between calls. This
// one gives -1 for a character that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view raw, bool plus_is_space) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%') {
      // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it before raw[i + 2] is
      // read.
      if (i + 2 >= raw.size()) return std::nullopt;
      const int high = hex_value(raw[i + 1]);
      const int low = hex_value(raw[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    // Only the second byte has a narrower range after some lead bytes: E0 80 would be overlong, ED
    // A0 a surrogate, F4 90 past U+10FFFF.
    unsigned min_second = 0x80;
    unsigned max_second = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) min_second = 0xA0;
      if (c == 0xED) max_second = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) min_second = 0x90;
      if (c == 0xF4) max_second = 0x8F;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      const unsigned low = k == 1 ? min_second : 0x80;
      const unsigned high = k == 1 ? max_second : 0xBF;
      if (next < low || next > high) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> decode_request_path(std::string_view raw) {
  auto decoded = percent_decode(raw, false);
  // The checks run on the decoded bytes, so an escaped "%00" is caught too. A '+' stays a plus in
  // a path.
  if (!decoded || decoded->find('\0') != std::string::npos || !valid_utf8(*decoded)) {
    return std::nullopt;
  }
  return decoded;
}

std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    // The name is compared undecoded and the first match wins, even if its value fails to decode.
    // "a" and "a=" both give an empty string, not nothing.
    if (pair.substr(0, equals) == name) {
      return percent_decode(
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Counts brackets outside strings in one loop without recursion, so deep input costs no stack. It
// does not check that brackets match. With limit 2, "[[1]]" passes and "[[[" exceeds at the third
// bracket.
bool json_nesting_exceeds(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace lumeroa::shell
