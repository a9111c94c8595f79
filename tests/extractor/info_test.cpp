// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/info.h"

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/processes.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::DownloadError;
using lumeroa::testing::TempDir;

// Code and message in one text, so that a failure shows both.
std::string describe(const DownloadError& error) {
  return std::string(error.code()) + ": " + error.message();
}

// getline drops the line ends, and a newline at the very end adds no empty last element, so a file
// written with one argument per line gives back exactly the arguments.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ParseRawInfo, ReadsTheListedMembersAndSkipsTheRest) {
  // The parts to be skipped reuse known member names with wrong types, such as a fractional
  // filesize in requested_formats and a list as title in http_headers. Reading a name at the wrong
  // depth would therefore fail the parse or overwrite a good value.
  const auto info = parse_raw_info(R"(  {
    "_type": "video", "title": "Clip \u00e9", "uploader": "Up", "channel": "Ch",
    "upload_date": "20240102", "release_date": null, "license": "CC", "webpage_url": "https://w",
    "extractor_key": "Youtube", "is_live": false, "live_status": "not_live", "duration": 12.5,
    "thumbnails": [{"height": "not read", "formats": 7}],
    "requested_formats": [{"filesize": 1.5, "format_id": 9}],
    "http_headers": {"title": ["nested", {"deeper": null}]},
    "formats": [
      {"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a.40.2", "abr": 129.4,
       "tbr": 130, "filesize": 18446744073709551615, "protocol": "https", "has_drm": false,
       "url": "https://x", "fragments": [{"url": "a", "duration": 5.0}], "height": null},
      {"format_id": "137", "height": 4294967295, "fps": 30, "filesize_approx": 0,
       "has_drm": {"kind": "widevine"}}
    ],
    "format_id": "137+140", "height": 1080, "filesize": 7
  }
)");
  // ASSERT and not EXPECT, because going on would read the value of an expected that holds an
  // error.
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->type, "video");
  // The raw literal above hands the parser the six characters of the JSON escape. Here the
  // compiler turns the escape into the letter itself, so equality shows that the parser decoded
  // it.
  EXPECT_EQ(info->title, "Clip \u00e9");
  EXPECT_EQ(info->uploader, "Up");
  EXPECT_EQ(info->channel, "Ch");
  EXPECT_EQ(info->upload_date, "20240102");
  // A null reads like a member that is not there; ext below is absent at the top level and gives
  // the same result.
  EXPECT_EQ(info->release_date, std::nullopt);
  EXPECT_EQ(info->license, "CC");
  EXPECT_EQ(info->webpage_url, "https://w");
  EXPECT_EQ(info->extractor_key, "Youtube");
  EXPECT_EQ(info->is_live, false);
  EXPECT_EQ(info->live_status, "not_live");
  EXPECT_EQ(info->duration, 12.5);
  EXPECT_EQ(info->format_id, "137+140");
  EXPECT_EQ(info->height, 1080u);
  EXPECT_EQ(info->filesize, 7u);
  EXPECT_EQ(info->ext, std::nullopt);

  ASSERT_EQ(info->formats.size(), 2u);
  const RawFormat& audio = info->formats[0];
  EXPECT_EQ(audio.format_id, "140");
  EXPECT_EQ(audio.ext, "m4a");
  EXPECT_EQ(audio.vcodec, "none");
  EXPECT_EQ(audio.acodec, "mp4a.40.2");
  EXPECT_EQ(audio.abr, 129.4);
  EXPECT_EQ(audio.tbr, 130.0);
  // The largest 64-bit value, 2^64 - 1. A double cannot hold it exactly, so the number must not
  // pass through one on its way.
  EXPECT_EQ(audio.filesize, 18446744073709551615u);
  EXPECT_EQ(audio.protocol, "https");
  EXPECT_EQ(audio.height, std::nullopt);
  EXPECT_FALSE(audio.drm);
  const RawFormat& video = info->formats[1];
  // The largest value a 32-bit height can hold, 2^32 - 1. The next test shows that one more is
  // refused.
  EXPECT_EQ(video.height, 4294967295u);
  EXPECT_EQ(video.fps, 30.0);
  // Zero is kept as a value and is not the same as an absent size.
  EXPECT_EQ(video.filesize_approx, 0u);
  // Here has_drm is an object, which is accepted without an error and does not count as a DRM
  // mark.
  EXPECT_FALSE(video.drm);
}

