// SPDX-License-Identifier: GPL-3.0-or-later
#include "links/naming.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace lumeroa::links {
namespace {

TEST(SafeFileName, Extensions) {
  const struct {
    std::string_view extension;
    std::optional<std::string> name;
  } cases[] = {
      {".MP4", "clip.mp4"},   {"..webm", "clip.webm"},     {"abcdefgh", "clip.abcdefgh"},
      {"M4a", "clip.m4a"},    {"", std::nullopt},          {".", std::nullopt},
      {"m4a!", std::nullopt}, {"abcdefghi", std::nullopt}, {"mp 4", std::nullopt},
      {"mp.4", std::nullopt}, {"é", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = safe_file_name("clip", c.extension);
    if (c.name) {
      ASSERT_TRUE(result.has_value()) << c.extension;
      EXPECT_EQ(*result, *c.name);
    } else {
      ASSERT_FALSE(result.has_value()) << c.extension;
      EXPECT_EQ(result.error(), NameError::InvalidExtension);
      EXPECT_EQ(message(result.error()), "invalid file extension");
    }
  }
}

TEST(SafeFileName, Titles) {
  const struct {
    std::string title;
    std::string_view extension;
    std::string name;
  } cases[] = {
      {"a/b:c*d?", "mp4", "a_b_c_d_.mp4"},
      {"<x> \"y\" \\z|", "mp4", "_x_ _y_ _z_.mp4"},
      {"first\tsecond\n\nthird  fourth", "mp4", "first second third fourth.mp4"},
      {"tab\x01"
       "ctrl\x7f"
       "del\u0085nel",
       "mp4", "tab ctrl del nel.mp4"},
      {"\u3000 spaced \u00A0", "mp4", "spaced.mp4"},
      {". . ..", "mp4", "download.mp4"},
      {"???", "mp4", "download.mp4"},
      {"", "mp4", "download.mp4"},
      {"_ _", "mp4", "_ _.mp4"},
      {"..hidden title.", "mkv", "hidden title.mkv"},
      {"Café — 東京 🎵", "m4a", "Café — 東京 🎵.m4a"},
      {"CON", "mp4", "_CON.mp4"},
      {"lpt9.backup", "mkv", "_lpt9.backup.mkv"},
      {"nul ", "mp4", "_nul.mp4"},
      {"Com1 .part", "mp4", "_Com1 .part.mp4"},
      {"con.part2", "mp4", "_con.part2.mp4"},
      {"icon", "mp4", "icon.mp4"},
      {"con2", "mp4", "con2.mp4"},
      {"LPT10", "mp4", "LPT10.mp4"},
  };
  for (const auto& c : cases) {
    const auto result = safe_file_name(c.title, c.extension);
    ASSERT_TRUE(result.has_value()) << c.title;
    EXPECT_EQ(*result, c.name) << c.title;
  }
}

TEST(SafeFileName, LongTitlesAreCutOnCharacterBoundaries) {
  std::string two_byte;
  for (int i = 0; i < 300; ++i) two_byte += "\u00E9";
  const auto name = *safe_file_name(two_byte, "mp4");
  EXPECT_EQ(name.size(), 176u + 4u);
  EXPECT_EQ(name.substr(0, 176), two_byte.substr(0, 176));

  std::string three_byte;
  for (int i = 0; i < 100; ++i) three_byte += "\u6771";  // 3 bytes each
  const auto cut = *safe_file_name(three_byte, "webm");
  EXPECT_EQ(cut.size(), 174u + 5u);  // 175 allowed, 174 is the last boundary
  EXPECT_LE(cut.size(), kMaxFileNameBytes);

  // Trailing dots and spaces exposed by the cut are removed afterwards.
  const std::string padded = std::string(170, 'a') + "   ......" + std::string(20, 'b');
  EXPECT_EQ(*safe_file_name(padded, "mp4"), std::string(170, 'a') + ".mp4");
}

TEST(PercentDecode, DecodesEscapesAndLeavesTheRest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Evening%20Walk.mp4", "Evening Walk.mp4"},
      {"%e2%80%94%E2%80%94", "\u2014\u2014"},  // either case of hex digit
      {"100%", "100%"},                        // cut short at the end
      {"%4", "%4"},
      {"%zz%41", "%zzA"},  // not hex, then an escape
      {"%2541", "%41"},    // decoded once only
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(percent_decode(text), expected) << text;
}

TEST(SafeFolderName, FollowsTheFileNameRulesWithoutAnExtension) {
  const struct {
    std::string_view name;
    std::string_view folder;
  } cases[] = {
      {"video.example.com", "video.example.com"},
      {"[::1]", "[__1]"},
      {"con", "_con"},
      {"...", "download"},
      {"a/b\\c", "a_b_c"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_folder_name(c.name), c.folder) << c.name;
}

}  // namespace
}  // namespace lumeroa::links
