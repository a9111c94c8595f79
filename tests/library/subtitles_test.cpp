// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/subtitles.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::library {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::TempDir;
using lumeroa::testing::write_file;

// The output starts with the WEBVTT header, and all line ends become a single newline. Commas turn
// into points only on timing lines, so "Well, hello" keeps its comma. Timestamps are filled out to
// hours and three decimals: 0:0:1,5 becomes 00:00:01.500, and the longer fraction in 01:02,0034 is
// cut to give 00:01:02.003.
TEST(SrtToWebvtt, ConvertsTimingLinesAndKeepsTheRest) {
  const struct {
    const char* what;
    std::string srt;
    std::string vtt;
  } cases[] = {
      {"two cues with CRLF",
       "1\r\n00:00:01,000 --> 00:00:02,500\r\nWell, hello\r\n\r\n2\r\n"
       "00:01:03,000 --> 01:00:04,999\r\n<i>World</i>\r\n",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500\nWell, hello\n\n2\n"
       "00:01:03.000 --> 01:00:04.999\n<i>World</i>\n"},
      {"a byte order mark and old Mac line ends",
       "\xEF\xBB\xBF"
       "1\r00:00:01,000 --> 00:00:02,000\rA\r",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nA\n"},
      {"short fields and fractions are filled out", "0:0:1,5 --> 0:00:02,25\nx",
       "WEBVTT\n\n00:00:01.500 --> 00:00:02.250\nx\n"},
      {"minutes and seconds only, a long fraction, position hints kept",
       "01:02,0034 --> 01:03.000  X1:40 X2:600\ny\n",
       "WEBVTT\n\n00:01:02.003 --> 00:01:03.000  X1:40 X2:600\ny\n"},
      {"timestamps that cannot be read keep their text, with points", "aa,1 --> 00:61:00,000\n",
       "WEBVTT\n\naa.1 --> 00:61:00.000\n"},
      {"Windows-1252 text", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9 \x93quoted\x94 \x80\n",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nCafé “quoted” €\n"},
      {"UTF-8 text stays as it is", "Ünïcödé ♪ — 東京\n", "WEBVTT\n\nÜnïcödé ♪ — 東京\n"},
      {"nothing", "", "WEBVTT\n\n"},
  };
  // Input that is not valid UTF-8 is read as Windows-1252, where the byte E9 is é and 80 is the
  // euro sign.
  for (const auto& c : cases) EXPECT_EQ(srt_to_webvtt(c.srt), c.vtt) << c.what;
}

// Codes match without regard to case, and both three-letter codes for German work. One non-empty
// suffix after a hyphen is kept in brackets; with two suffixes, an empty one or another separator,
// the text is returned unchanged.
TEST(LanguageLabel, NamesCommonCodesAndKeepsOtherTexts) {
  const struct {
    const char* language;
    const char* label;
  } cases[] = {
      {"en", "English"},
      {"de", "German"},
      {"deu", "German"},
      {"ger", "German"},
      {"JA", "Japanese"},
      {"en-US", "English (en-US)"},
      {"es-419", "Spanish (es-419)"},
      {"zh-Hans", "Chinese (zh-Hans)"},
      {"pt-BR-x", "pt-BR-x"},
      {"en-", "en-"},
      {"en_US", "en_US"},
      {"xx", "xx"},
      {"live_chat", "live_chat"},
      {"en.forced", "en.forced"},
      {"e1", "e1"},
  };
  for (const auto& c : cases) EXPECT_EQ(language_label(c.language), c.label) << c.language;
}

// Turns each track into one line in the given order, so a failed comparison is readable. Only the
// file name is kept, because the temporary directory differs between runs.
std::vector<std::string> describe(const std::vector<SubtitleTrack>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) {
    out.push_back(t.language + "|" + t.label + "|" + t.ext + "|" +
                  fs::path(t.path).filename().string());
  }
  return out;
}

TEST(FindSubtitleTracks, TakesTheSidecarsOfTheStemInLanguageOrder) {
  TempDir temp;
  const fs::path dir = temp / "videos";
  // Forty characters is the longest language text accepted here; the name with one more is refused
  // below.
  const std::string forty(40, 'x');
  for (const std::string& name : std::vector<std::string>{
           "clip.mp4", "clip.en.vtt", "clip.de.SRT", "clip.en-US.srt", "clip.en.srt",
           "clip.pt-BR.Vtt", "clip.en@sdh.vtt", "clip." + forty + ".vtt",
           // Not this file's: wrong extension, no language, another stem, bad language text.
           "clip.en.txt", "clip.vtt", "Clip.fr.vtt", "clip2.en.vtt", "clipx.en.vtt", "clip..vtt",
           "clip.a b.vtt", "clip." + forty + "y.vtt", "clip.fr.vtt.bak",
           // A longer stem's own sidecar.
           "clip.part2.mp4", "clip.part2.en.srt"}) {
    write_file(dir / name, "x");
  }
  // A directory and a symbolic link with fitting names must both be ignored, as only regular files
  // count.
  fs::create_directories(dir / "clip.es.vtt");
  fs::create_symlink(dir / "clip.en.vtt", dir / "clip.it.vtt");

  // Tracks are sorted by language in byte order, so en-US comes before en@sdh, and then by
  // extension, so srt comes before vtt. Extensions match in any case but are reported as written.
  EXPECT_EQ(describe(find_subtitle_tracks(dir / "clip.mp4")),
            (std::vector<std::string>{
                "de|German|SRT|clip.de.SRT",
                "en|English|srt|clip.en.srt",
                "en|English|vtt|clip.en.vtt",
                "en-US|English (en-US)|srt|clip.en-US.srt",
                "en@sdh|en@sdh|vtt|clip.en@sdh.vtt",
                "pt-BR|Portuguese (pt-BR)|Vtt|clip.pt-BR.Vtt",
                forty + "|" + forty + "|vtt|clip." + forty + ".vtt",
            }));
  // The longer stem claims its own sidecar, which the list for clip.mp4 above leaves out.
  const auto part2 = find_subtitle_tracks(dir / "clip.part2.mp4");
  ASSERT_EQ(part2.size(), 1u);
  EXPECT_EQ(part2[0].path, (dir / "clip.part2.en.srt").string());
  EXPECT_EQ(describe(find_subtitle_tracks(dir / "clip2.mp4")),
            std::vector<std::string>{"en|English|vtt|clip2.en.vtt"});
  // A directory that does not exist gives an empty list rather than an exception.
  EXPECT_TRUE(find_subtitle_tracks(temp / "gone" / "clip.mp4").empty());
}

}  // namespace
}  // namespace lumeroa::library