TEST(ParseRawInfo, RefusesWrongTypesAndShapesNamingTheirPlace) {
  // Line and column count from 1 and point to the first character of the offending value: in
  // {"filesize": 1.0} the name and colon fill columns 2 to 12, a blank is 13, and the value starts
  // at 14. Whole numbers written as 1.0 or 1e3 are refused too, and 18446744073709551616 and
  // 4294967296 are each one above their range.
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{\n  \"title\": \"t\",\n  \"formats\": [{\"filesize\": 1.5}]\n}",
       "line 3, column 28: member 'filesize' must be an unsigned integer"},
      {R"({"filesize": 1.0})", "line 1, column 14: member 'filesize' must be an unsigned integer"},
      {R"({"filesize": -1})", "line 1, column 14: member 'filesize' must be an unsigned integer"},
      {R"({"filesize": "12"})", "line 1, column 14: member 'filesize' must be an unsigned integer"},
      {R"({"filesize": 18446744073709551616})",
       "line 1, column 14: member 'filesize' must be an unsigned integer"},
      {R"({"height": 4294967296})",
       "line 1, column 12: member 'height' must be an unsigned 32-bit integer"},
      {R"({"height": 1e3})",
       "line 1, column 12: member 'height' must be an unsigned 32-bit integer"},
      {R"({"title": 12})", "line 1, column 11: member 'title' must be a text"},
      {R"({"title": {"a": 1}})", "line 1, column 11: member 'title' must be a text"},
      {R"({"is_live": "yes"})", "line 1, column 13: member 'is_live' must be true or false"},
      {R"({"duration": "1"})", "line 1, column 14: member 'duration' must be a number"},
      {R"({"formats": {}})", "line 1, column 13: member 'formats' must be a list"},
      {R"({"thumbnail": 1})", "line 1, column 15: member 'thumbnail' must be a text"},
      {R"({"thumbnails": "x"})", "line 1, column 16: member 'thumbnails' must be a list"},
      {R"({"formats": [{}, null]})",
       "line 1, column 18: every element of 'formats' must be an object"},
      {"\n\n   [{\"title\": \"t\"}]", "line 3, column 4: the answer must be a JSON object"},
      {"\"text\"", "line 1, column 1: the answer must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto info = parse_raw_info(c.json);
    // error() may be read only when there is no value, so a parse that succeeds by mistake has to
    // end the test here.
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(info.error(), c.error);
  }
}

TEST(ParseRawInfo, RefusesAnythingButOneJsonObject) {
  const struct {
    std::string json;
    std::string error_start;
  } cases[] = {
      {"", "line 1, column 1: syntax error"},
      {"   \n ", "line 2, column 2: syntax error"},
      {"{} {}", "line 1, column 4: syntax error"},
      {"{\"a\": 1,}", "line 1, column 9: syntax error"},
      {"{\"title\": \"t\",\n \"x\": tru}", "line 2, column 10: syntax error"},
      {"{\"x\": \"\xff\"}", "line 1, column 8: syntax error"},
      {"{\"duration\": 1e400}", "line 1, column 18: number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto info = parse_raw_info(c.json);
    ASSERT_FALSE(info.has_value());
    // Only the start is compared, since the text after it is the JSON parser's own wording.
    EXPECT_TRUE(info.error().starts_with(c.error_start)) << info.error();
  }
  // White space before and after the object is allowed, whereas a second object after it was
  // refused above.
  EXPECT_TRUE(parse_raw_info(" \t\r\n{}\n\n").has_value());
}

TEST(ParseRawInfo, ReadsNestingDeeperThanTheFastReaderTakes) {
  // The brackets are balanced, so the text is valid JSON and its depth is the one unusual thing
  // about it.
  const std::string deep = std::string(3000, '[') + std::string(3000, ']');
  // The deep member is one the parser does not keep, and the title stands after it. Reading has to
  // get past all 3000 levels to reach it.
  const auto info = parse_raw_info(R"({"x": )" + deep + R"(, "title": "deep"})");
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->title, "deep");

  // A listing is read from the fast reader's document only.
  const auto listing =
      parse_description(R"({"_type": "playlist", "entries": [], "x": )" + deep + "}");
  // The same depth in a playlist is an error with a fixed text and no position, unlike the syntax
  // errors above.
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error(), "the listing is nested too deeply to be read");
}

