// SPDX-License-Identifier: GPL-3.0-or-later
// Sound, subtitles and tags with the real tools, offline: `lumeroa serve` downloads from a
// loopback site through Debian's yt-dlp and FFmpeg, and ffprobe judges the files it makes.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "running_program.h"
#include "serve_fixture.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// Drives the running program the way a client would: a test makes a clip with FFmpeg, serves it
// from a local HTTP server, starts the app and sends it commands. A download is started with a
// JSON request, its id is followed until the task shows up in history, and the file named there is
// examined with ffprobe. The last test follows the queue instead, because it cancels its task
// halfway. Each test needs its server up before it asks the app for anything, and the helpers
// share the temporary folder, environment and download folder of the fixture.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
constexpr const char* kFfprobe = "/usr/bin/ffprobe";

// Adds to the fixture what these tests repeat: making a source clip, starting a task, waiting for
// its end and looking at the results.
class AudioApp : public ServeFixture {
 protected:
  // A clip of `seconds` with a small moving picture and AAC sound.
  std::string make_clip(const std::string& name, int seconds) {
    // The clip stays on disk after its bytes are returned, so a test can also probe the source
    // under temp_.
    const fs::path path = temp_ / name;
    const auto made =
        run_child({kFfmpeg,     "-hide_banner",
                   "-loglevel", "error",
                   "-f",        "lavfi",
                   "-i",        "testsrc=size=160x120:rate=5:duration=" + std::to_string(seconds),
                   "-f",        "lavfi",
                   "-i",        "sine=frequency=440:duration=" + std::to_string(seconds),
                   "-c:v",      "libx264",
                   "-preset",   "ultrafast",
                   "-pix_fmt",  "yuv420p",
                   "-c:a",      "aac",
                   "-b:a",      "96k",
                   "-shortest", path.string()},
                  env_);
    // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return read_file(path);
  }

  // Returns ffprobe's report as JSON. The extra options go in before the file name; if ffprobe
  // fails, the test is marked failed and an empty object comes back, so its error text is never
  // parsed as JSON.
  Json probe(const fs::path& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{kFfprobe, "-v",           "error",        "-print_format",
                                  "json",   "-show_format", "-show_streams"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    const auto result = run_child(argv, env_);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.exit_code == 0 ? Json::parse(result.output) : Json::object();
  }

  // The command expects its fields under a "request" member. The answer carries the task's "id",
  // which callers hand to finished().
  Json start(const Json& request) {
    return invoke_ok("downloads_start", Json{{"request", request}}.dump());
  }

  // The finished task as history tells it, once it has left the queue.
  Json finished(const std::string& id) {
    Json entry;
    // Polls the history for up to 90 seconds; entry stays null until the id turns up. Being in
    // history says only that the task ended, not how, so callers check "status" themselves.
    EXPECT_TRUE(wait_for(
        [&] {
          for (const auto& e : invoke_ok("history_list")) {
            if (e["taskId"] == id) entry = e;
          }
          return !entry.is_null();
        },
        90s))
        << "the download never finished";
    return entry;
  }

  std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    // The walk is recursive and lists folders as well as files, so a leftover empty folder is
    // noticed too.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no defined order; sorting makes the list comparable with an expected
    // one.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Returns a pointer into list, or nullptr when no id matches, so the list must outlive the
  // result.
  static const Json* option_with_id(const Json& list, const Json& id) {
    for (const auto& option : list) {
      if (option["id"] == id) return &option;
    }
    return nullptr;
  }
};

// The pointer refers into probed, so callers keep the report in a variable of its own and do not
// pass a temporary.
const Json* first_audio_stream(const Json& probed) {
  for (const auto& stream : probed["streams"]) {
    if (stream["codec_type"] == "audio") return &stream;
  }
  return nullptr;
}

// ffprobe reports cover art as one more stream, marked by attached_pic being 1 in its disposition.
// Checking for a video stream alone would not do, since the moving picture is one as well.
bool has_cover(const Json& probed) {
  for (const auto& stream : probed["streams"]) {
    if (stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1) {
      return true;
    }
  }
  return false;
}

// Finds a container tag whatever the case of its name: "TITLE" and "Title" both match "title". The
// key itself must be passed in lower case, and a missing tag reads as an empty string.
std::string tag(const Json& probed, const std::string& key) {
  if (!probed["format"].contains("tags")) return "";
  for (const auto& [name, value] : probed["format"]["tags"].items()) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower == key) return value.get<std::string>();
  }
  return "";
}

