// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/format_spec.h"

#include <gtest/gtest.h>

namespace lumeroa::extractor {
namespace {

TEST(FormatSpec, AcceptsOnlyVettedShapes) {
  const struct {
    std::string text;
    std::optional<FormatSpec> spec;
  } cases[] = {
      {R"({"s":"137+140","m":"mp4"})", FormatSpec{"137+140", "mp4", std::nullopt}},
      {R"({"s":"ba","x":"mp3"})", FormatSpec{"ba", std::nullopt, "mp3"}},
      {R"({"x":"opus","s":"251","extra":1})", FormatSpec{"251", std::nullopt, "opus"}},
      {R"({"s":"bv*[height<=720]+ba/b"})", FormatSpec{"bv*[height<=720]+ba/b", {}, {}}},
      {R"({"s":"-o /etc/passwd"})", std::nullopt},
      {R"({"s":"-f"})", std::nullopt},
      {R"({"s":"a b"})", std::nullopt},
      {R"({"s":"a;b"})", std::nullopt},
      {R"({"s":""})", std::nullopt},
      {R"({"s":"137","m":"avi"})", std::nullopt},
      {R"({"s":"ba","x":"wav"})", std::nullopt},
      {R"({"s":"137","s":"140"})", std::nullopt},
      {R"({"m":"mp4"})", std::nullopt},
      {R"({"s":137})", std::nullopt},
      {R"(["s","137"])", std::nullopt},
      {"", std::nullopt},
      {"original", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_format_spec(c.text);
    if (c.spec) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, *c.spec) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error(), "invalid format");
    }
  }
  EXPECT_TRUE(parse_format_spec(R"({"s":")" + std::string(200, '1') + R"("})").has_value());
  EXPECT_FALSE(parse_format_spec(R"({"s":")" + std::string(201, '1') + R"("})").has_value());
}

TEST(FormatSpec, IdIsCompactJsonInMemberOrder) {
  EXPECT_EQ(format_spec_id({"137+140", "mp4", std::nullopt}), R"({"s":"137+140","m":"mp4"})");
  EXPECT_EQ(format_spec_id({"ba", "mkv", "mp3"}), R"({"s":"ba","m":"mkv","x":"mp3"})");
  const FormatSpec spec{"251", std::nullopt, "opus"};
  EXPECT_EQ(*parse_format_spec(format_spec_id(spec)), spec);
}

}  // namespace
}  // namespace lumeroa::extractor
