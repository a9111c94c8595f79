// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/analysis.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "extractor/format_spec.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using downloads::DownloadError;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::TestResponse;
using lumeroa::testing::write_file;

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(AnalysisText, SizesDurationsDatesAndCleaning) {
  // The unit is chosen before rounding: 1048575 bytes are still below 1 MB, and 1023.999 KB rounds
  // to "1024 KB". KB and MB are shown as whole numbers, so 1.5 MB becomes "2 MB"; from 1 GB on
  // there are two decimals.
  const std::vector<std::pair<std::uint64_t, std::string>> sizes = {{0, "0 B"},
                                                                    {1023, "1023 B"},
                                                                    {1024, "1 KB"},
                                                                    {12345, "12 KB"},
                                                                    {1048575, "1024 KB"},
                                                                    {1048576, "1 MB"},
                                                                    {1572864, "2 MB"},
                                                                    {1073741823, "1024 MB"},
                                                                    {1073741824, "1.00 GB"},
                                                                    {5368709120, "5.00 GB"},
                                                                    {1610612736, "1.50 GB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(human_size(bytes), text) << bytes;

  // Seconds are rounded before they are split into fields, so 59.5 becomes 60 and carries over to
  // "1:00", while 3599.4 stays at "59:59". A negative length counts as zero, and hours run on past
  // 24 rather than turning into days.
  const std::vector<std::pair<double, std::string>> durations = {
      {0, "0:00"},         {59.4, "0:59"},         {59.5, "1:00"},    {61, "1:01"},
      {3599.4, "59:59"},   {3600, "1:00:00"},      {3661, "1:01:01"}, {-5, "0:00"},
      {36000, "10:00:00"}, {360000.2, "100:00:00"}};
  for (const auto& [seconds, text] : durations)
    EXPECT_EQ(format_duration(seconds), text) << seconds;

  EXPECT_EQ(format_release_date("20240230"), "30 Feb 2024");  // the day is not checked
  EXPECT_EQ(format_release_date("20241201"), "1 Dec 2024");
  EXPECT_EQ(format_release_date("20240100"), "0 Jan 2024");
  // A date must be exactly eight digits with a month from 01 to 12. "2024-1-1" has the right
  // length but not the digits; 13 and 00 fail on the month.
  for (const std::string_view bad :
       {"2024123", "202401011", "20241301", "20240001", "2024-1-1", "abcd0101", ""}) {
    EXPECT_EQ(format_release_date(bad), std::nullopt) << bad;
  }

  // Control characters, here the tab and 0x7f, turn into spaces instead of vanishing, and then
  // both ends are trimmed.
  EXPECT_EQ(clean_text("  A\ttitle\x7f!\n "), "A title !");
  EXPECT_EQ(clean_text("\xc2\x85 \x01 "), std::nullopt);  // only controls and spaces
  EXPECT_EQ(clean_text(""), std::nullopt);
  // The limit is 300 characters: 299 letters and one two-byte character make 301 bytes, yet that
  // last character is kept whole and only "tail" is cut.
  const std::string long_title = std::string(299, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(clean_text(long_title), std::string(299, 'a') + "\xc3\xa9");  // characters, not bytes
}

// Network details such as "timed out" are replaced by advice, an HTTP error keeps its status
// number, and an unsupported site keeps its own text. Errors without a special wording, like a
// full disk, fall back to their own message.
TEST(AnalysisText, NoMediaReasons) {
  EXPECT_EQ(no_media_reason(DownloadError::Network{"timed out"}),
            "the website could not be reached \u2014 check the link and your connection");
  EXPECT_EQ(no_media_reason(DownloadError::Http{403}),
            "the website refused the request (HTTP 403)");
  EXPECT_EQ(no_media_reason(DownloadError::Unsupported{"this website is not supported"}),
            "this website is not supported");
  EXPECT_EQ(no_media_reason(DownloadError::DiskFull{}),
            DownloadError(DownloadError::DiskFull{}).message());
}

// A loopback site whose answers the test sets per path, and the tools the analysis may find.
class AnalysisTest : public ::testing::Test {
 protected:
  // The tools folder exists but is empty, so a test starts without extractor or FFmpeg until it
  // writes them with the helpers below.
  void SetUp() override {
    client_ = *downloads::HttpClient::create({.read_timeout = std::chrono::seconds(10)});
    fs::create_directories(bin_);
  }

  // The key is compared with the whole request target, so a query string belongs to it. The lock
  // is the one the server's handler takes while it reads the table.
  void serve(const std::string& path, TestResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }

  // Makes `name` an executable in the tools folder that runs `script` under sh.
  void tool(const std::string& name, const std::string& script) {
    // Writing again under the same name replaces the tool, which lets one test go through several
    // answers. The execute bit has to be set separately, or the script could not be started.
    write_file(bin_ / name, "#!/bin/sh\n" + script);
    ::chmod((bin_ / name).c_str(), 0755);
  }
  // A yt-dlp that describes every page with `json` (or fails as the script says), after the
  // lines it prints for what it lists (`announced`; "LMPL NA" for a single item).
  void fake_extractor(const std::string& json, const std::string& announced = "LMPL NA\n") {
    // The answer goes through a file that the script prints with cat, so quotes inside the JSON
    // need no shell escaping. The version question is answered first and leaves the script,
    // because it must not print the listing.
    write_file(temp_ / "answer.json", announced + json);
    tool("yt-dlp", "[ \"$1\" = --version ] && { echo 2023.03.04; exit 0; }\ncat '" +
                       (temp_ / "answer.json").string() + "'\n");
  }
  // Neither script does any work: the tests that use them look only at which options are offered,
  // and convert nothing.
  void fake_ffmpeg() {
    tool("ffmpeg", "exit 0\n");
    tool("ffprobe", "exit 0\n");
  }

  // Builds a new locator for each call, so a tool written between two calls in the same test is
  // seen by the second one. If the analysis gives an error instead of an answer, that is recorded
  // as a failure and null JSON is returned; an ASSERT cannot be used here, as it needs a function
  // returning void.
  core::Json analyze(const std::string& path, const ExtractLimits& limits = {},
                     const ListingProgress& progress = {}) {
    ToolLocator tools(temp_ / "components", {}, bin_.string());
    auto answer = analyze_link(*client_, tools, server_.url(path), {}, limits, progress);
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : core::Json();
  }

  TempDir temp_;
  // Initialised from temp_, so it must stay below it.
  fs::path bin_ = temp_ / "bin";
  std::unique_ptr<downloads::HttpClient> client_;
  // Guards routes_, which the test fills while the server's handler reads it.
  std::mutex mutex_;
  std::map<std::string, TestResponse> routes_;
  // Declared last on purpose: the handler uses the mutex and the table, so both must exist before
  // the server does and must still exist while it is being destroyed.
  TestHttpServer server_{[this](const TestRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = routes_.find(request.target);
    // A path the test has not set is answered with 404.
    if (found == routes_.end()) return TestResponse{.status = 404};
    return found->second;
  }};
};

TEST_F(AnalysisTest, InvalidLinksAreTheOnlyCommandErrors) {
  ToolLocator tools(temp_ / "components", {}, bin_.string());
  // A link with a scheme that cannot be used is an error of the call itself. Refusals by a site or
  // by the extractor come back as an answer with a status and a reason instead, as the other tests
  // expect.
  auto answer = analyze_link(*client_, tools, "ftp://example.com/a.mp4");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), links::LinkError::UnsupportedScheme);
}

TEST_F(AnalysisTest, ClassifiesDirectFilesFromOneByte) {
  struct Case {
    std::string path;
    int status;
    // A missing Content-Type and an empty one are different cases: without the header song.mp3 is
    // judged by its extension, while with an empty value it goes to the extractor.
    Headers headers;
    // Expected for a direct file; an empty extension means "goes to the extractor".
    std::string extension;
    std::string list;  // "video" or "audio"
    // Taken from the file name without its extension, and a name in Content-Disposition wins over
    // the path. Percent escapes are decoded, but a broken one like "%2" stays as written; a path
    // ending in a slash has no name, so the host stands in.
    std::string title;
    // The content type in lower case, so "Video/MP4" becomes "video/mp4"; "Unknown type" when the
    // header is missing.
    std::string detail;
    // JSON rather than a number, so that null can say the size is unknown.
    core::Json size_bytes;
    // True for a 206 answer, even when its total is "*", and for a 200 that offers byte ranges in
    // Accept-Ranges, whatever the case or the spaces around the word.
    bool resumable;
  };
  // A generic octet-stream type is decided by the extension: movie.MP4 is media, archive.zip is
  // not. A video or audio type is enough without an extension: audio/mpeg gives mp3, and an
  // unknown video type falls back to mp4. For size, the Content-Length of a 200 is the whole file,
  // but in the 206 case it is only the one byte sent, so 12345 has to come from Content-Range. An
  // error status is no direct file, whatever type it claims.
  const std::vector<Case> cases = {
      {"/page",
       200,
       {{"Content-Type", "text/html; charset=utf-8"}},
       "",
       "",
       "",
       "",
       nullptr,
       false},
      {"/movie.MP4",
       200,
       {{"Content-Type", "application/octet-stream"}, {"Content-Length", "1"}},
       "mp4",
       "video",
       "movie",
       "application/octet-stream",
       1,
       false},
      {"/archive.zip",
       200,
       {{"Content-Type", "application/octet-stream"}},
       "",
       "",
       "",
       "",
       nullptr,
       false},
      {"/dl",
       200,
       {{"Content-Type", "binary/octet-stream"},
        {"Content-Disposition", "attachment; filename=\"Holiday Clip.webm\""}},
       "webm",
       "video",
       "Holiday Clip",
       "binary/octet-stream",
       nullptr,
       false},
      {"/music/song.mp3", 200, {}, "mp3", "audio", "song", "Unknown type", nullptr, false},
      {"/music/song.mp3?empty", 200, {{"Content-Type", ""}}, "", "", "", "", nullptr, false},
      {"/range.mp4",
       206,
       {{"Content-Type", "Video/MP4"},
        {"Content-Range", "bytes 0-0/12345"},
        {"Content-Length", "1"}},
       "mp4",
       "video",
       "range",
       "video/mp4",
       12345,
       true},
      {"/star.mp4",
       206,
       {{"Content-Type", "video/mp4"}, {"Content-Range", "bytes 0-0/*"}},
       "mp4",
       "video",
       "star",
       "video/mp4",
       nullptr,
       true},
      {"/plain.mp4",
       200,
       {{"Content-Type", "video/mp4"}, {"Accept-Ranges", " BYTES "}},
       "mp4",
       "video",
       "plain",
       "video/mp4",
       nullptr,
       true},
      {"/track",
       200,
       {{"Content-Type", "audio/mpeg"}},
       "mp3",
       "audio",
       "track",
       "audio/mpeg",
       nullptr,
       false},
      {"/clip",
       200,
       {{"Content-Type", "video/x-unknown"}},
       "mp4",
       "video",
       "clip",
       "video/x-unknown",
       nullptr,
       false},
      {"/folder/",
       200,
       {{"Content-Type", "video/mp4"}},
       "mp4",
       "video",
       "127.0.0.1",
       "video/mp4",
       nullptr,
       false},
      {"/caf%C3%A9%2.ogg", 200, {}, "ogg", "audio", "caf\u00e9%2", "Unknown type", nullptr, false},
      {"/.mp4", 200, {}, "", "", "", "", nullptr, false},  // only a leading dot: no extension
      {"/missing.mp4", 404, {{"Content-Type", "video/mp4"}}, "", "", "", "", nullptr, false},
  };
  for (const Case& c : cases) {
    const std::string target = c.path;
    // One byte of body is enough, since the type, name and size all come from the status, the
    // headers and the link.
    serve(target, TestResponse{.status = c.status, .headers = c.headers, .body = "x"});
    const core::Json answer = analyze(target);
    SCOPED_TRACE(c.path);
    if (c.extension.empty()) {
      // Not a media file, and no extractor on this machine.
      ASSERT_EQ(answer["status"], "needs_components");
      // The fixture's tools folder is empty in this test, so both tools are reported, the
      // extractor first.
      ASSERT_EQ(answer["components"].size(), 2u);
      EXPECT_EQ(answer["components"][0]["id"], "yt_dlp");
      EXPECT_EQ(answer["components"][0]["installed"], false);
      EXPECT_EQ(answer["components"][1]["id"], "ffmpeg");
      continue;
    }
    ASSERT_EQ(answer["status"], "ready");
    const core::Json& info = answer["info"];
    EXPECT_EQ(info["engine"], "http");
    EXPECT_EQ(info["url"], server_.url(target));
    EXPECT_EQ(info["host"], "127.0.0.1");
    EXPECT_EQ(info["title"], c.title);
    EXPECT_EQ(info["publisher"], "127.0.0.1");
    // at() throws when the key is missing, so this asks for a key that is present and null, not
    // merely absent.
    EXPECT_EQ(info.at("thumbnailUrl"), nullptr);
    EXPECT_EQ(info["subtitle"], c.resumable ? "Direct file \u00b7 can resume if interrupted"
                                            : "Direct file \u00b7 cannot resume if interrupted");
    // Without FFmpeg a direct file has exactly one option, in the list of its own kind; the other
    // list must stay empty.
    const std::string other = c.list == "video" ? "audio" : "video";
    ASSERT_EQ(info["formats"][c.list].size(), 1u);
    EXPECT_TRUE(info["formats"][other].empty());
    EXPECT_TRUE(info["formats"]["subtitles"].empty());
    const core::Json& option = info["formats"][c.list][0];
    EXPECT_EQ(option["id"], "original");
    std::string upper = c.extension;
    // The cast is needed because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(option["quality"], upper + " \u00b7 original file");
    EXPECT_EQ(option["detail"], c.detail);
    EXPECT_EQ(option["extension"], c.extension);
    EXPECT_EQ(option["sizeBytes"], c.size_bytes);
    // The text follows from the number: 12345 gives "12 KB", and an unknown size gives a dash.
    EXPECT_EQ(option["size"],
              c.size_bytes.is_null() ? "\u2014" : human_size(c.size_bytes.get<std::uint64_t>()));
    EXPECT_EQ(option["tag"], nullptr);
  }
  // The probe asks for one byte only.
  for (const TestRequest& request : server_.requests()) {
    EXPECT_EQ(request.header("Range"), "bytes=0-0") << request.target;
  }
}

TEST_F(AnalysisTest, DirectFilesOfferTheirSoundWhenFfmpegIsThere) {
  fake_ffmpeg();
  serve("/clip.mp4", TestResponse{.headers = {{"Content-Type", "video/mp4"}}, .body = "x"});
  serve("/song.m4a", TestResponse{.headers = {{"Content-Type", "audio/mp4"}}, .body = "x"});
  // Flattens each option to "id quality extension tag", with "-" for no tag, so that a whole list,
  // its order included, is compared at once. In "original MP4 · original file mp4 -" the id is
  // "original", the quality "MP4 · original file" and the extension "mp4".
  const auto options = [](const core::Json& list) {
    std::vector<std::string> described;
    for (const auto& option : list) {
      described.push_back(option["id"].get<std::string>() + " " +
                          option["quality"].get<std::string>() + " " +
                          option["extension"].get<std::string>() + " " +
                          (option["tag"].is_null() ? "-" : option["tag"].get<std::string>()));
    }
    return described;
  };
  core::Json video = analyze("/clip.mp4");
  ASSERT_EQ(video["status"], "ready") << video.dump();
  // FFmpeg adds nothing here: the video is still offered only as it is.
  EXPECT_EQ(options(video["info"]["formats"]["video"]),
            (std::vector<std::string>{"original MP4 · original file mp4 -"}));
  // The conversions are put in the audio list although the link is a video file. Their ids are
  // small JSON objects, not plain words like "original", and just one of them carries the tag.
  EXPECT_EQ(options(video["info"]["formats"]["audio"]),
            (std::vector<std::string>{
                R"({"x":"mp3"} MP3 · high quality mp3 Recommended)",
                R"({"x":"mp3","q":"320"} MP3 · 320 kbps mp3 -)",
                R"({"x":"m4a"} M4A · AAC m4a -)",
                R"({"x":"opus"} Opus opus -)",
                R"({"x":"best"} Original audio track m4a -)",
            }));
  // An audio file as it is comes first and stays the choice; it is not converted into itself.
  core::Json song = analyze("/song.m4a");
  // Compared with the video's list, both the M4A conversion and the original track are gone, as
  // the file itself already is that. The MP3 choice also loses its "Recommended" tag.
  EXPECT_EQ(options(song["info"]["formats"]["audio"]),
            (std::vector<std::string>{
                "original M4A · original file m4a -",
                R"({"x":"mp3"} MP3 · high quality mp3 -)",
                R"({"x":"mp3","q":"320"} MP3 · 320 kbps mp3 -)",
                R"({"x":"opus"} Opus opus -)",
            }));
}

TEST_F(AnalysisTest, ExtractorAnswersBecomeOptionsOrReasons) {
  serve("/watch", TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html>"});
  // Several fields are awkward on purpose: the title has a control character and outer spaces, the
  // uploader is blank so the channel must stand in, and the two dates disagree.
  fake_extractor(R"({
    "title": "  A \u0007talk ", "uploader": " ", "channel": "The Channel",
    "extractor_key": "Example", "duration": 59.5, "release_date": "20240230",
    "upload_date": "20200101", "license": "CC BY", "thumbnail": "HTTPS://Img.Example/t.jpg",
    "formats": [
      {"format_id": "18", "ext": "mp4", "vcodec": "avc1.42001E", "acodec": "mp4a.40.2",
       "height": 360, "filesize": 2048},
      {"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a.40.2", "abr": 129.4}
    ]})");
  core::Json answer = analyze("/watch");
  ASSERT_EQ(answer["status"], "ready") << answer.dump();
  core::Json info = answer["info"];
  EXPECT_EQ(info["engine"], "ytdlp");
  // The control character turned into a space beside the one already there; runs of spaces inside
  // a title are not collapsed.
  EXPECT_EQ(info["title"], "A  talk");
  EXPECT_EQ(info["publisher"], "The Channel");
  // The site by its address, never the extractor's class name ("Example").
  EXPECT_EQ(info["site"], "127.0.0.1");
  EXPECT_EQ(info["subtitle"], "127.0.0.1 \u00b7 1 video, 1 audio formats offered");
  // 59.5 seconds round up to a full minute.
  EXPECT_EQ(info["duration"], "1:00");
  // The release date wins over the upload date, which would have given 1 Jan 2020.
  EXPECT_EQ(info["released"], "30 Feb 2024");
  EXPECT_EQ(info["license"], "CC BY");
  EXPECT_EQ(info["thumbnailUrl"], "https://img.example/t.jpg");  // normalised
  EXPECT_EQ(info["thumbnail"], nullptr);                         // the command fetches it
  // Expected because no FFmpeg has been written to the tools folder yet; the second half of the
  // test expects null here.
  EXPECT_EQ(info["notice"],
            "Install FFmpeg to get more qualities (merged video + audio) and MP3 conversion.");
  const core::Json& video = info["formats"]["video"][0];
  // The extractor's format id is wrapped in a JSON object, the form in which the screens hand a
  // choice back.
  EXPECT_EQ(video["id"], R"({"s":"18"})");
  EXPECT_EQ(video["quality"], "360p");
  EXPECT_EQ(video["size"], "2 KB");
  EXPECT_EQ(video["sizeBytes"], 2048);
  EXPECT_EQ(video["tag"], "Best quality");
  const core::Json& audio = info["formats"]["audio"][0];
  // The bit rate of 129.4 is rounded to a whole number.
  EXPECT_EQ(audio["quality"], "M4A \u00b7 129 kbps");
  EXPECT_EQ(audio["size"], "\u2014");
  // This format came without a file size, so the number is null and the text above is a dash.
  EXPECT_EQ(audio["sizeBytes"], nullptr);
  EXPECT_EQ(audio["tag"], "Recommended");

  // With FFmpeg: no notice, and the MP3 choice comes first. Without a title, uploader or
  // dates, the host and nulls stand in.
  fake_ffmpeg();
  // The upload date has only seven digits, so it is dropped, not guessed at, and the release field
  // below ends up null.
  fake_extractor(R"({"duration": 3600, "upload_date": "2024011", "thumbnail": "file:///etc/x.png",
    "formats": [{"format_id": "140", "ext": "m4a", "vcodec": "none", "acodec": "mp4a.40.2"}]})");
  answer = analyze("/watch");
  ASSERT_EQ(answer["status"], "ready") << answer.dump();
  info = answer["info"];
  EXPECT_EQ(info["title"], "127.0.0.1");
  EXPECT_EQ(info["publisher"], "127.0.0.1");
  // MP3 twice, M4A, Opus and the original M4A track.
  EXPECT_EQ(info["subtitle"], "127.0.0.1 \u00b7 0 video, 5 audio formats offered");
  EXPECT_EQ(info["duration"], "1:00:00");
  EXPECT_EQ(info["released"], nullptr);
  EXPECT_EQ(info["license"], nullptr);
  EXPECT_EQ(info["notice"], nullptr);
  EXPECT_EQ(info["thumbnailUrl"], nullptr);  // never anything but http or https
  // The id names both a source and a conversion. The source is the selector "ba", not the listed
  // format 140.
  EXPECT_EQ(info["formats"]["audio"][0]["id"], R"({"s":"ba","x":"mp3"})");

  // A null entry does not count, so that playlist is empty. An upcoming stream is refused like a
  // running one. Protection is the reason when each format is marked, and "maybe" counts as
  // marked. A format without an id cannot be chosen, so nothing is left to offer; an id of the
  // wrong type makes the whole answer unreadable.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"_type": "playlist", "entries": [null]})", "this playlist has no entries"},
      {R"({"is_live": true, "formats": [{"format_id": "1", "ext": "mp4"}]})",
       "live streams are not supported"},
      {R"({"live_status": "is_upcoming"})", "live streams are not supported"},
      {R"({"formats": [{"format_id": "1", "ext": "mp4", "has_drm": true},
                       {"format_id": "2", "ext": "m4a", "vcodec": "none", "acodec": "aac",
                        "has_drm": "maybe"}]})",
       "this media is protected (DRM) and cannot be downloaded"},
      {R"({"formats": [{"ext": "mp4"}]})", "no downloadable format was found"},
      {R"({"formats": [{"format_id": 7}]})", ""},  // unreadable: checked by its prefix
  };
  for (const auto& [json, reason] : refusals) {
    fake_extractor(json);
    answer = analyze("/watch");
    ASSERT_EQ(answer["status"], "no_media") << json;
    // Only the beginning is fixed by the test; what follows it describes the parsing problem in
    // detail.
    if (reason.empty()) {
      EXPECT_TRUE(answer["reason"].get<std::string>().starts_with("unreadable extractor output: "))
          << answer.dump();
    } else {
      EXPECT_EQ(answer["reason"], reason) << json;
    }
  }
}