TEST(RawInfoFacts, DrmMarker) {
  // The values are JSON source, so "true" is the boolean and R"("false")" a quoted text. Among
  // these, the boolean true and texts other than "false" mark DRM, even the empty text; numbers,
  // null, lists and objects do not.
  const struct {
    std::string value;
    bool drm;
  } cases[] = {
      {"true", true},        {R"("maybe")", true}, {R"("")", true},
      {R"("false")", false}, {"false", false},     {"null", false},
      {"1", false},          {"[true]", false},    {R"({"a": true})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto info =
        parse_raw_info(R"({"formats": [{"format_id": "1", "has_drm": )" + c.value + "}]}");
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->formats.at(0).drm, c.drm);
  }
}

TEST(RawInfoFacts, FormatListFallsBackToTheTopLevelDescription) {
  // With an empty list the top level stands in as the single format, so the caller still has
  // something to choose from.
  const auto fallback = parse_raw_info(
      R"({"formats": [], "format_id": "hls-720", "ext": "mp4", "vcodec": "avc1", "acodec": "mp4a",
          "height": 720, "filesize": 10, "filesize_approx": 11, "fps": 25, "tbr": 900})");
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  const auto formats = format_list(*fallback);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].format_id, "hls-720");
  EXPECT_EQ(formats[0].ext, "mp4");
  EXPECT_EQ(formats[0].vcodec, "avc1");
  EXPECT_EQ(formats[0].acodec, "mp4a");
  EXPECT_EQ(formats[0].height, 720u);
  EXPECT_EQ(formats[0].filesize, 10u);
  EXPECT_EQ(formats[0].filesize_approx, 11u);
  EXPECT_EQ(formats[0].fps, std::nullopt);
  EXPECT_EQ(formats[0].tbr, std::nullopt);

  // One listed format is enough for the top level to be ignored: the answer is "a" and not "b".
  const auto listed = parse_raw_info(R"({"formats": [{"format_id": "a"}], "format_id": "b"})");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(format_list(*listed).size(), 1u);
  EXPECT_EQ(format_list(*listed)[0].format_id, "a");

  // A null list counts as empty. The top level has an ext but no format_id, and without an id no
  // format is made from it.
  const auto nothing = parse_raw_info(R"({"formats": null, "ext": "mp4"})");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(format_list(*nothing).empty());
}

TEST(RawInfoFacts, Thumbnail) {
  // The direct member wins over the list. Without it the last usable list element is taken, so
  // 2.jpg beats 1.jpg, while 3.jpg sits in a nested list and is passed over. The address of a
  // media format is not used as a thumbnail.
  const struct {
    std::string json;
    std::optional<std::string> thumbnail;
  } cases[] = {
      {R"({"thumbnail": "https://a/t.jpg", "thumbnails": [{"url": "https://a/b.jpg"}]})",
       "https://a/t.jpg"},
      // The best listed one with a text address; elements of any other shape are passed over.
      {R"({"thumbnails": [{"url": "https://a/1.jpg"}, {"url": "https://a/2.jpg", "id": "2"},
                          {"url": 5}, {"url": null}, {"url": {"a": 1}}, {"id": "x"}, "odd",
                          [{"url": "https://a/3.jpg"}]],
           "thumbnail": null})",
       "https://a/2.jpg"},
      {R"({"thumbnails": null, "title": "t"})", std::nullopt},
      {R"({"thumbnails": [], "formats": [{"url": "https://a/f.mp4"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto info = parse_raw_info(c.json);
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(info->thumbnail, c.thumbnail);
  }
}

