// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/probe.h"

#include <cmath>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/processes.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_media.h"

namespace lumeroa::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using extractor::FfmpegTools;
using lumeroa::testing::TempDir;
using storage::MediaKind;
using storage::ProbeUpdate;

// One line per member, so that a failure shows every difference at once.
std::string describe(const ProbeUpdate& u) {
  std::ostringstream text;
  // Works for an optional of any printable type and writes "-" when it is empty, so an absent
  // value can't be confused with an empty text or a zero. Numbers are printed with the stream's
  // default six significant digits, which is the precision at which durations are compared.
  auto opt = [&](const char* name, const auto& value) {
    text << name << "=";
    if (value) {
      text << *value;
    } else {
      text << "-";
    }
    text << "\n";
  };
  opt("duration", u.duration_secs);
  opt("width", u.width);
  opt("height", u.height);
  opt("video_codec", u.video_codec);
  opt("audio_codec", u.audio_codec);
  opt("container", u.container);
  text << "kind=" << wire_name(u.kind) << "\n";
  opt("thumbnail", u.thumbnail);
  opt("artist", u.artist);
  opt("tag_title", u.tag_title);
  return text.str();
}

// Feeds hand-made ffprobe answers to the parser. Expected values follow the member order of
// ProbeUpdate, which is also the order describe prints: duration, width, height, video codec,
// audio codec, container, kind, thumbnail, artist, tag title.
TEST(ParseProbeOutput, ReadsTheMembersThatMatter) {
  // Builds one video stream; attached set to 1 marks it as a cover picture, which the parser must
  // pass over.
  const auto video = [](std::string codec, int w, int h, int attached) {
    return R"({"codec_type":"video","codec_name":")" + codec + R"(","width":)" + std::to_string(w) +
           R"(,"height":)" + std::to_string(h) + R"(,"disposition":{"default":1,"attached_pic":)" +
           std::to_string(attached) + "}}";
  };
  const auto audio = [](std::string codec) {
    return R"({"codec_type":"audio","codec_name":")" + codec + R"(","channels":2})";
  };
  // The rows fix how a choice is made among several candidates. The container is the first name of
  // the list, so "mov,mp4,m4a,..." gives "mov". The first video that is no cover wins, so vp9 is
  // taken before av1, and likewise the first audio, opus before aac. Without a real video the kind
  // is Audio, even for an empty object, and null counts as absent.
  const struct {
    std::string what;
    std::string json;
    ProbeUpdate expected;
  } cases[] = {
      {"video with sound",
       R"({"streams":[)" + video("h264", 1920, 1080, 0) + "," + audio("aac") +
           R"(],"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2","duration":"12.500000"}})",
       {12.5, 1920, 1080, "h264", "aac", "mov", MediaKind::Video, std::nullopt}},
      {"a cover picture is no video",
       R"({"streams":[)" + audio("mp3") + "," + video("mjpeg", 300, 300, 1) +
           R"(],"format":{"format_name":"mp3","duration":"201.1"}})",
       {201.1, {}, {}, {}, "mp3", "mp3", MediaKind::Audio, {}}},
      {"the first real video after a cover picture",
       R"({"streams":[)" + video("mjpeg", 300, 300, 1) + "," + video("vp9", 640, 360, 0) + "," +
           video("av1", 1280, 720, 0) + "," + audio("opus") + "," + audio("aac") + "]}",
       {{}, 640, 360, "vp9", "opus", {}, MediaKind::Video, {}}},
      {"video without a disposition",
       R"({"streams":[{"codec_type":"video","codec_name":"mpeg4"}],"format":{}})",
       {{}, {}, {}, "mpeg4", {}, {}, MediaKind::Video, {}}},
      {"nothing known", "{}", {{}, {}, {}, {}, {}, {}, MediaKind::Audio, {}}},
      {"null members and other streams",
       R"({"streams":[{"codec_type":"subtitle","codec_name":"mov_text"},{"codec_type":null},)"
       R"({"codec_type":"audio","codec_name":null}],)"
       R"("format":{"format_name":"matroska,webm","duration":null,"tags":{"title":"x"}},)"
       R"("programs":[]})",
       {{}, {}, {}, {}, {}, "matroska", MediaKind::Audio, {}, {}, "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = parse_probe_output(c.json);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // Compares the printed forms, so a failure lists the members by name.
    EXPECT_EQ(describe(*parsed), describe(c.expected));
  }
}

TEST(ParseProbeOutput, ReadsTitleAndArtistFromTheTags) {
  // The tags are inserted as raw JSON, which lets a case pass something that isn't an object at
  // all.
  const auto answer = [](std::string format_name, std::string format_tags,
                         std::string stream_tags) {
    return R"({"streams":[{"codec_type":"audio","codec_name":"opus","tags":)" + stream_tags +
           R"(}],"format":{"format_name":")" + format_name + R"(","tags":)" + format_tags + "}}";
  };
  // The limit counts characters, not bytes. Each é takes two bytes in UTF-8, so a cut after 300
  // characters keeps 290 a's and 10 é's, which is 290 + 2 * 10 = 310 bytes. A cut by bytes would
  // keep fewer of them.
  const std::string long_text = std::string(290, 'a') + "ééééééééééééééé";
  // An empty optional means that no usable tag was found. The cases settle the order of
  // preference: the file's own tags before an Ogg stream's, and the artist before the album
  // artist. In the control character case the line break, the tab and U+0085 each become one space
  // and the ends are trimmed, so "Line", "one" and "two" come out as "Line one  two" with two
  // spaces. A text with nothing left counts as absent.
  const struct {
    std::string what;
    std::string json;
    std::optional<std::string> title;
    std::optional<std::string> artist;
  } cases[] = {
      {"plain names", answer("mp3", R"({"title":"Song","artist":"Singer"})", "{}"), "Song",
       "Singer"},
      {"names in any case", answer("flac", R"({"TITLE":"Song","Artist":"Singer"})", "{}"), "Song",
       "Singer"},
      {"the album artist when there is no artist",
       answer("mp3", R"({"album_artist":"Band","title":"Song"})", "{}"), "Song", "Band"},
      {"the artist before the album artist",
       answer("mov,mp4", R"({"ALBUMARTIST":"Band","ARTIST":"Singer"})", "{}"), std::nullopt,
       "Singer"},
      {"Windows Media's spelling", answer("asf", R"({"WM/AlbumArtist":"Band"})", "{}"),
       std::nullopt, "Band"},
      {"an Ogg file's comments are its stream's",
       answer("ogg", "{}", R"({"title":"Night Drive","ARTIST":"Kéa"})"), "Night Drive", "Kéa"},
      {"the file's tags come first",
       answer("ogg", R"({"title":"File"})", R"({"title":"Stream","artist":"Kéa"})"), "File", "Kéa"},
      {"other containers' stream tags name the track",
       answer("matroska,webm", "{}", R"({"title":"English","artist":"x"})"), std::nullopt,
       std::nullopt},
      {"control characters, white space and nothing left",
       answer("mp3", R"({"title":"  Line\none\t\u0085two ","artist":" \u0007 "})", "{}"),
       "Line one  two", std::nullopt},
      {"an empty artist gives way to the album artist",
       answer("mp3", R"({"artist":"","album_artist":"Band"})", "{}"), std::nullopt, "Band"},
      {"tags that are not texts are passed over",
       answer("mp3", R"({"title":7,"artist":["x"],"album_artist":"Band"})", "{}"), std::nullopt,
       "Band"},
      {"tags that are not an object", answer("mp3", R"("title")", "[]"), std::nullopt,
       std::nullopt},
      {"at most 300 characters", answer("mp3", R"({"title":")" + long_text + R"("})", "{}"),
       long_text.substr(0, 290 + 2 * 10), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = parse_probe_output(c.json);
    // Odd tags are no reason to refuse the answer: parsing succeeds in every case here, including
    // those where a tag is a number or the tags are an array.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->tag_title, c.title);
    EXPECT_EQ(parsed->artist, c.artist);
  }
}

TEST(ParseProbeOutput, KeepsOnlyFiniteNonNegativeDurations) {
  // The whole text has to be a number, so "12s" and " 12" give no duration, while "1e3" is read as
  // 1000. Zero is kept. "inf" and "nan" would parse as numbers but are dropped, as is anything
  // negative.
  const struct {
    std::string text;
    std::optional<double> duration;
  } cases[] = {
      {"600.000000", 600.0}, {"0", 0.0}, {"0.25", 0.25}, {"N/A", {}}, {"-1.5", {}},    {"inf", {}},
      {"nan", {}},           {"", {}},   {"12s", {}},    {" 12", {}}, {"1e3", 1000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The answer has no streams, which is allowed. An unusable duration leaves the member empty
    // and doesn't fail the parse.
    const auto parsed = parse_probe_output(R"({"format":{"duration":")" + c.text + R"("}})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->duration_secs, c.duration);
  }
}

TEST(ParseProbeOutput, RefusesAnswersOfTheWrongShape) {
  // Unlike odd tags, a wrong type in a member the parser relies on refuses the whole answer, and
  // the message names that member. 4294967296 is 2^32, one more than an unsigned 32-bit width can
  // hold. The stream of type "data" shows that codec_name is checked even in streams that are
  // neither audio nor video.
  const struct {
    std::string json;
    std::string message_part;
  } cases[] = {
      {"not json", "parse_error"},
      {"", "parse_error"},
      {R"({"streams":[{"codec_type":"video","width":"1920"}]})", "\"width\""},
      {R"({"streams":[{"codec_type":"video","height":-1}]})", "\"height\""},
      {R"({"streams":[{"codec_type":"video","width":4294967296}]})", "\"width\""},
      {R"({"streams":[{"codec_type":"video","width":1.5}]})", "\"width\""},
      {R"({"streams":[{"codec_type":"audio"},{"codec_type":"data","codec_name":7}]})",
       "\"codec_name\""},
      {R"({"streams":[{"codec_type":"video","disposition":{"attached_pic":"1"}}]})",
       "\"attached_pic\""},
      {R"({"streams":{}})", "\"streams\""},
      {R"({"streams":[1]})", "stream"},
      {R"({"format":{"duration":12.5}})", "\"duration\""},
      {R"({"format":[]})", "\"format\""},
      {"[]", "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto parsed = parse_probe_output(c.json);
    ASSERT_FALSE(parsed.has_value());
    ASSERT_TRUE(parsed.error().is<LibraryError::Metadata>());
    // Only a part is compared, because the rest of the wording comes from the JSON library for
    // some of the cases.
    EXPECT_NE(parsed.error().message().find(c.message_part), std::string::npos)
        << parsed.error().message();
  }
}

TEST(Thumbnail, SeekPositionAndScaleFilter) {
  // The position is a tenth of the duration, at most 30 seconds, written with two decimals: 123.5
  // gives 12.35, 299.9 gives 29.99, and both 300 and 600 give 30.00. With an unknown duration it
  // is one second.
  const struct {
    std::optional<double> duration;
    std::string position;
  } cases[] = {
      {600.0, "30.00"}, {20.0, "2.00"},   {std::nullopt, "1.00"}, {123.5, "12.35"},
      {300.0, "30.00"}, {299.9, "29.99"}, {0.0, "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(seek_position(c.duration), c.position);
  // Limits the longer side and leaves the other to ffmpeg, where -2 means keep the ratio and round
  // to an even number. The min with the input's own size prevents enlarging. A square picture
  // isn't wider than high, so it takes the second branch of both conditions.
  EXPECT_EQ(scale_filter(360),
            "scale='if(gt(iw,ih),min(360,iw),-2)':'if(gt(iw,ih),-2,min(360,ih))'");
  EXPECT_EQ(scale_filter(1080),
            "scale='if(gt(iw,ih),min(1080,iw),-2)':'if(gt(iw,ih),-2,min(1080,ih))'");
}

// Files made once for all the tests that run the real tools.
class WithTools : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. tools_ and media_ have to be set before any file
  // is made, since file() looks into media_ and every helper needs the tools.
  static void SetUpTestSuite() {
    auto found = lumeroa::testing::system_ffmpeg();
    ASSERT_TRUE(found.has_value()) << "ffmpeg and ffprobe must be installed";
    tools_ = *found;
    media_ = std::make_unique<TempDir>();
    using namespace lumeroa::testing;
    make_mp3_with_cover(tools_, file("cover.mp3"));
    make_audio_only_mp4(tools_, file("audio-only.mp4"));
    make_video(tools_, "1920x1080", file("landscape.mp4"));
    make_video(tools_, "1080x1920", file("portrait.mp4"));
    make_video(tools_, "200x100", file("small.mp4"));
    // Ten minutes at one frame per five seconds: red, then green from 25 s to 35 s, then blue,
    // so the colour of a thumbnail tells where it was cut.
    make_media(tools_,
               {"-f", "lavfi", "-i",
                "color=c=red:s=64x36:r=0.2:d=600,"
                "drawbox=c=lime:t=fill:enable='between(t,25,35)',"
                "drawbox=c=blue:t=fill:enable='gt(t,35)'",
                "-c:v", "mpeg4"},
               file("ten-minutes.mp4"));
    // Has a media extension but no media content, for the cases where the tools themselves must
    // fail.
    lumeroa::testing::write_file(file("garbage.mp4"), std::string(4096, '\x5a'));
    // Writes the same tags into two formats, because they are reported in different places: with
    // the file for MP3 and with the audio stream for Ogg.
    for (const auto& [name, codec] :
         {std::pair{"tagged.mp3", "libmp3lame"}, std::pair{"tagged.opus", "libopus"}}) {
      make_media(tools_,
                 {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "1", "-c:a", codec,
                  "-metadata", "title=Night Drive", "-metadata", "artist=Kéa & Co"},
                 file(name));
    }
  }
  // The folder is held by a static pointer, so it has to be released here to be removed when the
  // suite ends.
  static void TearDownTestSuite() { media_.reset(); }

  static fs::path file(const std::string& name) { return media_->path() / name; }

  // Shared by all tests of the suite, which only read from them. What a test writes goes into its
  // own temp_ below.
  static inline FfmpegTools tools_;
  static inline std::unique_ptr<TempDir> media_;
  TempDir temp_;
};

TEST_F(WithTools, ProbesRealFiles) {
  // "cover.mp3" holds a picture and "audio-only.mp4" has an extension common for video, yet both
  // must come out as Audio: the streams decide. ffprobe names the MP4 family "mov,mp4,...", hence
  // the container "mov".
  const struct {
    std::string name;
    MediaKind kind;
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::string container;
    double duration;
  } cases[] = {
      {"cover.mp3", MediaKind::Audio, {}, "mp3", {}, {}, "mp3", 1.0},
      {"audio-only.mp4", MediaKind::Audio, {}, "aac", {}, {}, "mov", 1.0},
      {"landscape.mp4", MediaKind::Video, "mpeg4", {}, 1920, 1080, "mov", 2.0},
      {"ten-minutes.mp4", MediaKind::Video, "mpeg4", {}, 64, 36, "mov", 600.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto probed = probe_file(tools_, file(c.name));
    ASSERT_TRUE(probed.has_value()) << probed.error().message();
    EXPECT_EQ(probed->kind, c.kind);
    EXPECT_EQ(probed->video_codec, c.video_codec);
    EXPECT_EQ(probed->audio_codec, c.audio_codec);
    EXPECT_EQ(probed->width, c.width);
    EXPECT_EQ(probed->height, c.height);
    EXPECT_EQ(probed->container, c.container);
    ASSERT_TRUE(probed->duration_secs.has_value());
    // Encoders round to whole frames, so a real file's duration is only close to the one asked
    // for.
    EXPECT_NEAR(*probed->duration_secs, c.duration, 0.2);
    // Probing reads metadata only; the picture is made by make_thumbnail in a separate step.
    EXPECT_EQ(probed->thumbnail, std::nullopt);
  }
}

TEST_F(WithTools, ProbesTheTagsOfMp3AndOpusFiles) {
  for (const char* name : {"tagged.mp3", "tagged.opus"}) {
    SCOPED_TRACE(name);
    const auto probed = probe_file(tools_, file(name));
    ASSERT_TRUE(probed.has_value()) << probed.error().message();
    EXPECT_EQ(probed->tag_title, "Night Drive");
    EXPECT_EQ(probed->artist, "Kéa & Co");
  }
  // A file made without tags gives empty members and not empty texts.
  const auto untagged = probe_file(tools_, file("landscape.mp4"));
  ASSERT_TRUE(untagged.has_value());
  EXPECT_EQ(untagged->tag_title, std::nullopt);
  EXPECT_EQ(untagged->artist, std::nullopt);
}

TEST_F(WithTools, ProbeFailuresSayWhy) {
  // An unreadable file and a missing one give the same message, since both are ffprobe's failure.
  // A relative path is refused with a message of its own. If ffprobe can't be started, the
  // system's error text appears instead.
  const struct {
    FfmpegTools tools;
    fs::path path;
    std::string message;
  } cases[] = {
      {tools_, file("garbage.mp4"), "metadata could not be read: ffprobe could not read the file"},
      {tools_, file("missing.mp4"), "metadata could not be read: ffprobe could not read the file"},
      {tools_, "landscape.mp4", "metadata could not be read: relative media path"},
      {{tools_.ffmpeg, temp_ / "no-ffprobe"},
       file("landscape.mp4"),
       "metadata could not be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto probed = probe_file(c.tools, c.path);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().message(), c.message);
  }
}

TEST_F(WithTools, ThumbnailsFitTheSizeAndKeepTheAspectRatio) {
  // The first two rows have an exact shorter side of 360 * 1080 / 1920 = 202.5, so an even number
  // within 1.0 of it can only be 202. "small.mp4" is 200x100: it keeps its size under the default
  // limit of 360 and shrinks to 100x50 under a limit of 100. The thread counts vary to show that
  // they don't affect the size.
  const struct {
    std::string name;
    ProbeLimits limits;
    int width;     // 0 for the shorter side, which is checked against `exact`
    int height;    // likewise
    double exact;  // the shorter side at the exact ratio; the image has it as an even number
  } cases[] = {
      {"landscape.mp4", {}, 360, 0, 360.0 * 1080 / 1920},
      {"portrait.mp4", {.ffmpeg_threads = 0}, 0, 360, 360.0 * 1080 / 1920},
      {"small.mp4", {.ffmpeg_threads = 2}, 200, 100, 0},
      {"small.mp4", {.thumbnail_px = 100}, 100, 50, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.limits.thumbnail_px));
    const auto output = temp_ / "thumbnail.jpg";
    const auto made = make_thumbnail(tools_, file(c.name), output, 2.0, c.limits);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    const auto [width, height] = lumeroa::testing::frame_size(tools_, output);
    // The side given as 0 in the table is the shorter one. Rows that state both sides have exact
    // at 0 and skip the ratio check below.
    const int shorter = c.width == 0 ? width : height;
    if (c.width != 0) {
      EXPECT_EQ(width, c.width);
    }
    if (c.height != 0) {
      EXPECT_EQ(height, c.height);
    }
    if (c.exact != 0) {
      EXPECT_EQ(shorter % 2, 0);
      EXPECT_LE(std::abs(shorter - c.exact), 1.0);
    }
  }
}

TEST_F(WithTools, ThumbnailIsCutAtTheSeekPosition) {
  // The duration comes from a real probe, so this test covers the way from probe_file into
  // make_thumbnail. A tenth of 600 seconds is capped at 30, inside the green stretch from 25 to
  // 35.
  const auto probed = probe_file(tools_, file("ten-minutes.mp4"));
  ASSERT_TRUE(probed.has_value()) << probed.error().message();
  const struct {
    std::optional<double> duration;
    int channel;  // the strong one: red 1 s in, green 30 s in; a cut past 35 s would be blue
  } cases[] = {{probed->duration_secs, 1}, {std::nullopt, 0}};
  // The same file is used in both rounds; only the duration passed in differs. Without one the cut
  // is at one second, where the picture is still red.
  for (const auto& c : cases) {
    SCOPED_TRACE(seek_position(c.duration));
    const auto output = temp_ / "cut.jpg";
    ASSERT_TRUE(make_thumbnail(tools_, file("ten-minutes.mp4"), output, c.duration, {}));
    const auto rgb = lumeroa::testing::average_colour(tools_, output);
    ASSERT_EQ(rgb.size(), 3U);
    for (int channel = 0; channel < 3; ++channel) {
      if (channel == c.channel) {
        // The limits leave room for what scaling and JPEG do to a pure colour, while still telling
        // the three colours apart.
        EXPECT_GT(rgb[channel], 200);
      } else {
        EXPECT_LT(rgb[channel], 60);
      }
    }
  }
}

TEST_F(WithTools, AFailedThumbnailLeavesNoFile) {
  // In the second row the claimed duration of 300 seconds puts the cut at 30.00, beyond the end of
  // the short clip. Success therefore can't be judged by ffmpeg's exit status alone; an image has
  // to be there as well.
  const struct {
    std::string what;
    fs::path input;
    std::optional<double> duration;
    std::string message;
  } cases[] = {
      {"not media", file("garbage.mp4"), 2.0,
       "thumbnail could not be created: no frame could be extracted"},
      // ffmpeg succeeds without writing anything when the position lies past the end.
      {"past the end", file("small.mp4"), 300.0,
       "thumbnail could not be created: no frame could be extracted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto output = temp_ / "thumbnail.jpg";
    // An older image lies at the output path, so a check for the file's mere existence would be
    // fooled. After a failure it must be gone, or a stale picture would pass for the new one.
    lumeroa::testing::write_file(output, "an older thumbnail");
    const auto made = make_thumbnail(tools_, c.input, output, c.duration, {});
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().message(), c.message);
    EXPECT_FALSE(fs::exists(output));
  }
  // Input and output are tried in turn: each has to be absolute on its own. The error is the
  // Metadata one also used by probe_file, although a thumbnail was asked for.
  for (const auto& [input, output] : {std::pair<fs::path, fs::path>{"small.mp4", temp_ / "t.jpg"},
                                      {file("small.mp4"), "t.jpg"}}) {
    const auto relative = make_thumbnail(tools_, input, output, 2.0, {});
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().message(), "metadata could not be read: relative media path");
  }
  // The members of FfmpegTools are ffmpeg and then ffprobe, so only ffmpeg is replaced by a path
  // that doesn't exist.
  const auto no_ffmpeg = make_thumbnail({temp_ / "no-ffmpeg", tools_.ffprobe}, file("small.mp4"),
                                        temp_ / "thumbnail.jpg", 2.0, {});
  ASSERT_FALSE(no_ffmpeg.has_value());
  EXPECT_EQ(no_ffmpeg.error().message(),
            "thumbnail could not be created: No such file or directory");
}

// A fake ffmpeg's way to write its output, the last argument.
const std::string kTouchOutput = "for last; do :; done; touch \"$last\"";

// Stand-ins for the tools that record their arguments and answer or misbehave as told.
class WithFakeTools : public ::testing::Test {
 protected:
  FfmpegTools fake(const std::string& ffprobe_body, const std::string& ffmpeg_body) {
    using lumeroa::testing::write_script;
    // Both scripts record into the same files and overwrite them, so recorded_args and nice_file
    // tell about the tool that ran last.
    const FfmpegTools tools{temp_ / "ffmpeg", temp_ / "ffprobe"};
    // The arguments one a line, and the niceness (field 19 of the stat line).
    const std::string record = "for a in \"$@\"; do echo \"$a\"; done > '" + args_file().string() +
                               "'\ncut -d ' ' -f 19 /proc/$$/stat > '" + nice_file().string() +
                               "'\n";
    // The recording comes before the body, so the arguments are on disk even if the body fails,
    // kills itself or hangs.
    write_script(tools.ffprobe, record + ffprobe_body);
    write_script(tools.ffmpeg, record + ffmpeg_body);
    return tools;
  }
  fs::path args_file() const { return temp_ / "args"; }
  fs::path nice_file() const { return temp_ / "nice"; }
  fs::path pid_file() const { return temp_ / "pid"; }
  // Leaves a grandchild behind and never ends by itself (it ignores SIGTERM, too).
  std::string hang() const {
    // The empty trap makes the shell ignore SIGTERM, and a child inherits an ignored signal, so
    // the sleep ignores it as well. The pid of the sleep goes into pid_file, and wait keeps the
    // shell alive until somebody kills it.
    return "trap '' TERM; sleep 1000 & echo $! > '" + pid_file().string() + "'; wait";
  }
  // Reads back one argument per line. Spaces inside an argument survive, as in "/media/a
  // file.mkv"; a line break inside one would split it in two.
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> args;
    std::istringstream lines(lumeroa::testing::read_file(args_file()));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
  }

  // Short enough for a hanging tool to be given up within a test, yet long enough for a small
  // script to start and record itself.
  const ProbeTimeouts short_limits_{300ms, 300ms, 300ms};
  TempDir temp_;
};

TEST_F(WithFakeTools, ToolsGetTheirArgumentsInOrderAndRunBelowNormalPriority) {
  const auto tools = fake(R"(echo '{"format":{"format_name":"fake"}}')", kTouchOutput);
  // The file needn't exist, since the fake tools never open it. The space in its name shows that
  // the path arrives as a single argument.
  const fs::path input = "/media/a file.mkv";
  const auto probed = probe_file(tools, input);
  ASSERT_TRUE(probed.has_value()) << probed.error().message();
  EXPECT_EQ(probed->container, "fake");
  // The comparison covers the order too. With ffmpeg it matters, because options apply to the next
  // input or output named after them.
  EXPECT_EQ(recorded_args(),
            (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_format",
                                      "-show_streams", "-i", input.string()}));
  EXPECT_EQ(lumeroa::testing::read_file(nice_file()), "10\n");

  // A thread count of 0 is passed on as 1, since ffmpeg itself would take 0 as a request to choose
  // the number by itself. Other counts go through unchanged.
  const struct {
    unsigned threads;
    std::string threads_arg;
  } cases[] = {{0, "1"}, {1, "1"}, {6, "6"}};
  for (const auto& c : cases) {
    const auto output = temp_ / "out.jpg";
    // With a duration of 123.5 the position is 12.35. It stands before "-i" below, which makes
    // ffmpeg seek in the input instead of decoding everything up to that point.
    const auto made = make_thumbnail(tools, input, output, 123.5,
                                     {.ffmpeg_threads = c.threads, .thumbnail_px = 240});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{
                  "-hide_banner", "-loglevel",   "error", "-nostdin", "-y",
                  "-threads",     c.threads_arg, "-ss",   "12.35",    "-i",
                  input.string(), "-frames:v",   "1",     "-vf",      scale_filter(240),
                  "-q:v",         "4",           "-f",    "image2",   output.string()}));
    EXPECT_EQ(lumeroa::testing::read_file(nice_file()), "10\n");
  }
}

TEST_F(WithFakeTools, ProbeOutcomesOfMisbehavingTools) {
  // A complete answer doesn't count unless the program also ends properly: "{}" is valid JSON, yet
  // with exit status 1 it is refused. Text that can't be parsed is reported with the JSON
  // library's own message.
  const struct {
    std::string ffprobe;
    std::string message;
  } cases[] = {
      {"echo '{}'; exit 1", "metadata could not be read: ffprobe could not read the file"},
      {"kill -KILL $$", "metadata could not be read: ffprobe could not read the file"},
      // The answer is complete, but the program does not end within its grace time.
      {"echo '{}'; exec >&-; sleep 1000",
       "metadata could not be read: ffprobe could not read the file"},
      {"echo 'garbage'", "metadata could not be read: [json.exception.parse_error.101]"},
      {"echo '{'", "metadata could not be read: [json.exception.parse_error.101]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ffprobe);
    const auto probed = probe_file(fake(c.ffprobe, "exit 0"), "/media/x.mp4", short_limits_);
    ASSERT_FALSE(probed.has_value());
    // Only the beginning is compared, because the parser's message goes on with details of where
    // it stopped.
    EXPECT_EQ(probed.error().message().substr(0, c.message.size()), c.message);
  }
}

TEST_F(WithFakeTools, AToolThatHangsIsKilledWithEverythingItStarted) {
  for (const bool thumbnail : {false, true}) {
    SCOPED_TRACE(thumbnail ? "ffmpeg" : "ffprobe");
    // The pid of the previous round must go, or the check below could look at a process that is
    // long dead and pass for no reason.
    fs::remove(pid_file());
    // The fake ffmpeg creates its output before it hangs, so at the time-out a file is there that
    // has to be removed.
    const auto tools = fake(hang(), kTouchOutput + "; " + hang());
    const auto output = temp_ / "out.jpg";
    std::optional<std::string> error;
    if (thumbnail) {
      const auto made = make_thumbnail(tools, "/media/x.mp4", output, 2.0, {}, short_limits_);
      if (!made) error = made.error().message();
    } else {
      const auto probed = probe_file(tools, "/media/x.mp4", short_limits_);
      if (!probed) error = probed.error().message();
    }
    EXPECT_EQ(error, thumbnail ? "thumbnail could not be created: ffmpeg timed out"
                               : "metadata could not be read: ffprobe timed out");
    // This is the sleep started by the script, not the script itself. Killing only the direct
    // child would leave it running for its 1000 seconds.
    const pid_t grandchild = lumeroa::testing::pid_written_to(pid_file());
    ASSERT_GT(grandchild, 0);
    // A killed process takes a moment to disappear, so this waits instead of looking once.
    EXPECT_TRUE(
        lumeroa::testing::wait_for([&] { return lumeroa::testing::process_gone(grandchild); }));
    EXPECT_FALSE(fs::exists(output)) << "a partial image does not count";
  }
}

TEST_F(WithFakeTools, AStopEndsAToolAtOnce) {
  // With an hour to spare, only the stop can end these runs: a missed stop hangs the test.
  const ProbeTimeouts long_limits{1h, 1h, 1h};
  const auto tools = fake(hang(), hang());
  for (const bool thumbnail : {false, true}) {
    SCOPED_TRACE(thumbnail ? "ffmpeg" : "ffprobe");
    fs::remove(pid_file());
    std::stop_source stop;
    // Waits until the script has written its pid, so the stop comes while the tool is really
    // running and already ignores SIGTERM. A stop requested earlier could end the call before
    // anything was started.
    std::jthread stopper([&] {
      lumeroa::testing::pid_written_to(pid_file());
      stop.request_stop();
    });
    // Only the failure is checked here, not its text; what matters is that the call returns and
    // leaves no process behind.
    const bool failed = thumbnail
                            ? !make_thumbnail(tools, "/media/x.mp4", temp_ / "out.jpg", 2.0, {},
                                              long_limits, stop.get_token())
                            : !probe_file(tools, "/media/x.mp4", long_limits, stop.get_token());
    EXPECT_TRUE(failed);
    // Joined here so that the thread is done with pid_file before it is read again and, in the
    // next round, removed.
    stopper.join();
    const pid_t grandchild = lumeroa::testing::pid_written_to(pid_file());
    EXPECT_TRUE(
        lumeroa::testing::wait_for([&] { return lumeroa::testing::process_gone(grandchild); }));
  }
}

}  // namespace
}  // namespace lumeroa::library