TEST_F(AnalysisTest, ExtractorFailuresAreReasons) {
  serve("/watch", TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html>"});
  // Sites change and the extractor follows them: for its own failures the answer says that a
  // newer one may help, never for the network, a sign-in or protected media.
  const struct {
    // What the fake extractor prints to its error output before it exits with 1.
    std::string error;
    std::string reason;
    bool update_may_help;
    // Finer than the reason in one place and coarser in another: a timeout and a refused
    // connection share their text but not their code, while 404 and 410 share the code but not the
    // text. A 403 has the same code as a request to sign in.
    std::string code;  // stable, for the screens
  } cases[] = {
      {"ERROR: [generic] Unsupported URL: http://x", "this website is not supported", true,
       "unsupported"},
      {"ERROR: [site] abc: Unable to extract player response; please report this issue",
       "[site] abc: Unable to extract player response; please report this issue", true, "other"},
      {"ERROR: unable to download webpage: HTTP Error 404: Not Found",
       "the website refused the request (HTTP 404)", false, "not_found"},
      {"ERROR: unable to download webpage: HTTP Error 410: Gone",
       "the website refused the request (HTTP 410)", false, "not_found"},
      {"ERROR: unable to download webpage: HTTP Error 503: Service Unavailable",
       "the website refused the request (HTTP 503)", false, "server_error"},
      {"ERROR: unable to download webpage: HTTP Error 403: Forbidden",
       "the website refused the request (HTTP 403)", false, "sign_in"},
      {"ERROR: unable to download webpage: <urlopen error timed out>",
       "the website could not be reached \u2014 check the link and your connection", false,
       "timed_out"},
      {"ERROR: unable to download webpage: <urlopen error [Errno 111] Connection refused>",
       "the website could not be reached \u2014 check the link and your connection", false,
       "unreachable"},
      {"ERROR: [site] abc: Sign in to confirm you're not a bot",
       "this media requires an account or is private", false, "sign_in"},
      {"ERROR: [site] abc: This video is DRM protected",
       "this media is protected (DRM) and cannot be downloaded", false, "drm"},
  };
  for (const auto& c : cases) {
    // The message stands in double quotes inside the script, so the apostrophe in "you're" is
    // harmless, but a new case must not contain a double quote, a dollar sign or a backtick.
    tool("yt-dlp", "[ \"$1\" = --version ] && { echo 2023.03.04; exit 0; }\necho \"" + c.error +
                       "\" >&2\nexit 1\n");
    const core::Json answer = analyze("/watch");
    ASSERT_EQ(answer["status"], "no_media");
    // The leading "ERROR: " is removed in each case. A message that is not recognised is otherwise
    // passed on as it is, with the site's tag in front.
    EXPECT_EQ(answer["reason"], c.reason);
    // A missing key counts as false, so the answer may leave it out when an update would not help.
    EXPECT_EQ(answer.value("updateMayHelp", false), c.update_may_help) << c.error;
    EXPECT_EQ(answer["code"], c.code) << c.error;
  }
}

TEST_F(AnalysisTest, PlaylistsAreListed) {
  serve("/list", TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html>"});
  // The inner playlist is there to be flattened: "One", its two entries and "Four" make four
  // entries in reading order. The playlist count says five, deliberately different, so that the
  // checks can tell which number was used.
  const std::string listing = R"({"_type": "playlist", "title": "Mixed", "playlist_count": 5,
    "webpage_url": "https://videos.example/list", "entries": [
      {"_type": "url", "url": "https://videos.example/1", "title": "One", "duration": 30},
      {"_type": "playlist", "title": "Part two", "entries": [
        {"_type": "url", "title": "No link"},
        {"_type": "url", "url": "https://videos.example/live", "live_status": "is_live"}]},
      {"_type": "url", "url": "https://videos.example/4", "title": "Four"}]})";
  // The announcement lines come before the JSON, in place of the single line used for one item.
  fake_extractor(listing, "LMPL 1\nLMPL 1\nLMPL 2\nLMPL 3\n");
  std::vector<std::size_t> reports;
  core::Json answer =
      analyze("/list", {}, [&](std::size_t entries) { reports.push_back(entries); });
  ASSERT_EQ(answer["status"], "playlist") << answer.dump();
  // Told at once, and last with the final count.
  ASSERT_FALSE(reports.empty());
  // The last report must match the four entries in the result.
  EXPECT_EQ(reports.back(), 4u);
  const core::Json& list = answer["playlist"];
  EXPECT_EQ(list["url"], server_.url("/list"));
  EXPECT_EQ(list["title"], "Mixed");
  EXPECT_EQ(list["count"], 4);  // read to its end: what was read
  EXPECT_EQ(list["truncated"], false);
  ASSERT_EQ(list["entries"].size(), 4u);
  // An entry that cannot be downloaded stays in the list with a reason instead of being dropped,
  // and null means there is nothing against it. The live entry has no title, so its address is
  // shown.
  const std::vector<std::pair<std::string, core::Json>> expected = {
      {"One", nullptr},
      {"No link", "This entry has no link"},
      {"https://videos.example/live", "Live streams cannot be downloaded"},
      {"Four", nullptr}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list["entries"][i]["title"], expected[i].first);
    EXPECT_EQ(list["entries"][i]["reason"], expected[i].second);
  }

  // A cap of two: the first two, and the extractor's count of the whole list.
  answer = analyze("/list", {.playlist_entries = 2});
  ASSERT_EQ(answer["status"], "playlist") << answer.dump();
  EXPECT_EQ(answer["playlist"]["truncated"], true);
  EXPECT_EQ(answer["playlist"]["count"], 5);
  ASSERT_EQ(answer["playlist"]["entries"].size(), 2u);
  EXPECT_EQ(answer["playlist"]["entries"][1]["title"], "No link");
}

