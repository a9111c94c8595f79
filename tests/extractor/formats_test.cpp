// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/formats.h"

#include <gtest/gtest.h>

namespace lumeroa::extractor {
namespace {

using Size = std::optional<std::uint64_t>;

// The acodec "none" is what marks the stream as silent, so it can only be offered together with an
// audio track. The size goes into the exact filesize member.
RawFormat video_only(std::string id, std::uint32_t height, std::string ext, std::string vcodec,
                     Size size = {}, std::optional<double> tbr = {},
                     std::optional<double> fps = {}) {
  return {.format_id = std::move(id),
          .ext = std::move(ext),
          .vcodec = std::move(vcodec),
          .acodec = "none",
          .height = height,
          .fps = fps,
          .tbr = tbr,
          .filesize = size};
}

// A file with picture and sound, usable without merging. Its size goes into filesize_approx, so a
// size expected for such a file also shows that the approximate one is used when the exact one is
// absent.
RawFormat complete(std::string id, std::uint32_t height, std::string ext, std::string vcodec,
                   Size size = {}, std::optional<double> tbr = {}) {
  return {.format_id = std::move(id),
          .ext = std::move(ext),
          .vcodec = std::move(vcodec),
          .acodec = "mp4a.40.2",
          .height = height,
          .tbr = tbr,
          .filesize_approx = size};
}

// The vcodec "none" marks a track without picture. The bit rate is given as abr; the test of
// labels builds one format by hand to cover tbr.
RawFormat audio(std::string id, std::string ext, std::string acodec, std::optional<double> abr,
                Size size = {}) {
  return {.format_id = std::move(id),
          .ext = std::move(ext),
          .vcodec = "none",
          .acodec = std::move(acodec),
          .abr = abr,
          .filesize = size};
}

// All top-level members stay unset, so the choices can come from the list alone.
RawInfo info_of(std::vector<RawFormat> formats) {
  RawInfo info;
  info.formats = std::move(formats);
  return info;
}

// One line per choice with every member, so that a failure shows all differences at once.
std::string describe(const FormatChoice& c) {
  // An unknown size is written as "?", which keeps it apart from a size of zero.
  std::string text = format_spec_id(c.spec) + " | " + c.quality + " | " + c.detail + " | " +
                     c.extension + " | " + (c.size ? std::to_string(*c.size) : "?");
  // Untagged choices have no text and end after the size, so a tag that appears on the wrong line
  // shows up as a difference.
  if (const auto tag = tag_text(c.tag)) text += " | " + std::string(*tag);
  return text;
}

std::vector<std::string> describe(const std::vector<FormatChoice>& choices) {
  std::vector<std::string> lines;
  for (const auto& c : choices) lines.push_back(describe(c));
  return lines;
}

// For tests that care about which choices are offered and in what order, but not about their
// details.
std::vector<std::string> qualities(const std::vector<FormatChoice>& choices) {
  std::vector<std::string> result;
  for (const auto& c : choices) result.push_back(c.quality);
  return result;
}

// A page as the big video sites describe it: separate picture and sound streams.
std::vector<RawFormat> split_streams() {
  // The list holds the conflicts the tests need: two m4a tracks of different bit rate, two streams
  // at 1080 of which the WebM one has the higher bit rate, and a 720 stream without a size.
  return {
      audio("139", "m4a", "mp4a.40.5", 48, 20),
      audio("140", "m4a", "mp4a.40.2", 129.4, 50),
      audio("251", "webm", "opus", 135, 60),
      video_only("401", 2160, "mp4", "av01.0.12M.08", 900),
      video_only("400", 1440, "mp4", "av01.0.12M.08", 600),
      video_only("248", 1080, "webm", "vp9", 300, 2500),
      video_only("137", 1080, "mp4", "avc1.640028", 200, 2000, 29.97),
      video_only("136", 720, "mp4", "avc1.4d401f", {}, 1000, 30),
  };
}

// At 1080 the MP4/H.264 stream 137 wins over 248 in spite of 2000 against 2500 kbit/s. The MP4
// streams are paired with 140, the better of the two m4a tracks, and not with 251, which has a
// higher rate but is WebM. Sizes are sums, 900 + 50 = 950 for the first line, and 136 has no size,
// so its sum is unknown. The frame rate 29.97 is shown as 30.
TEST(BuildFormatOptions, MergesVideoWithMatchingAudioWhenFfmpegIsThere) {
  const auto choices = build_format_options(info_of(split_streams()), true);
  EXPECT_EQ(
      describe(choices.video),
      (std::vector<std::string>{
          R"({"s":"401+140","m":"mp4"} | 2160p · 4K | MP4 · AV1 | mp4 | 950 | Best quality)",
          R"({"s":"400+140","m":"mp4"} | 1440p | MP4 · AV1 | mp4 | 650)",
          R"({"s":"137+140","m":"mp4"} | 1080p | MP4 · H.264 · 30 fps | mp4 | 250 | Recommended)",
          R"({"s":"136+140","m":"mp4"} | 720p | MP4 · H.264 · 30 fps | mp4 | ?)",
      }));
  // Conversions come before the original tracks and have no size, as the result is not known
  // beforehand. Of the two AAC tracks in m4a only 140 is listed, the one with the higher bit rate.
  EXPECT_EQ(
      describe(choices.audio),
      (std::vector<std::string>{
          R"({"s":"ba","x":"mp3"} | MP3 · high quality | Converted with FFmpeg · VBR | mp3 | ? | Recommended)",
          R"({"s":"ba","x":"mp3","q":"320"} | MP3 · 320 kbps | Converted with FFmpeg · 320 kbit/s | mp3 | ?)",
          R"({"s":"ba","x":"m4a"} | M4A · AAC | AAC kept as it is, else converted with FFmpeg | m4a | ?)",
          R"({"s":"ba","x":"opus"} | Opus | Opus kept as it is, else converted with FFmpeg | opus | ?)",
          R"({"s":"140"} | M4A · 129 kbps | AAC · original track | m4a | 50)",
          R"({"s":"251"} | Opus · 135 kbps | Opus · original track | webm | 60)",
      }));
}

// Nothing can be merged here, so the heights 2160, 1440 and 1080 vanish, since they exist only as
// silent streams. At 720 the complete file 22 is taken in place of stream 136.
TEST(BuildFormatOptions, WithoutFfmpegOnlyCompleteFilesAndOriginalTracks) {
  auto formats = split_streams();
  formats.push_back(complete("18", 360, "mp4", "avc1.42001E", 30));
  formats.push_back(complete("22", 720, "mp4", "avc1.64001F", 80));
  const auto choices = build_format_options(info_of(formats), false);
  // The first option is also the first that may be recommended, so nothing else is.
  EXPECT_EQ(describe(choices.video),
            (std::vector<std::string>{
                R"({"s":"22"} | 720p | MP4 · H.264 | mp4 | 80 | Best quality)",
                R"({"s":"18"} | 360p | MP4 · H.264 | mp4 | 30)",
            }));
  // With the conversions gone, the recommendation moves to the first original track.
  EXPECT_EQ(describe(choices.audio),
            (std::vector<std::string>{
                R"({"s":"140"} | M4A · 129 kbps | AAC · original track | m4a | 50 | Recommended)",
                R"({"s":"251"} | Opus · 135 kbps | Opus · original track | webm | 60)",
            }));

  // A page with separate streams only has no video to offer without FFmpeg, yet its audio tracks
  // can still be saved as they are.
  const auto streams_only = build_format_options(info_of(split_streams()), false);
  EXPECT_TRUE(streams_only.video.empty());
  EXPECT_EQ(qualities(streams_only.audio),
            (std::vector<std::string>{"M4A · 129 kbps", "Opus · 135 kbps"}));
  EXPECT_EQ(streams_only.audio.front().tag, OptionTag::Recommended);
}

// The audio must suit the container of the picture. In the first row 248 is dropped, as the only
// track is m4a, and 136 is left with 100 + 10 = 110. In the last row either track would do, so the
// higher bit rate decides, 140 against 128, and the size is 5 + 9 = 14.
TEST(BuildFormatOptions, PairsOnlyCompatibleAudio) {
  const struct {
    std::string what;
    std::vector<RawFormat> formats;
    std::vector<std::string> video;
  } cases[] = {
      {"webm video without webm audio is left out",
       {video_only("248", 1080, "webm", "vp9", 300), video_only("136", 720, "mp4", "avc1", 100),
        audio("140", "m4a", "mp4a.40.2", 128, 10)},
       {R"({"s":"136+140","m":"mp4"} | 720p | MP4 · H.264 | mp4 | 110 | Best quality)"}},
      {"webm video takes the best webm audio, later wins a tie",
       {video_only("248", 1080, "webm", "vp9"), audio("140", "m4a", "mp4a", 300),
        audio("250", "webm", "opus", 70), audio("251", "webm", "opus", 70)},
       {R"({"s":"248+251","m":"webm"} | 1080p | WebM · VP9 | webm | ? | Best quality)"}},
      {"another container takes any audio and merges into mkv",
       {video_only("3gp-240", 240, "3gp", "mp4v.20.3", 5), audio("140", "m4a", "mp4a", 128, 7),
        audio("251", "webm", "opus", 140, 9)},
       {R"({"s":"3gp-240+251","m":"mkv"} | 240p | MKV · Other codec | mkv | 14 | Best quality)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(build_format_options(info_of(c.formats), true).video), c.video);
  }
}

// The criteria apply in the order of the rows: MP4 with H.264 first, then complete before merged,
// then bit rate, then the later place in the list. In the second row an opus track is present so
// that "part" could be merged and is a real rival; it loses with 900 against 100.
TEST(BuildFormatOptions, PicksTheBestCandidateOfAHeight) {
  const struct {
    std::string what;
    std::vector<RawFormat> formats;
    std::string selector;
  } cases[] = {
      {"MP4/H.264 before a higher bit rate",
       {video_only("vp9", 720, "webm", "vp9", {}, 5000),
        complete("h264", 720, "mp4", "avc1", {}, 1)},
       "h264"},
      {"a complete file before a stream that needs merging",
       {complete("whole", 720, "webm", "vp8", {}, 100),
        video_only("part", 720, "webm", "vp9", {}, 900), audio("a", "webm", "opus", 100)},
       "whole"},
      {"the higher bit rate, absence counting as zero",
       {complete("fast", 720, "webm", "vp9", {}, 900), complete("none", 720, "webm", "vp9")},
       "fast"},
      {"the later of equals",
       {complete("first", 720, "mp4", "avc1"), complete("second", 720, "mp4", "avc1")},
       "second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto choices = build_format_options(info_of(c.formats), true);
    // All candidates of a row share the height 720, so they must shrink to a single choice.
    ASSERT_EQ(choices.video.size(), 1u);
    EXPECT_EQ(choices.video[0].spec.selector, c.selector);
  }
}

// Nine heights go in from low to high, eight come out from high to low, and the one that is
// dropped is the lowest, 144.
TEST(BuildFormatOptions, OffersEightHeightsAtMost) {
  std::vector<RawFormat> formats;
  for (const std::uint32_t h : {144, 240, 360, 480, 720, 1080, 1440, 2160, 4320}) {
    formats.push_back(complete(std::to_string(h), h, "mp4", "avc1"));
  }
  const auto choices = build_format_options(info_of(formats), false);
  EXPECT_EQ(qualities(choices.video),
            (std::vector<std::string>{"4320p · 4K", "2160p · 4K", "1440p", "1080p", "720p", "480p",
                                      "360p", "240p"}));
  // Index 3 is 1080p: the recommendation goes to that height and not to the top of the list.
  EXPECT_EQ(choices.video[3].tag, OptionTag::Recommended);
}

// Each unusable format has a height that no other format here has, so any one that slipped through
// would add a line of its own to the list.
TEST(BuildFormatOptions, LeavesOutStoryboardsProtectedAndUnusableIds) {
  RawFormat storyboard{.format_id = "sb0",
                       .ext = "mhtml",
                       .vcodec = "none",
                       .acodec = "none",
                       .height = 90,
                       .protocol = "mhtml"};
  // The two storyboards differ only in id and height. They carry a height like a video, but both
  // codecs are "none".
  RawFormat small_board = storyboard;
  small_board.format_id = "sb1";
  small_board.height = 45;
  RawFormat protected_hd = complete("drm", 1080, "mp4", "avc1");
  protected_hd.drm = true;
  RawFormat nameless = complete("", 1440, "mp4", "avc1");
  // The id is removed altogether, since a format without one cannot be named in a selector.
  nameless.format_id.reset();
  // Ids the download command would refuse to pass to the extractor.
  RawFormat option_like = complete("-f", 2160, "mp4", "avc1");
  // A space is refused in a selector, as is a leading dash, so this choice could never be
  // downloaded.
  RawFormat spaced = complete("hd 1", 1200, "mp4", "avc1");

  const auto choices = build_format_options(
      info_of({storyboard, small_board, protected_hd, nameless, option_like, spaced,
               video_only("136", 720, "mp4", "avc1", 100), audio("140", "m4a", "mp4a", 128, 10)}),
      true);
  EXPECT_EQ(qualities(choices.video), (std::vector<std::string>{"720p"}));

  // Storyboards must not count as video either when nothing else has a picture: the video list
  // stays empty and the audio is offered as usual.
  const auto boards_only = build_format_options(
      info_of({storyboard, small_board, audio("140", "m4a", "mp4a", 128)}), true);
  EXPECT_TRUE(boards_only.video.empty());
  EXPECT_EQ(qualities(boards_only.audio),
            (std::vector<std::string>{"MP3 · high quality", "MP3 · 320 kbps", "M4A · AAC", "Opus",
                                      "M4A · 128 kbps"}));
}

// The formats list is empty, so the top-level description stands in as the only format. It has
// neither height nor extension, and the choice is then shown as MP4.
TEST(BuildFormatOptions, OffersTheWholeFileWhenNoHeightIsKnown) {
  RawInfo info;
  info.format_id = "direct";
  const auto choices = build_format_options(info, true);
  EXPECT_EQ(
      describe(choices.video),
      (std::vector<std::string>{
          R"({"s":"direct"} | MP4 · best available | Complete file provided by the source | mp4 | ? | Best quality)"}));
  // A file that names no codec is taken for a complete one: its sound can be extracted.
  ASSERT_EQ(choices.audio.size(), 4u);
  EXPECT_EQ(
      describe(choices.audio.front()),
      R"({"s":"direct","x":"mp3"} | MP3 · high quality | Extracted from the video with FFmpeg · VBR | mp3 | ? | Recommended)");
  // A video that says it has no sound offers none.
  info.vcodec = "avc1";
  info.acodec = "none";
  // Now both codecs are named and the sound is "none", so there is nothing to extract, even with
  // FFmpeg.
  EXPECT_TRUE(build_format_options(info, true).audio.empty());
}

// Sound is taken from the video that costs the least to fetch. "silent" is smaller still but has
// no sound, and "unknown" must not pass for the smallest just because its size is absent. At 300
// each, "small" wins over "small-too" by being listed first, whereas equal candidates of one
// height are decided for the later one.
TEST(BuildFormatOptions, Mp3FromTheSmallestVideoWhenThereIsNoAudioStream) {
  RawFormat unknown_size = complete("unknown", 240, "mp4", "avc1");
  const auto choices =
      build_format_options(info_of({complete("big", 720, "mp4", "avc1", 500), unknown_size,
                                    complete("small", 480, "mp4", "avc1", 300),
                                    complete("small-too", 360, "mp4", "avc1", 300),
                                    video_only("silent", 144, "mp4", "avc1", 1)}),
                           true);
  // Checked before front() is called, which needs a list that is not empty.
  ASSERT_FALSE(choices.audio.empty());
  EXPECT_EQ(
      describe(choices.audio.front()),
      R"({"s":"small","x":"mp3"} | MP3 · high quality | Extracted from the video with FFmpeg · VBR | mp3 | ? | Recommended)");
  // The other conversions take the sound from the same video.
  ASSERT_EQ(choices.audio.size(), 4u);
  for (const auto& choice : choices.audio) EXPECT_EQ(choice.spec.selector, "small");
}

// Rates are rounded to the nearest whole number, 129.4 to 129 and 95.5 to 96. Without abr the
// total rate tbr is used, 64.2 giving 64, and without either the label has no number. An m4a track
// is named after its file type, a WebM one after its codec.
TEST(BuildFormatOptions, LabelsTheBitRateOfOriginalTracks) {
  const struct {
    RawFormat format;
    std::string quality;
  } cases[] = {
      {audio("a", "m4a", "mp4a", 129.4), "M4A · 129 kbps"},
      {audio("a", "m4a", "mp4a", 95.5), "M4A · 96 kbps"},
      {{.format_id = "a", .ext = "m4a", .vcodec = "none", .acodec = "aac", .tbr = 64.2},
       "M4A · 64 kbps"},
      {audio("a", "m4a", "mp4a", {}), "M4A"},
      {audio("a", "webm", "vorbis", {}), "Vorbis"},
      {audio("a", "webm", "weird", 50), "Other codec · 50 kbps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    // Without FFmpeg there are no conversions, so the original track is the only choice.
    const auto choices = build_format_options(info_of({c.format}), false);
    ASSERT_EQ(choices.audio.size(), 1u);
    EXPECT_EQ(choices.audio[0].quality, c.quality);
  }
}

// Codec texts are matched without regard to case ("fLaC", "H264") and by how they start, so that
// profile suffixes do not matter. "av" is too short to be taken for AV1 and ends as an unknown
// codec.
TEST(FormatLabels, CodecsExtensionsAndTags) {
  const struct {
    std::string codec;
    std::string label;
  } codecs[] = {
      {"avc1.640028", "H.264"},
      {"H264", "H.264"},
      {"vp09.00.40.08", "VP9"},
      {"vp9", "VP9"},
      {"av01.0.08M.08", "AV1"},
      {"hev1.1.6", "HEVC"},
      {"hvc1", "HEVC"},
      {"h265", "HEVC"},
      {"vp8", "VP8"},
      {"mp4a.40.2", "AAC"},
      {"aac", "AAC"},
      {"opus", "Opus"},
      {"vorbis", "Vorbis"},
      {"mp3", "MP3"},
      {"fLaC", "FLAC"},
      {"av", "Other codec"},
      {"none", "Other codec"},
      {"", "Other codec"},
      {"theora", "Other codec"},
  };
  for (const auto& c : codecs) EXPECT_EQ(codec_label(c.codec), c.label) << c.codec;

  // WebM has a spelling of its own; the other two are simply put in capitals.
  EXPECT_EQ(display_extension("webm"), "WebM");
  EXPECT_EQ(display_extension("mp4"), "MP4");
  EXPECT_EQ(display_extension("mkv"), "MKV");
  EXPECT_EQ(tag_text(OptionTag::BestQuality), "Best quality");
  EXPECT_EQ(tag_text(OptionTag::Recommended), "Recommended");
  // describe relies on this: a missing text means that no tag is printed.
  EXPECT_EQ(tag_text(OptionTag::None), std::nullopt);
}

}  // namespace
}  // namespace lumeroa::extractor