TEST(RawInfoFacts, SubtitleTracks) {
  // The delimiter "json" is needed because the name "English (CC)" contains a bracket followed by
  // a quote, which would end a plain raw literal early.
  const auto info = parse_raw_info(R"json({
    "automatic_captions": {"en": [{"ext": "json3"}, {"ext": "vtt", "name": "English"}],
                           "fr": [{"ext": "vtt"}]},
    "subtitles": {
      "en": [{"ext": "srt", "name": "English (CC)"}, {"ext": "vtt"}],
      "live_chat": [{"ext": "json"}],
      "-x": [{"ext": "vtt"}], "a,b": [{"ext": "vtt"}], "auto:de": [{"ext": "vtt"}],
      "nl": [], "pt": "vtt", "es": [{"name": "no form"}], "zh-Hans": [{"ext": "vtt"}]
    }})json");
  ASSERT_TRUE(info.has_value()) << info.error();
  std::vector<std::string> tracks;
  // Of the site's own tracks, en and zh-Hans remain. Left out are live_chat, the ids "-x", "a,b"
  // and "auto:de", and the languages with an empty list, a text in place of a list, or no ext. An
  // own "auto:de" would look just like the id of an automatic German track.
  for (const auto& t : info->subtitles) {
    // The id differs from the language for automatic tracks: "auto:en" against "en". A name can
    // come from another form than the chosen one, as en takes "English (CC)" from its srt entry,
    // and a track without a name shows its language.
    tracks.push_back(t.id + " " + t.language + " " + t.name + " " + t.ext);
  }
  // The site's own first, as listed; the form yt-dlp would take is the last one offered.
  EXPECT_EQ(tracks,
            (std::vector<std::string>{"en en English (CC) vtt", "zh-Hans zh-Hans zh-Hans vtt",
                                      "auto:en en English vtt", "auto:fr fr fr vtt"}));
  // The position follows from the order compared above: two tracks of the site's own, then the
  // automatic ones, although the JSON lists the automatic ones first.
  EXPECT_TRUE(info->subtitles[2].automatic);
  EXPECT_FALSE(info->subtitles[0].automatic);
}