// The system's own yt-dlp describing pages of the loopback server.
TEST_F(AnalysisTest, RealExtractorDescribesAnEmbeddedVideo) {
  // Looked up in fixed system folders, since the fixture's tools folder is the only place the
  // analysis is given to search.
  const auto ytdlp = find_on_path("yt-dlp", "/usr/bin:/usr/local/bin");
  ASSERT_TRUE(ytdlp.has_value()) << "the test set-up installs yt-dlp";
  // The small wrapper puts the system's program under the expected name. Quoting "$@" passes each
  // argument on unchanged, even one with spaces, and exec replaces the shell, so the exit status
  // and signals are the program's own.
  tool("yt-dlp", "exec '" + ytdlp->string() + "' \"$@\"\n");
  // The page names the video and the subtitle track by relative links, so the extractor has to
  // resolve them against the server's address.
  serve("/page.html",
        TestResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                     .body = "<html><head><title>Clip page</title></head><body>"
                             "<video src=\"/clip.mp4\" controls><track kind=\"subtitles\" "
                             "srclang=\"en\" src=\"/clip.en.vtt\"></video></body></html>"});
  serve("/clip.mp4",
        TestResponse{.headers = {{"Content-Type", "video/mp4"}}, .body = std::string(4096, '\0')});
  serve("/plain.html", TestResponse{.headers = {{"Content-Type", "text/html"}},
                                    .body = "<html><head><title>Words</title></head>"
                                            "<body><p>Only text here.</p></body></html>"});

  core::Json answer = analyze("/page.html");
  ASSERT_EQ(answer["status"], "ready") << answer.dump();
  EXPECT_EQ(answer["info"]["engine"], "ytdlp");
  const core::Json& formats = answer["info"]["formats"];
  // The two lists are added together because the test does not fix which of them the extractor's
  // description leads to.
  ASSERT_GE(formats["video"].size() + formats["audio"].size(), 1u) << answer.dump();
  // Every offered id is one the download command accepts.
  for (const auto* list : {&formats["video"], &formats["audio"]}) {
    for (const auto& option : *list) {
      EXPECT_TRUE(parse_format_spec(option["id"].get<std::string>()).has_value()) << option.dump();
    }
  }

  // The language comes from the track's srclang and the type from the ending of its address. As
  // the page itself supplies the track, it is not marked as automatic.
  ASSERT_EQ(formats["subtitles"].size(), 1u) << answer.dump();
  EXPECT_EQ(
      formats["subtitles"][0],
      core::Json::parse(R"({"id":"en","language":"en","name":"en","ext":"vtt","auto":false})"));

  // A page with only text makes the extractor fail, and its message must end up as the same plain
  // reason the fake one led to above.
  answer = analyze("/plain.html");
  ASSERT_EQ(answer["status"], "no_media") << answer.dump();
  EXPECT_EQ(answer["reason"], "this website is not supported");
}