// Runs two tasks on one page, the video with its track and then the track alone, and checks at the
// end that together they left exactly three files.
TEST_F(AudioApp, SubtitlesComeBesideTheVideoOrAlone) {
  const std::string clip = make_clip("clip.mp4", 2);
  const std::string vtt = "WEBVTT\n\n00:00.000 --> 00:01.500\nHello there\n";
  TestHttpServer server([&](const TestRequest& request) {
    if (request.target == "/page.html") {
      return TestResponse{
          .headers = {{"Content-Type", "text/html; charset=utf-8"}},
          .body =
              "<html><head><title>Garden talk</title></head><body>"
              "<video src=\"/clip.mp4\" controls><track kind=\"subtitles\" srclang=\"en\" "
              "src=\"/clip.en.vtt\"></video></body></html>"};
    }
    if (request.target == "/clip.en.vtt") {
      return TestResponse{.headers = {{"Content-Type", "text/vtt"}}, .body = vtt};
    }
    // Any target other than the page and the track gets the clip, which covers the page's
    // "/clip.mp4".
    return serve_file(clip, request);
  });
  // Locals are destroyed in reverse order, so app goes before the server it downloads from.
  auto app = start_app();

  const Json analysis = invoke_ok("analyze_link", Json{{"url", server.url("/page.html")}}.dump());
  ASSERT_EQ(analysis["status"], "ready") << analysis;
  // A reference into analysis, which therefore has to stay alive as long as info is used.
  const Json& info = analysis["info"];
  ASSERT_EQ(info["formats"]["subtitles"].size(), 1u) << info;
  EXPECT_EQ(info["formats"]["subtitles"][0]["language"], "en");
  const Json video = info["formats"]["video"][0];
  const std::string title = info["title"];

  // The video with its subtitles: the track lies beside it, named after it.
  const Json task = start({{"url", info["url"]},
                           {"title", title},
                           {"kind", "video"},
                           {"engine", "ytdlp"},
                           {"formatId", video["id"]},
                           {"formatLabel", video["quality"]},
                           {"extension", video["extension"]},
                           {"subtitles", {info["formats"]["subtitles"][0]["id"]}},
                           {"startNow", true}});
  const Json entry = finished(task["id"]);
  ASSERT_EQ(entry["status"], "completed") << entry;
  const fs::path media = entry["finalPath"].get<std::string>();
  EXPECT_EQ(media.parent_path(), downloads_);
  // The track takes the video's name without its extension, plus the language: "X.mp4" gets
  // "X.en.vtt". Its content must equal the served text, as no conversion was requested.
  EXPECT_EQ(read_file(downloads_ / (media.stem().string() + ".en.vtt")), vtt);
  // The page has no picture: the cover is a frame of the video, and yt-dlp's tags stay.
  const Json tagged = probe(media);
  EXPECT_TRUE(has_cover(tagged)) << tagged["streams"];
  EXPECT_EQ(tag(tagged, "title"), title) << tagged["format"];

  // The library knows the track as the video's, not as an item of its own.
  Json page;
  // The library may take a moment to list the new file, hence the polling. A total of exactly 1
  // also shows that the track was not counted; on a timeout, page holds the last answer for the
  // message.
  ASSERT_TRUE(wait_for(
      [&] {
        page = invoke_ok("library_query", R"({"query": {}})");
        return page["total"] == 1;
      },
      20s))
      << page;
  const Json tracks = invoke_ok("library_tracks", Json{{"id", page["items"][0]["id"]}}.dump());
  ASSERT_EQ(tracks.size(), 1u) << tracks;
  EXPECT_EQ(tracks[0]["language"], "en");
  EXPECT_EQ(tracks[0]["path"], (downloads_ / (media.stem().string() + ".en.vtt")).string());

  // Subtitles alone, converted: only the track is saved.
  const Json words = start({{"url", info["url"]},
                            {"title", "Only words"},
                            {"kind", "video"},
                            {"engine", "ytdlp"},
                            {"formatId", nullptr},
                            {"formatLabel", "Subtitles · en"},
                            {"extension", "srt"},
                            {"subtitles", {"en"}},
                            {"subtitleFormat", "srt"},
                            {"startNow", true}});
  const Json alone = finished(words["id"]);
  ASSERT_EQ(alone["status"], "completed") << alone;
  // Without a video to follow, the name is built from the task's title, the language and the
  // requested format.
  EXPECT_EQ(alone["finalPath"], (downloads_ / "Only words.en.srt").string());
  const std::string srt = read_file(downloads_ / "Only words.en.srt");
  // SRT times always have hours and use a comma before the milliseconds, so the track's
  // "00:00.000" must come out as "00:00:00,000". This shows the text was converted and not merely
  // renamed.
  EXPECT_NE(srt.find("00:00:00,000 --> 00:00:01,500"), std::string::npos) << srt;
  EXPECT_NE(srt.find("Hello there"), std::string::npos) << srt;
  // Comparing the whole listing also catches partial or intermediate files that either task might
  // leave.
  const auto names = files_in(downloads_);
  std::vector<std::string> expected{"Only words.en.srt", media.filename().string(),
                                    media.stem().string() + ".en.vtt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// Takes the sound of a video embedded in a page, and checks that the title and the page's address
// end up in the MP3.
TEST_F(AudioApp, APageSavedAsMp3CarriesItsTags) {
  const std::string clip = make_clip("clip.mp4", 3);
  TestHttpServer server([&](const TestRequest& request) {
    if (request.target == "/page.html") {
      return TestResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                          .body =
                              "<html><head><title>Bird song</title></head><body>"
                              "<video src=\"/clip.mp4\" controls></video></body></html>"};
    }
    return serve_file(clip, request);
  });
  auto app = start_app();
  const Json analysis = invoke_ok("analyze_link", Json{{"url", server.url("/page.html")}}.dump());
  ASSERT_EQ(analysis["status"], "ready") << analysis;
  const Json& info = analysis["info"];
  const Json* mp3 = nullptr;
  for (const auto& option : info["formats"]["audio"]) {
    // The option is found by its visible label, so rewording that label breaks this test. The
    // pointer leads into info and stays valid as long as analysis does.
    if (option["quality"] == "MP3 · high quality") mp3 = &option;
  }
  ASSERT_NE(mp3, nullptr) << info;
  const Json task = start({{"url", info["url"]},
                           {"title", info["title"]},
                           {"kind", "audio"},
                           {"engine", "ytdlp"},
                           {"formatId", (*mp3)["id"]},
                           {"formatLabel", (*mp3)["quality"]},
                           {"extension", "mp3"},
                           {"startNow", true}});
  const Json entry = finished(task["id"]);
  ASSERT_EQ(entry["status"], "completed") << entry;
  const fs::path file = entry["finalPath"].get<std::string>();
  EXPECT_EQ(file.extension(), ".mp3");
  const Json probed = probe(file);
  const Json* audio = first_audio_stream(probed);
  ASSERT_NE(audio, nullptr) << probed;
  EXPECT_EQ((*audio)["codec_name"], "mp3");
  EXPECT_EQ(tag(probed, "title"), info["title"]) << probed["format"];
  // Only the path of the page is looked for, which keeps the check independent of the server's
  // host and port.
  EXPECT_NE(tag(probed, "comment").find("/page.html"), std::string::npos) << probed["format"];
}

// Here the link is the media file itself, which the "http" engine handles. One analysis serves two
// downloads: MP3, which needs encoding, and M4A, which can keep the AAC sound as it is.
TEST_F(AudioApp, ADirectVideoBecomesMp3OrM4a) {
  const std::string clip = make_clip("clip.mp4", 4);
  TestHttpServer server([&](const TestRequest& request) { return serve_file(clip, request); });
  auto app = start_app();
  // Listening has to begin before the first download, or its progress events could be missed.
  auto events = follow_events();
  const Json analysis = invoke_ok("analyze_link", Json{{"url", server.url("/clip.mp4")}}.dump());
  ASSERT_EQ(analysis["status"], "ready") << analysis;
  const Json& info = analysis["info"];
  ASSERT_EQ(info["engine"], "http");
  // ffprobe fills in nb_read_packets only when asked to count, and the M4A comparison at the end
  // needs that number from the source.
  const Json source = probe(temp_ / "clip.mp4", {"-count_packets"});
  const Json* source_audio = first_audio_stream(source);
  ASSERT_NE(source_audio, nullptr);
  // ffprobe writes durations as JSON strings, so they have to be converted before being compared.
  const double duration = std::stod(source["format"]["duration"].get<std::string>());

  // Starts one audio download and returns the path of the finished file. The option must be among
  // those the analysis offered; if it is not, the failure is recorded and an empty path returned,
  // since a lambda that returns a value cannot use ASSERT.
  const auto download = [&](const Json& id, const std::string& extension) {
    const Json* option = option_with_id(info["formats"]["audio"], id);
    EXPECT_NE(option, nullptr) << info["formats"]["audio"];
    if (option == nullptr) return fs::path();
    const Json task = start({{"url", info["url"]},
                             {"title", "Clip"},
                             {"kind", "audio"},
                             {"engine", "http"},
                             {"formatId", id},
                             {"formatLabel", (*option)["quality"]},
                             {"extension", extension},
                             {"startNow", true}});
    const Json entry = finished(task["id"]);
    EXPECT_EQ(entry["status"], "completed") << entry;
    return fs::path(entry.value("finalPath", ""));
  };

  // The id is a JSON string whose text happens to look like an object; it is compared and sent
  // back as that string, not parsed.
  const fs::path mp3 = download(R"({"x":"mp3"})", "mp3");
  EXPECT_EQ(mp3, downloads_ / "Clip.mp3");
  const Json converted = probe(mp3);
  const Json* audio = first_audio_stream(converted);
  ASSERT_NE(audio, nullptr) << converted;
  EXPECT_EQ((*audio)["codec_name"], "mp3");
  // MP3 stores sound in whole frames, so the length may differ slightly from the source; 0.2
  // seconds allows for that in a clip of 4.
  EXPECT_NEAR(std::stod(converted["format"]["duration"].get<std::string>()), duration, 0.2);
  EXPECT_EQ(tag(converted, "title"), "Clip");
  EXPECT_TRUE(has_cover(converted)) << converted["streams"];
  // The conversion reported how far it had got.
  bool processed = false;
  for (const auto& line : events->lines()) {
    // Lines that do not begin with a brace are not JSON events and would make the parser throw.
    if (!line.starts_with("{")) continue;
    const Json event = Json::parse(line);
    if (event["event"] != "downloads://event" || event["payload"]["type"] != "progress") {
      continue;
    }
    const Json& payload = event["payload"]["payload"];
    // One event is enough, but it must belong to the processing stage and carry a number; progress
    // from the download itself does not count.
    if (payload["stage"] == "processing" && payload["processed"].is_number()) processed = true;
  }
  EXPECT_TRUE(processed) << "no progress while converting";

  // M4A from AAC: the stream is copied, packet for packet.
  const fs::path m4a = download(R"({"x":"m4a"})", "m4a");
  EXPECT_EQ(m4a, downloads_ / "Clip.m4a");
  const Json copied = probe(m4a, {"-count_packets"});
  const Json* copied_audio = first_audio_stream(copied);
  ASSERT_NE(copied_audio, nullptr) << copied;
  EXPECT_EQ((*copied_audio)["codec_name"], "aac");
  // Equal packet counts, together with the unchanged codec, are the evidence that the sound was
  // not encoded again.
  EXPECT_EQ((*copied_audio)["nb_read_packets"], (*source_audio)["nb_read_packets"]);
}

// Cancels while the conversion is running, the point at which a downloaded source and a
// half-written result may both exist. The task is started directly with a known format id, without
// analyzing the link first.
TEST_F(AudioApp, CancelingAConversionLeavesNothingBehind) {
  // Long enough that converting takes a few seconds.
  const std::string clip = make_clip("long.mp4", 1200);
  TestHttpServer server([&](const TestRequest& request) { return serve_file(clip, request); });
  auto app = start_app();
  const Json task = start({{"url", server.url("/long.mp4")},
                           {"title", "Long"},
                           {"kind", "audio"},
                           {"engine", "http"},
                           {"formatId", R"({"x":"mp3"})"},
                           {"formatLabel", "MP3 · high quality"},
                           {"extension", "mp3"},
                           {"startNow", true}});
  const std::string id = task["id"];
  // Looks the task up in the queue; an empty string means that it is no longer listed, which is
  // how the end of the cancellation is recognized below.
  const auto state = [&] {
    for (const auto& t : invoke_ok("downloads_list")) {
      if (t["id"] == id) return t.value("state", "");
    }
    return std::string();
  };
  // Waiting for "processing" ensures that the cancel hits the conversion and not the download
  // before it.
  ASSERT_TRUE(wait_for([&] { return state() == "processing"; }, 60s)) << state();
  ASSERT_EQ(invoke("downloads_cancel", Json{{"id", id}}.dump()).exit_code, 0);
  // The command's success alone does not show that the task is gone, so the folder is inspected
  // only after it has left the queue.
  ASSERT_TRUE(wait_for([&] { return state().empty(); }, 20s));
  // The message is evaluated only when the check fails, so front() is not called after an empty
  // listing has passed.
  EXPECT_TRUE(files_in(downloads_).empty()) << files_in(downloads_).front();
}

}  // namespace
}  // namespace lumeroa::testing
