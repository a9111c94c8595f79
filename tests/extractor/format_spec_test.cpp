// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/format_spec.h"

#include <gtest/gtest.h>

#include <variant>

#include "extractor/runner.h"

namespace lumeroa::extractor {
namespace {

// Each row is a JSON text and the spec it must give, where nullopt means refusal. Member order is
// free and an unknown member such as "extra" or "z" is passed over, but a repeated known member
// ("s" or "p" twice) refuses the whole text. A preset stands alone: "p" beside "s", "m", "x" or
// "l" is refused.
TEST(FormatSpec, AcceptsOnlyVettedShapes) {
  const struct {
    std::string text;
    std::optional<FormatSpec> spec;
  } cases[] = {
      {R"({"s":"137+140","m":"mp4"})", FormatSpec{"137+140", "mp4", std::nullopt}},
      {R"({"s":"ba","x":"mp3"})", FormatSpec{"ba", std::nullopt, "mp3"}},
      {R"({"x":"opus","s":"251","extra":1})", FormatSpec{"251", std::nullopt, "opus"}},
      {R"({"s":"bv*[height<=720]+ba/b"})", FormatSpec{"bv*[height<=720]+ba/b", {}, {}}},
      {R"({"s":"b[height<=?480]"})", FormatSpec{"b[height<=?480]", {}, {}}},
      {R"({"p":"1080p"})", FormatSpec{.preset = "1080p"}},
      {R"({"p":"audio_mp3","z":1})", FormatSpec{.preset = "audio_mp3"}},
      {R"({"p":"1440p"})", std::nullopt},
      {R"({"p":"best","s":"b"})", std::nullopt},
      {R"({"p":"best","m":"mkv"})", std::nullopt},
      {R"({"p":"audio_best","x":"mp3"})", std::nullopt},
      {R"({"p":"best","p":"720p"})", std::nullopt},
      {R"({"p":null})", std::nullopt},
      {R"({"p":""})", std::nullopt},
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
      // A constant bit rate, for lossy conversions only.
      {R"({"s":"ba","x":"mp3","q":"320"})", FormatSpec{"ba", {}, "mp3", "320"}},
      {R"({"s":"ba","x":"mp3","q":"321"})", std::nullopt},
      {R"({"s":"ba","x":"flac","q":"320"})", std::nullopt},
      {R"({"s":"18","q":"320"})", std::nullopt},
      // Subtitle tracks, with a media download or alone; never an option or a list in one.
      {R"({"s":"18","l":["en","auto:pt-BR"],"c":"srt"})",
       FormatSpec{"18", {}, {}, {}, {"en", "auto:pt-BR"}, "srt"}},
      {R"({"l":["en"]})", FormatSpec{.subtitles = {"en"}}},
      {R"({"l":[]})", std::nullopt},
      {R"({"l":"en"})", std::nullopt},
      {R"({"l":["-en"]})", std::nullopt},
      {R"({"l":["en,de"]})", std::nullopt},
      {R"({"l":["en.*"]})", std::nullopt},
      {R"({"l":["auto:"]})", std::nullopt},
      {R"({"l":["en","en"]})", std::nullopt},
      {R"({"l":["en"],"x":"mp3"})", std::nullopt},
      {R"({"s":"18","c":"srt"})", std::nullopt},
      {R"({"l":["en"],"c":"ass"})", std::nullopt},
      {R"({"p":"best","l":["en"]})", std::nullopt},
      {R"({"x":"mp3"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_format_spec(c.text);
    if (c.spec) {
      // ASSERT leaves the test at the first row that fails, so that the dereference below is
      // reached only with a value present.
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(*parsed, *c.spec) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      // Every refusal carries this one text, whatever the reason was.
      EXPECT_EQ(parsed.error(), "invalid format");
    }
  }
  // A selector may be 200 characters long: 200 pass and 201 are refused.
  EXPECT_TRUE(parse_format_spec(R"({"s":")" + std::string(200, '1') + R"("})").has_value());
  EXPECT_FALSE(parse_format_spec(R"({"s":")" + std::string(201, '1') + R"("})").has_value());
}

// The id leaves out absent members and writes the others without spaces in the fixed order s, m,
// x, q, l, c, so that equal specs give equal ids. Reading an id back must give the spec it was
// made from.
TEST(FormatSpec, IdIsCompactJsonInMemberOrder) {
  EXPECT_EQ(format_spec_id({"137+140", "mp4", std::nullopt}), R"({"s":"137+140","m":"mp4"})");
  // The braces fill FormatSpec by position: selector, merge container, audio conversion, then bit
  // rate, subtitles and subtitle form. The second and third are both optional texts, so swapping
  // those fields in the struct would still compile and change what these rows mean.
  EXPECT_EQ(format_spec_id({"ba", "mkv", "mp3"}), R"({"s":"ba","m":"mkv","x":"mp3"})");
  const FormatSpec spec{"251", std::nullopt, "opus"};
  EXPECT_EQ(*parse_format_spec(format_spec_id(spec)), spec);
  const FormatSpec tracks{"ba", {}, "mp3", "320", {"en", "auto:de"}, "srt"};
  EXPECT_EQ(format_spec_id(tracks),
            R"({"s":"ba","x":"mp3","q":"320","l":["en","auto:de"],"c":"srt"})");
  EXPECT_EQ(*parse_format_spec(format_spec_id(tracks)), tracks);
  EXPECT_EQ(format_spec_id({.subtitles = {"en"}}), R"({"l":["en"]})");
  const FormatSpec preset{.preset = "audio_m4a"};
  EXPECT_EQ(format_spec_id(preset), R"({"p":"audio_m4a"})");
  EXPECT_EQ(*parse_format_spec(format_spec_id(preset)), preset);
}

// With FFmpeg a video preset asks for separate streams first ("bv*+ba") and falls back to a
// complete file ("b"); without it only the complete file is left. The "?" in "<=?" also lets
// through formats whose height is unknown.
TEST(FormatSpec, PresetsBecomeYtDlpArgumentsWithAndWithoutFfmpeg) {
  using Args = std::vector<std::string>;
  const struct {
    std::string_view preset;
    Args with_ffmpeg;
    // An audio preset that names a target format has no plain fallback without FFmpeg, so its row
    // holds an error text; "audio_best" can take the track as it is and holds arguments.
    std::variant<Args, std::string> without;  // the arguments, or why the download fails
  } cases[] = {
      {"best", {"-f", "bv*+ba/b"}, Args{"-f", "b"}},
      {"2160p", {"-f", "bv*[height<=?2160]+ba/b[height<=?2160]"}, Args{"-f", "b[height<=?2160]"}},
      {"1080p", {"-f", "bv*[height<=?1080]+ba/b[height<=?1080]"}, Args{"-f", "b[height<=?1080]"}},
      {"480p", {"-f", "bv*[height<=?480]+ba/b[height<=?480]"}, Args{"-f", "b[height<=?480]"}},
      {"audio_best",
       {"-f", "ba/b", "-x", "--audio-format", "best", "--audio-quality", "0"},
       Args{"-f", "ba"}},
      {"audio_mp3",
       {"-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", "0"},
       "FFmpeg is needed to convert to MP3"},
      {"audio_m4a",
       {"-f", "ba/b", "-x", "--audio-format", "m4a", "--audio-quality", "0"},
       "FFmpeg is needed to convert to M4A"},
      {"audio_mp3_320",
       {"-f", "ba/b", "-x", "--audio-format", "mp3", "--audio-quality", "320K"},
       "FFmpeg is needed to convert to MP3 · 320 kbps"},
      {"audio_opus",
       {"-f", "ba/b", "-x", "--audio-format", "opus", "--audio-quality", "0"},
       "FFmpeg is needed to convert to Opus"},
  };
  for (const auto& c : cases) {
    const auto with = resolve_preset(c.preset, true);
    ASSERT_TRUE(with.has_value()) << c.preset;
    // The selectors built for presets must pass the same check as any other selector.
    EXPECT_TRUE(is_valid_selector(with->selector)) << c.preset;
    EXPECT_EQ(format_arguments(*with), c.with_ffmpeg) << c.preset;
    const auto without = resolve_preset(c.preset, false);
    // get_if gives null when the row holds the error text, which leads to the else branch.
    if (const auto* args = std::get_if<Args>(&c.without)) {
      ASSERT_TRUE(without.has_value()) << c.preset;
      EXPECT_EQ(format_arguments(*without), *args) << c.preset;
    } else {
      ASSERT_FALSE(without.has_value()) << c.preset;
      // The error names the preset by its label, bit rate included: audio_mp3_320 gives "MP3 · 320
      // kbps".
      EXPECT_EQ(without.error(), std::get<std::string>(c.without));
    }
  }
  // An unknown name is refused even when FFmpeg is there.
  EXPECT_FALSE(resolve_preset("4k", true).has_value());
  // A spec with a selector keeps its own merge and extraction choices.
  EXPECT_EQ(format_arguments({"137+140", "mkv", std::nullopt}),
            (Args{"-f", "137+140", "--merge-output-format", "mkv"}));
}

}  // namespace
}  // namespace lumeroa::extractor
