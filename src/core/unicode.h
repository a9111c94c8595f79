// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumeroa::core {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes the code point that starts at `pos` and advances `pos` past it. A byte that does
// not begin a well-formed UTF-8 sequence (stray continuation, overlong form, surrogate,
// truncated sequence, value above U+10FFFF) decodes to U+FFFD and consumes one byte, so
// every input makes progress and no byte is read twice.
char32_t next_code_point(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// The text with every ill-formed sequence replaced by U+FFFD; valid text is returned unchanged.
std::string to_valid_utf8(std::string_view bytes);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character
// boundary.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes);

// Unicode character properties (through ICU).
bool is_white_space(char32_t cp);  // the White_Space property
bool is_alphabetic(char32_t cp);   // the Alphabetic property
bool is_numeric(char32_t cp);      // general categories Nd, Nl and No
inline bool is_alphanumeric(char32_t cp) {
  return is_alphabetic(cp) || is_numeric(cp);
}

// The text without leading and trailing White_Space characters; nothing inside is touched.
std::string_view trim_white_space(std::string_view text);

}  // namespace lumeroa::core
