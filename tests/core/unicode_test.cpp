// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace lumeroa::core {
namespace {

// Checks UTF-8 decoding and repair, the character classes, and trimming and cutting of text. Input
// is mostly written as escapes, so the exact bytes or code points are visible. The decode_all
// helper walks a text with next_code_point, which moves the position forward itself; the loop ends
// only because each call consumes at least one byte, even an ill-formed one.
std::u32string decode_all(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

TEST(Utf8, DecodesWellFormedAndReplacesEachIllFormedByte) {
  // One character of each encoded length, from one byte to four.
  EXPECT_EQ(decode_all("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00E9\u20AC\U0001F600");
  // Replacement goes byte by byte, not once per broken sequence: the truncated "\xE2\x82" gives
  // two replacement characters, and a three-byte surrogate gives three.
  const struct {
    std::string_view bytes;
    std::u32string expected;
  } cases[] = {
      {"\x80", U"\uFFFD"},                                // stray continuation
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong slash
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", U"\uFFFD\uFFFD"},                      // truncated
      {"\xE2(x", U"\uFFFD(x"},                            // bad continuation keeps the next char
  };
  for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.expected) << c.bytes;
}

TEST(Utf8, LossyConversionKeepsValidTextAndReplacementCharacters) {
  EXPECT_EQ(to_valid_utf8("plain \xE2\x82\xAC"), "plain \xE2\x82\xAC");
  EXPECT_EQ(to_valid_utf8("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
  // The literals are split because a hex escape takes in as many hex digits as follow, and "b" is
  // one: "\xFFb" would be a single escape.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(UnicodeProperties, ClassifiesLettersDigitsAndSpaces) {
  for (char32_t cp : {U'a', U'Z', U'\u00E9', U'\u0416', U'\u6771', U'\u30BF', U'\u0905'}) {
    EXPECT_TRUE(is_alphabetic(cp)) << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {U'7', U'\u0663', U'\u2167', U'\u00BD'}) {  // Nd, Nd, Nl, No
    EXPECT_TRUE(is_numeric(cp)) << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {U'-', U'\'', U'*', U'"', U'^', U':', U'(', U' ', U'\u2019', U'!'}) {
    EXPECT_FALSE(is_alphanumeric(cp)) << static_cast<unsigned>(cp);
  }
  for (char32_t cp :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_white_space(cp)) << static_cast<unsigned>(cp);
  }
  // The ASCII shortcut agrees with the property for every ASCII code point.
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    // ICU serves as the reference here. Its result is an integer type, so it is compared with 0 to
    // get a bool.
    EXPECT_EQ(is_white_space(cp),
              u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0)
        << static_cast<unsigned>(cp);
  }
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero width space is not White_Space
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
}

TEST(UnicodeProperties, TrimRemovesOnlyOuterWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u00A0\u3000 http://a b \t\u2029"), "http://a b");
  EXPECT_EQ(trim_white_space(" \u3000 "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // The inner spaces stay because an ill-formed byte is not white space and ends the trimming on
  // its side.
  EXPECT_EQ(trim_white_space("\xFF x \xFF"), "\xFF x \xFF");  // ill-formed bytes are kept
}

TEST(CutToBytes, EndsOnACharacterBoundary) {
  EXPECT_EQ(cut_to_bytes("abc", 5), "abc");
  // The é takes bytes 2 and 3, so a limit of 2 would split it and the cut falls back to 1 byte. A
  // limit of 3 fits it exactly. In the next case the first character needs 4 bytes, so a limit of
  // 3 leaves nothing.
  EXPECT_EQ(cut_to_bytes("a\u00E9b", 2), "a");
  EXPECT_EQ(cut_to_bytes("a\u00E9b", 3), "a\u00E9");
  EXPECT_EQ(cut_to_bytes("\U0001F3B5x", 3), "");
  EXPECT_EQ(cut_to_bytes("abc", 0), "");
}

}  // namespace
}  // namespace lumeroa::core