// A podcast feed read by the system's yt-dlp: the entries are listed, not each fetched.
TEST_F(AnalysisTest, RealExtractorListsAFeed) {
  const auto ytdlp = find_on_path("yt-dlp", "/usr/bin:/usr/local/bin");
  // Here a missing extractor skips the test, whereas the embedded video test above fails without
  // it.
  if (!ytdlp) GTEST_SKIP() << "no yt-dlp on this machine";
  tool("yt-dlp", "exec '" + ytdlp->string() + "' \"$@\"\n");
  // Builds one feed entry whose media link is the number with ".mp3" on the loopback server. The
  // last argument is inserted as raw XML, so it must already be well formed.
  const auto item = [&](const std::string& title, int n, const std::string& more) {
    return "<item><title>" + title + "</title><enclosure url=\"" +
           server_.url("/" + std::to_string(n) + ".mp3") +
           "\" type=\"audio/mpeg\" length=\"2000\"/>" + more + "</item>";
  };
  // Only the first episode gets a duration and an image, so the other two show what an entry looks
  // like without them.
  serve("/feed.xml",
        TestResponse{.headers = {{"Content-Type", "application/rss+xml"}},
                     .body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
                             "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">"
                             "<channel><title>Garden Radio</title>" +
                             item("First episode", 1,
                                  "<guid>ep-1</guid><itunes:duration>01:02</itunes:duration>"
                                  "<itunes:image href=\"" +
                                      server_.url("/1.jpg") + "\"/>") +
                             item("Second episode", 2, "") + item("Third episode", 3, "") +
                             "</channel></rss>"});

  std::vector<std::size_t> reports;
  const core::Json answer =
      analyze("/feed.xml", {}, [&](std::size_t entries) { reports.push_back(entries); });
  ASSERT_EQ(answer["status"], "playlist") << answer.dump();
  ASSERT_FALSE(reports.empty());
  // The last report must again equal the final number of entries.
  EXPECT_EQ(reports.back(), 3u);
  const core::Json& list = answer["playlist"];
  EXPECT_EQ(list["title"], "Garden Radio");
  EXPECT_EQ(list["count"], 3);
  EXPECT_EQ(list["truncated"], false);
  ASSERT_EQ(list["entries"].size(), 3u);
  const std::string titles[] = {"First episode", "Second episode", "Third episode"};
  for (std::size_t i = 0; i < 3; ++i) {
    const core::Json& entry = list["entries"][i];
    SCOPED_TRACE(titles[i]);
    EXPECT_EQ(entry["title"], titles[i]);
    EXPECT_EQ(entry["downloadable"], true);
    const std::string media = server_.url("/" + std::to_string(i + 1) + ".mp3");
    // Only the beginning is compared, so anything the extractor adds after the media address does
    // not matter.
    EXPECT_TRUE(entry["url"].get<std::string>().starts_with(media)) << entry.dump();
  }
  // The feed's "01:02" is read as minutes and seconds: 60 + 2 = 62.
  EXPECT_EQ(list["entries"][0]["duration"], 62.0);
  EXPECT_EQ(list["entries"][0]["thumbnail"], server_.url("/1.jpg"));
  // A missing duration must be null and not zero, which would look like a real length.
  EXPECT_EQ(list["entries"][1]["duration"], nullptr);
  // Listed flat: the media files themselves were never asked for.
  for (const TestRequest& request : server_.requests()) {
    // This covers the analysis's own probe as well as the extractor's reading of the feed: both
    // ask for the feed, and neither the episodes nor the image is requested.
    EXPECT_EQ(request.target, "/feed.xml");
  }
}

}  // namespace
}  // namespace lumeroa::extractor
