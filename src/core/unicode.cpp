// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/unicode.h"

#include <unicode/uchar.h>

namespace lumeroa::core {

namespace {

// Decodes, repairs, cuts and trims UTF-8 text that may be ill-formed, and answers character
// property questions through ICU. next_code_point is the base: to_valid_utf8, cut_to_bytes and
// trim_white_space walk the text forwards with it and rely on pos growing at every call, which is
// what ends their loops. Nothing is shared between calls.
constexpr bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // The caller must pass pos below text.size(), because the lead byte is read without a check.
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  if (pos + length > text.size()) {
    ++pos;
    return kReplacementCharacter;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if (!is_continuation(byte)) {
      ++pos;
      return kReplacementCharacter;
    }
    // Each continuation byte adds six bits: for C3 A9, 0x03 is shifted to 0xC0 and becomes 0xE9.
    cp = (cp << 6) | (byte & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, so C0 alone is replaced
  // and 80 is met next as a stray continuation.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += length;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so the replacement character is
  // written for them.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(bytes, pos);
    // A genuine U+FFFD in the input is three bytes long and is copied by the other branch; only a
    // failed decode yields it after one byte.
    if (cp == kReplacementCharacter && pos - start == 1) {  // an ill-formed byte
      append_utf8(out, cp);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  // Cutting "aé" (three bytes) to 2: end becomes 1 after "a", then pos reaches 3 and the loop
  // stops, leaving "a".
  for (std::size_t pos = 0; pos < text.size();) {
    next_code_point(text, pos);
    if (pos > max_bytes) break;
    end = pos;
  }
  return text.substr(0, end);
}

bool is_white_space(char32_t cp) {
  // ASCII without ICU: links are nearly all ASCII, and trimming asks for each of their
  // characters (U+0009..U+000D and U+0020 are the ASCII White_Space code points).
  if (cp < 0x80) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t cp) {
  const auto category = u_charType(static_cast<UChar32>(cp));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  // Walk forwards remembering the end of the last non-space code point: decoding backwards
  // would have to re-synchronise on ill-formed bytes.
  std::size_t end = begin;
  // For text of nothing but white space, begin already equals the size, so this loop does not run
  // and the result is empty.
  for (std::size_t pos = begin; pos < text.size();) {
    if (!is_white_space(next_code_point(text, pos))) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace lumeroa::core