TEST(RawInfoFacts, Live) {
  // Either member is enough: live_status "is_live" wins over is_live false. Streams that are
  // upcoming or have just ended count as live as well, but "was_live" does not.
  const struct {
    std::string json;
    bool live;
  } cases[] = {
      {R"({"is_live": true})", true},
      {R"({"live_status": "is_live"})", true},
      {R"({"live_status": "post_live"})", true},
      {R"({"live_status": "is_upcoming"})", true},
      {R"({"is_live": false, "live_status": "is_live"})", true},
      {R"({"is_live": false, "live_status": "was_live"})", false},
      {R"({"live_status": "not_live"})", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto info = parse_raw_info(c.json);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(is_live(*info), c.live);
  }
}

TEST(MapExtractorError, JudgesTheFirstErrorLineOfTheFirstThirty) {
  std::string thirty_then_error;
  for (int i = 1; i <= 30; ++i) thirty_then_error += "[info] step " + std::to_string(i) + "\n";
  thirty_then_error += "ERROR: HTTP Error 404: Not Found\n";
  // Longer than the 300 characters a reason may have, so the expected text is cut.
  const std::string long_reason(400, 'x');

  const struct {
    // The order of the judgments matters in several cases: the DRM text also mentions a login but
    // is reported as DRM, and HTTP 99999 is no accepted status, so the words "network unreachable"
    // decide. "HTTP Error oops" is not followed by a search for the later 500.
    std::string output;
    // The cut counts characters and not bytes: 150 times a, 4 accented letters of two bytes each
    // and 146 times b make 300 characters. Cutting at 300 bytes would keep fewer, and could split
    // a letter in other texts.
    std::string expected;
  } cases[] = {
      {"ERROR: [generic] Unsupported URL: https://example.com/page",
       "unsupported: unsupported source: this website is not supported"},
      {thirty_then_error, "unsupported: unsupported source: [info] step 1"},
      {"WARNING: slow\r\nERROR: HTTP Error 403: Forbidden\r\n",
       "http: the server answered HTTP 403"},
      {"ERROR: HTTP Error 65535", "http: the server answered HTTP 65535"},
      {"ERROR: HTTP Error 99999: network unreachable",
       "network: network error: HTTP Error 99999: network unreachable"},
      {"ERROR: HTTP Error oops, then HTTP Error 500",
       "unsupported: unsupported source: HTTP Error oops, then HTTP Error 500"},
      {"ERROR: [youtube] abc: Sign in to confirm your age",
       "unsupported: unsupported source: this media requires an account or is private"},
      {"ERROR: [youtube] abc: Private video",
       "unsupported: unsupported source: this media requires an account or is private"},
      {"ERROR: [youtube] abc: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser "
       "or --cookies for the authentication.",
       "unsupported: unsupported source: this media requires an account or is private"},
      {"ERROR: [patreon] 1: This video is for members-only",
       "unsupported: unsupported source: this media requires an account or is private"},
      {"ERROR: [site] 2: This video may be inappropriate for some users.",
       "unsupported: unsupported source: this media requires an account or is private"},
      {"ERROR: [vimeo] 3: This video is age-restricted; log in to watch it",
       "unsupported: unsupported source: this media requires an account or is private"},
      {"ERROR: This video is DRM protected; login will not help",
       "unsupported: unsupported source: this media is protected (DRM) and cannot be downloaded"},
      {"ERROR: unable to download webpage: <urlopen error timed out>",
       "network: network error: unable to download webpage: <urlopen error timed out>"},
      {"ERROR: [Errno -3] getaddrinfo failed",
       "network: network error: [Errno -3] getaddrinfo failed"},
      {"ERROR: [Errno 28] No space left on device", "disk_full: the disk is full"},
      {"  ERROR:ERROR: twice  \n", "unsupported: unsupported source: twice"},
      {"ERROR: " + long_reason, "unsupported: unsupported source: " + std::string(300, 'x')},
      {"ERROR: " + std::string(150, 'a') + "\u00e9\u00e9\u00e9\u00e9" + std::string(200, 'b'),
       "unsupported: unsupported source: " + std::string(150, 'a') + "\u00e9\u00e9\u00e9\u00e9" +
           std::string(146, 'b')},
      {"", "unsupported: unsupported source: the extractor failed"},
      {"ERROR:   \n", "unsupported: unsupported source: the extractor failed"},
      {"error: lower case is no error line\nERROR: Private",
       "unsupported: unsupported source: this media requires an account or is private"},
  };
  for (const auto& c : cases) {
    // Some outputs run to hundreds of characters, so the trace shows just the first 80 bytes to
    // tell the cases apart.
    SCOPED_TRACE(c.output.substr(0, 80));
    EXPECT_EQ(describe(map_extractor_error(c.output)), c.expected);
  }
}

TEST(CommonArguments, StartEveryRun) {
  // The comparison fixes the order as well, because other arguments are appended after these and
  // the cache folder must directly follow --cache-dir as its value.
  EXPECT_EQ(common_arguments("/data/components/cache"),
            (std::vector<std::string>{"--ignore-config", "--no-plugin-dirs", "--no-playlist",
                                      "--no-color", "--no-mtime", "--cache-dir",
                                      "/data/components/cache"}));
  // With false, --no-plugin-dirs is missing and the rest stays in place. This form is for a yt-dlp
  // too old to know the option.
  EXPECT_EQ(common_arguments("/c", false),
            (std::vector<std::string>{"--ignore-config", "--no-playlist", "--no-color",
                                      "--no-mtime", "--cache-dir", "/c"}));
}

// A fake yt-dlp in a folder of its own, found through PATH like the system's program.
class ExtractInfoTest : public ::testing::Test {
 protected:
  // Worked out from bin_name_ at each call, so a test that changes the name moves install() and
  // tools() to the new folder together.
  fs::path bin() const { return temp_ / bin_name_; }
  // Lies outside bin(), so it stays the same file when a test changes bin_name_.
  fs::path args_file() const { return temp_ / "args"; }
  fs::path components() const { return temp_ / "components"; }
  ToolLocator tools() const { return ToolLocator(components(), {}, bin().string()); }

  // `body` answers an information run; "--version" is answered with `version`.
  void install(const std::string& body, const std::string& version = "2025.03.26") {
    // The version question is answered and left before the arguments are written, so it cannot
    // replace the record of the information run. The quoted "$@" keeps each argument whole on a
    // line of its own, and the record is made before `body` runs, so it exists even if that fails
    // or hangs.
    lumeroa::testing::write_script(bin() / "yt-dlp", "if [ \"$1\" = --version ]; then echo " +
                                                         version +
                                                         "; exit 0; fi\nprintf '%s\\n' \"$@\" > '" +
                                                         args_file().string() + "'\n" + body);
  }

  // Takes the limits before the stop token, the reverse of extract_info, because more tests set
  // limits. The default token has no stop source behind it and so cannot cancel the run.
  std::expected<RawInfo, DownloadError> run(const std::string& link = "https://example.com/v",
                                            const ExtractLimits& limits = {},
                                            std::stop_token stop = {}) {
    return extract_info(tools(), link, stop, limits);
  }

  TempDir temp_;
  std::string bin_name_ = "bin";
};

TEST_F(ExtractInfoTest, PassesOptionsThenTheLinkAfterDoubleDash) {
  // Contains characters that a shell would act on: &, $( ) and a semicolon. The link has to arrive
  // as one unchanged argument.
  const std::string link = "https://example.com/watch?v=1&x=$(touch injected);-f";
  // The versions lie on both sides of the border: 2025.02.19 knows the option, and the release
  // date one day earlier does not. A fourth part does no harm, and a version that is no date
  // counts as not knowing it.
  for (const auto& [version, knows] : {std::pair{"2025.02.19", true},
                                       {"2025.11.03.1", true},
                                       {"2023.03.04", false},
                                       {"2025.02.18", false},
                                       {"nightly", false}}) {
    SCOPED_TRACE(version);
    // A program of its own for each answer: the answer is remembered per program.
    bin_name_ = std::string("bin-") + version;
    install(R"(echo '{"title": "ok"}')", version);
    const auto info = run(link);
    ASSERT_TRUE(info.has_value()) << describe(info.error());
    EXPECT_EQ(info->title, "ok");

    std::vector<std::string> expected{"--ignore-config"};
    // The option comes second, between --ignore-config and --no-playlist, just as common_arguments
    // places it.
    if (knows) expected.push_back("--no-plugin-dirs");
    // The "--" ends the options, so a link that starts with a dash would still be read as a link.
    expected.insert(expected.end(),
                    {"--no-playlist", "--no-color", "--no-mtime", "--cache-dir",
                     (components() / "cache").string(), "--flat-playlist", "--lazy-playlist",
                     "--playlist-items", "1:10001", "--print", "LMPL %(playlist_index)s",
                     "--dump-single-json", "--no-warnings", "--", link});
    // The script wrote one argument per line, so this compares the number, the order and the text
    // of the arguments at once.
    EXPECT_EQ(lines_of(lumeroa::testing::read_file(args_file())), expected);
    EXPECT_FALSE(fs::exists(temp_ / "injected"));
  }
}

TEST_F(ExtractInfoTest, AsksTheVersionOncePerProgram) {
  const fs::path asked = temp_ / "asked";
  const fs::path program = bin() / "yt-dlp";
  // Written without install(), because here the version runs themselves are counted: each one adds
  // a line "x" to the file.
  lumeroa::testing::write_script(program, "if [ \"$1\" = --version ]; then echo x >> '" +
                                              asked.string() + "'; echo 2025.03.26; fi");
  EXPECT_TRUE(ytdlp_knows_plugin_dirs(program));
  EXPECT_TRUE(ytdlp_knows_plugin_dirs(program));
  // Two questions but one line: the second answer came from memory, without starting the program.
  EXPECT_EQ(lumeroa::testing::read_file(asked), "x\n");

  // Replaced by another release: a new modification time, asked again.
  lumeroa::testing::write_script(program, "if [ \"$1\" = --version ]; then echo x >> '" +
                                              asked.string() + "'; echo 2024.12.23; fi");
  // Two writes in quick succession may get the same modification time. Moving it on by two seconds
  // makes the change certain to be seen.
  fs::last_write_time(program, fs::last_write_time(program) + 2s);
  EXPECT_FALSE(ytdlp_knows_plugin_dirs(program));
  // The script appends, so two lines mean one version run for each release of the program.
  EXPECT_EQ(lumeroa::testing::read_file(asked), "x\nx\n");
}

TEST_F(ExtractInfoTest, MapsTheExitAndTheOutput) {
  std::string thirty_warnings;
  for (int i = 0; i < 30; ++i) thirty_warnings += "echo 'WARNING: retrying' >&2\n";
  // A failed run is judged by its error output, even after a signal or when a valid answer was
  // printed too. A run that ends with 0 is judged by its answer, and an empty one is reported as
  // unreadable output.
  const struct {
    std::string what;
    std::string body;
    // In printf, \351 is the single byte E9, which is not valid UTF-8 before a blank, so the
    // message carries U+FFFD in its place and stays valid text.
    std::string expected;
  } cases[] = {
      {"error on line 1", "echo 'ERROR: [generic] Unsupported URL: x' >&2; exit 1",
       "unsupported: unsupported source: this website is not supported"},
      {"error on line 31", thirty_warnings + "echo 'ERROR: HTTP Error 403: Forbidden' >&2; exit 2",
       "unsupported: unsupported source: WARNING: retrying"},
      {"killed by a signal", "echo 'ERROR: HTTP Error 429' >&2; kill -9 $$",
       "http: the server answered HTTP 429"},
      {"failure without words", "exit 1", "unsupported: unsupported source: the extractor failed"},
      {"an answer, yet a failure", "echo '{}'; echo 'ERROR: connection reset' >&2; exit 1",
       "network: network error: connection reset"},
      {"invalid UTF-8 in the error", "printf 'ERROR: caf\\351 broke\\n' >&2; exit 1",
       "unsupported: unsupported source: caf\uFFFD broke"},
      {"no answer", "exit 0",
       "unsupported: unsupported source: unreadable extractor output: line 1, column 1: syntax "
       "error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"a list", R"(echo '[{"title": "t"}]')",
       "unsupported: unsupported source: unreadable extractor output: line 1, column 1: the "
       "answer must be a JSON object"},
      {"a fractional size", "printf '{\\n  \"formats\": [\\n    {\"filesize\": 10.5}]}'",
       "unsupported: unsupported source: unreadable extractor output: line 3, column 18: "
       "member 'filesize' must be an unsigned integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the same script for each case. Its version reply does not change, so an answer
    // remembered from an earlier case still holds.
    install(c.body);
    const auto info = run();
    ASSERT_FALSE(info.has_value());
    EXPECT_EQ(describe(info.error()), c.expected);
  }
}

TEST_F(ExtractInfoTest, RefusesAnAnswerOverTheLimit) {
  // The object {"title": "t"} is 14 bytes long. With 986 blanks it comes to exactly 1000 and is
  // accepted; with 987 it is 1001 and refused.
  const ExtractLimits limits{.output_cap = 1000};
  // Exactly at the limit: an object padded with white space.
  install(R"(printf '{"title": "t"}'; printf '%986s' '')");
  const auto at_limit = run("https://example.com/v", limits);
  ASSERT_TRUE(at_limit.has_value()) << describe(at_limit.error());
  EXPECT_EQ(at_limit->title, "t");

  install(R"(printf '{"title": "t"}'; printf '%987s' '')");
  // The object itself was complete within the limit and just a blank is too much, yet the whole
  // answer is refused and not cut to size.
  const auto over = run("https://example.com/v", limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(describe(over.error()), "unsupported: unsupported source: extractor output too large");

  // Far beyond the limit the output is read and dropped, not kept; the exit code still rules.
  install("head -c 5000000 /dev/zero; echo 'ERROR: Private video' >&2; exit 1");
  // The script reaches its error line only after head has written all five million bytes, which
  // works only while somebody keeps reading the pipe. The failure is then reported from the error
  // text and not as too large an answer.
  const auto failed = run("https://example.com/v", limits);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(describe(failed.error()),
            "unsupported: unsupported source: this media requires an account or is private");
}

// yt-dlp announces each listed entry on a line of its own before the answer, and a single
// item with "NA". The lines are cut off the answer; entries are counted as they come, and a run
// that lists gets the longer time limit.
TEST_F(ExtractInfoTest, ListingsAreFollowedWhileTheyRun) {
  // The short limit tells the two kinds of run apart: a run with a pause of over a second must
  // fail as a single item and succeed as a listing.
  const ExtractLimits limits{.time_limit = 800ms, .playlist_entries = 2};
  // Three entries against a limit of two, so one is left over and the playlist has to say that
  // there are more.
  const std::string listing =
      R"({"_type": "playlist", "title": "L", "entries": [{"_type": "url", "url": "https://e/1"},)"
      R"( {"_type": "url", "url": "https://e/2"}, {"_type": "url", "url": "https://e/3"}]})";
  const struct {
    std::string what;
    std::string body;
    std::string outcome;  // the title read, or the error
    // For the listing: 1 when the first marker comes, 1 again during the pause of 1.2 seconds, and
    // a single 3 for the two markers printed together. An empty list also means that no playlist
    // is expected.
    std::vector<std::size_t> reports;
  } cases[] = {
      {"a single item", "echo 'LMPL NA'; echo '{\"title\": \"one\"}'", "one", {}},
      {"a single item takes the single limit",
       "echo 'LMPL NA'; sleep 2; echo '{}'",
       "network: network error: the source took too long to answer",
       {}},
      // ... and while it stands still its count is told again every second.
      {"a listing takes the longer one",
       "echo 'LMPL 1'; sleep 1.2; printf 'LMPL 2\\nLMPL 3\\n'; echo '" + listing + "'",
       "L",
       {1, 1, 3}},
      {"a marker line cut short is the answer's start",
       "printf 'LMP\\n{\"title\": \"t\"}'",
       "unsupported: unsupported source: unreadable extractor output: line 1, column 1: syntax "
       "error while parsing value - invalid literal; last read: 'L'",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install(c.body);
    std::vector<std::size_t> reports;
    const auto described = describe_link(tools(), "https://example.com/v", {}, limits,
                                         [&](std::size_t entries) { reports.push_back(entries); });
    // Failed runs end here with their error compared. Their reports are not looked at.
    if (!described) {
      EXPECT_EQ(describe(described.error()), c.outcome);
      continue;
    }
    EXPECT_EQ(described->info.title, c.outcome);
    EXPECT_EQ(reports, c.reports);
    // Whether a playlist comes back follows from the markers: "LMPL NA" announces a single item
    // and leaves it empty.
    EXPECT_EQ(described->playlist.has_value(), !c.reports.empty());
    if (described->playlist) {
      ASSERT_EQ(described->playlist->entries.size(), 2u);
      EXPECT_EQ(described->playlist->entries[1].url, "https://e/2");
      // The script listed a third entry, but the limit kept two, so the caller must learn that the
      // list was cut.
      EXPECT_TRUE(described->playlist->more);
    }
  }
  EXPECT_EQ(listing_time_limit({}), std::chrono::minutes(10));
  // The time for a listing grows with the limit for a single item: 5 seconds become 50.
  EXPECT_EQ(listing_time_limit({.time_limit = 5s}), 50s);
}

TEST_F(ExtractInfoTest, KillsARunThatHangsWithWhatItStarted) {
  const fs::path pid_file = temp_ / "helper.pid";
  // The script starts a helper in the background, notes its process id from $! and then hangs
  // itself. Killing just the script would leave the helper asleep for ten minutes.
  install("sleep 600 &\necho $! > '" + pid_file.string() + "'\nsleep 600");
  const auto info = run("https://example.com/v", ExtractLimits{.time_limit = 700ms});
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(describe(info.error()), "network: network error: the source took too long to answer");
  // The file outlives the killed script, so the helper can still be found after the run is over.
  const pid_t helper = lumeroa::testing::pid_written_to(pid_file);
  ASSERT_GT(helper, 0);
  // A killed process may take a moment to disappear, so its end is waited for and not tested just
  // once.
  EXPECT_TRUE(lumeroa::testing::wait_for([&] { return lumeroa::testing::process_gone(helper); }));
}

TEST_F(ExtractInfoTest, AStopKillsTheRun) {
  const fs::path pid_file = temp_ / "helper.pid";
  // The script waits for its helper and would stay for ten minutes, far longer than the test
  // should take, so it is the stop that ends the run.
  install("sleep 600 &\necho $! > '" + pid_file.string() + "'\nwait");
  std::stop_source stop;
  // run() blocks this thread, so the stop has to come from another one. It first asks for the
  // helper's process id, so that the stop meets a run that has already started its helper. The
  // thread is declared after `stop` and is therefore joined before `stop` is destroyed.
  std::jthread stopper([&] {
    lumeroa::testing::pid_written_to(pid_file);
    stop.request_stop();
  });
  const auto info = run("https://example.com/v", {}, stop.get_token());
  ASSERT_FALSE(info.has_value());
  // A stop has an error kind of its own, so that a caller can tell it from the network error of a
  // run that took too long.
  EXPECT_TRUE(info.error().is<DownloadError::Canceled>()) << describe(info.error());
  const pid_t helper = lumeroa::testing::pid_written_to(pid_file);
  EXPECT_TRUE(lumeroa::testing::wait_for([&] { return lumeroa::testing::process_gone(helper); }));
}

TEST_F(ExtractInfoTest, WithoutAProgramToRun) {
  // No install() came before, so there is no yt-dlp in bin() to be found.
  const auto missing = run();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(describe(missing.error()),
            "unsupported: unsupported source: the media extractor (yt-dlp) is not installed");

  // Present, but it cannot be started: the system's reason, as for any file error.
  lumeroa::testing::write_file(bin() / "yt-dlp", "#!/nonexistent/interpreter\n");
  // The file must be executable to be taken for a program. The failure then comes from starting it
  // and not from looking for it.
  fs::permissions(bin() / "yt-dlp", fs::perms::owner_all);
  const auto broken = run();
  ASSERT_FALSE(broken.has_value());
  // The script exists; what the system cannot find is the interpreter named in its first line, and
  // it reports that with the same words as for a missing file. The result is an io error and not
  // the message that yt-dlp is not installed.
  EXPECT_EQ(describe(broken.error()), "io: file system error: No such file or directory");
}

}  // namespace
}  // namespace lumeroa::extractor
