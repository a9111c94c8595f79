// SPDX-License-Identifier: GPL-3.0-or-later
// The application as a user runs it: `lumeroa serve` on a temporary data folder, driven by
// `lumeroa invoke` and watched with `lumeroa events`, downloading from a loopback server.

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/child_process.h"
#include "fixtures/digest.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "running_program.h"
#include "serve_fixture.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

std::string media_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

class ServeApp : public ServeFixture {
 protected:
  Json start_download(const std::string& url, bool start_now) {
    Json request = {{"url", url},         {"title", "Clip"},      {"kind", "video"},
                    {"engine", "http"},   {"formatId", nullptr},  {"formatLabel", "MP4"},
                    {"extension", "mp4"}, {"startNow", start_now}};
    return invoke_ok("downloads_start", Json{{"request", request}}.dump());
  }
  // The listed task, or an empty object once it is no longer listed (finished or canceled).
  Json task(const std::string& id) {
    for (const auto& t : invoke_ok("downloads_list")) {
      if (t["id"] == id) return t;
    }
    return Json::object();
  }
  // The library entry once the prober has been at it, or an empty object if it never is.
  Json probed_media(std::int64_t id) {
    Json item;
    const bool probed = wait_for(
        [&] {
          item = invoke_ok("library_get", Json{{"id", id}}.dump());
          return item["probed"] == true;
        },
        30s);
    return probed ? item : Json::object();
  }
  bool wait_state(const std::string& id, const std::string& state) {
    return wait_for([&] { return task(id).value("state", "") == state; }, 20s);
  }
};

// Events of one task as the follower printed them: (type, state or "").
std::vector<std::pair<std::string, std::string>> task_events(const RunningProgram& events,
                                                             const std::string& id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : events.lines()) {
    if (!line.starts_with("{")) continue;
    const Json event = Json::parse(line);
    if (event["event"] != "downloads://event") continue;
    const Json& payload = event["payload"]["payload"];
    const std::string type = event["payload"]["type"];
    const std::string owner =
        type == "history" ? payload.value("taskId", "") : payload.value("id", "");
    if (owner != id) continue;
    out.emplace_back(type, type == "task" ? payload.value("state", "") : "");
  }
  return out;
}

TEST_F(ServeApp, DownloadsAFileAndAnswersTheCommandsAsARunningApplication) {
  const std::string content = media_bytes(3 << 20);
  TestHttpServer server([&](const TestRequest& request) {
    auto response = serve_file(content, request);
    response.pace = 50ms;  // about two and a half seconds: progress shows on the way
    return response;
  });
  // Nothing runs yet: the command line says so.
  EXPECT_EQ(invoke("settings_get").exit_code, 2);

  auto app = start_app();
  struct stat info {};
  ASSERT_EQ(::stat((data_ / "instance.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto events = follow_events();

  const Json started = start_download(server.url("/clip.mp4"), true);
  const std::string id = started["id"];
  ASSERT_TRUE(wait_for(
      [&] {
        return !task_events(*events, id).empty() &&
               task_events(*events, id).back().first == "history";
      },
      30s))
      << "no history event; events seen: " << events->lines().size();

  const auto seen = task_events(*events, id);
  auto index_of = [&](const std::pair<std::string, std::string>& wanted) {
    return std::find(seen.begin(), seen.end(), wanted) - seen.begin();
  };
  const auto queued = index_of({"task", "queued"});
  const auto downloading = index_of({"task", "downloading"});
  const auto progress = index_of({"progress", ""});
  const auto completed = index_of({"task", "completed"});
  const auto history = index_of({"history", ""});
  const auto end = static_cast<std::ptrdiff_t>(seen.size());
  EXPECT_LT(queued, downloading);
  EXPECT_LT(downloading, progress);
  EXPECT_LT(progress, completed);
  EXPECT_LT(completed, history);
  EXPECT_LT(history, end);

  const fs::path file = downloads_ / "Clip.mp4";
  EXPECT_EQ(read_file(file), content);
  EXPECT_TRUE(invoke_ok("downloads_list").empty());  // finished tasks are not listed
  const Json entries = invoke_ok("history_list");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["status"], "completed");
  EXPECT_EQ(entries[0]["finalPath"], file.string());
  const Json usage = invoke_ok("storage_usage");
  std::vector<std::string> members;
  for (const auto& [key, value] : usage.items()) members.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"downloadDir", "disk", "libraryBytes", "thumbnailBytes",
                                      "orphanTempBytes", "orphanTempCount"}));
  EXPECT_EQ(usage["downloadDir"], downloads_.string());
  EXPECT_GT(usage["disk"]["total"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(usage["orphanTempCount"], 0);

  // Refusals and errors, as a script sees them.
  const auto unknown = invoke("Settings_Get");
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.output.find("not found"), std::string::npos);
  const auto empty = invoke("validate_media_url", R"({"url": ""})");
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(Json::parse(empty.output), "empty");
  const auto missing = invoke("downloads_cancel", R"({"id": "nope"})");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(Json::parse(missing.output),
            Json::parse(R"({"code":"not_found","message":"task nope not found"})"));
  const auto undecodable = invoke("downloads_pause", "{}");
  EXPECT_EQ(undecodable.exit_code, 1);
  EXPECT_NE(undecodable.output.find("invalid args `id` for command `downloads_pause`"),
            std::string::npos)
      << undecodable.output;
  // The in-app browser needs the desktop; here it says so instead of pretending.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"browser_open", R"({"url": null})"}, {"browser_state", ""}}) {
    const auto refused = invoke(command, args);
    EXPECT_EQ(refused.exit_code, 1) << command;
    const Json error = Json::parse(refused.output);
    EXPECT_EQ(error["code"], "browser_failed") << refused.output;
    EXPECT_NE(error["message"].get<std::string>().find("desktop application"), std::string::npos);
  }

  // A second instance on the same data folder refuses to start.
  RunningProgram second({LUMEROA_EXE, "serve", "--data-dir", data_.string()}, env_);
  const auto status = second.wait_exit(20s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);

  app->send(SIGTERM);
  ASSERT_TRUE(app->wait_exit(10s));
  EXPECT_FALSE(fs::exists(data_ / "instance.json"));
  EXPECT_EQ(invoke("settings_get").exit_code, 2);
}

TEST_F(ServeApp, SettingsClampAndOnlyOrphanPartFilesAreCleaned) {
  const std::string content = media_bytes(4 << 20);
  // Sends a part (more than the engine buffers), then holds the line open: the downloads
  // stay under way with data on disk.
  TestHttpServer server([&](const TestRequest& request) {
    auto response = serve_file(content, request);
    response.stall_after = 1 << 20;
    response.stall = 60s;
    return response;
  });
  auto app = start_app();
  EXPECT_EQ(invoke_ok("settings_set_concurrency", R"({"value": 12})")["concurrency"], 8);
  EXPECT_EQ(invoke_ok("settings_set_concurrency", R"({"value": 0})")["concurrency"], 1);
  EXPECT_EQ(invoke_ok("settings_set_concurrency", R"({"value": 3})")["concurrency"], 3);

  const std::string kept = start_download(server.url("/kept.mp4"), true)["id"];
  const std::string dropped = start_download(server.url("/dropped.mp4"), true)["id"];
  auto part_files = [&] {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::directory_iterator(downloads_)) {
      if (entry.path().extension() == ".part") parts.push_back(entry.path());
    }
    return parts;
  };
  // Both have data on disk (the stored byte counts lag behind while the line is quiet).
  ASSERT_TRUE(wait_for(
      [&] {
        const auto parts = part_files();
        return parts.size() == 2 && fs::file_size(parts[0]) > 0 && fs::file_size(parts[1]) > 0;
      },
      20s));
  const auto parts = part_files();
  ASSERT_EQ(parts.size(), 2u);

  invoke_ok("downloads_pause", Json{{"id", kept}}.dump());
  ASSERT_TRUE(wait_state(kept, "paused"));
  invoke_ok("downloads_cancel", Json{{"id", dropped}}.dump());
  ASSERT_TRUE(wait_for([&] { return task(dropped).empty(); }, 20s));
  // The canceled task's part file, as a crash during the cancel would leave it.
  ASSERT_EQ(part_files().size(), 1u);
  const fs::path leftover = parts[0] == part_files()[0] ? parts[1] : parts[0];
  write_file(leftover, std::string(5000, 'x'));

  const Json usage = invoke_ok("storage_usage");
  EXPECT_EQ(usage["orphanTempCount"], 1);
  EXPECT_EQ(usage["orphanTempBytes"], 5000);
  EXPECT_EQ(invoke_ok("storage_clean_temp"), 5000);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(part_files().size(), 1u);  // the paused task keeps its data
  EXPECT_EQ(invoke_ok("storage_usage")["orphanTempCount"], 0);
}

TEST_F(ServeApp, TerminationStopsADownloadAndTheNextStartFinishesIt) {
  const std::string content = media_bytes(2 << 20);
  std::atomic<bool> slow{true};
  TestHttpServer server([&](const TestRequest& request) {
    auto response = serve_file(content, request);
    if (slow) response.pace = 100ms;  // 64 KiB every 100 ms: over three seconds in all
    return response;
  });
  auto app = start_app();
  const std::string id = start_download(server.url("/long.mp4"), true)["id"];
  ASSERT_TRUE(wait_for([&] { return task(id).value("downloadedBytes", 0) > 0; }, 20s));

  const auto stopping = std::chrono::steady_clock::now();
  app->send(SIGTERM);
  ASSERT_TRUE(app->wait_exit(10s)) << "the application did not stop";
  // About a second is the aim; a loose bound keeps a busy machine from failing the test.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);

  slow = false;
  app = start_app();
  // Resumed by itself with a range request: nobody asks for it.
  ASSERT_TRUE(wait_for([&] { return task(id).empty(); }, 30s)) << task(id);
  EXPECT_EQ(read_file(downloads_ / "Clip.mp4"), content);
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_GT(requests.back().range_start().value_or(0), 0u);
  EXPECT_EQ(invoke_ok("history_list")[0]["status"], "completed");
}

TEST_F(ServeApp, AfterACrashDownloadsWaitPausedWhenTheUserSaidSo) {
  // Over six seconds at the slow pace, so that the kill meets the transfer running even when a
  // loaded machine is slow to see its first progress in the database.
  const std::string content = media_bytes(4 << 20);
  std::atomic<bool> slow{true};
  TestHttpServer server([&](const TestRequest& request) {
    auto response = serve_file(content, request);
    if (slow) response.pace = 100ms;
    return response;
  });
  auto app = start_app();
  EXPECT_FALSE(invoke_ok("settings_set_resume_interrupted",
                         R"({"enabled":false})")["resumeInterruptedDownloads"]
                   .get<bool>());
  const std::string id = start_download(server.url("/long.mp4"), true)["id"];
  // Progress reaches the database every two seconds; the part file knows better after a kill.
  ASSERT_TRUE(wait_for([&] { return task(id).value("downloadedBytes", 0) > 0; }, 20s));
  app->send(SIGKILL);
  ASSERT_TRUE(app->wait_exit(10s));

  slow = false;
  app = start_app();
  ASSERT_TRUE(wait_state(id, "paused")) << task(id);
  EXPECT_GT(task(id)["downloadedBytes"].get<std::uint64_t>(), 0u);
  invoke_ok("downloads_resume", Json{{"id", id}}.dump());
  ASSERT_TRUE(wait_for([&] { return task(id).empty(); }, 30s));
  EXPECT_EQ(read_file(downloads_ / "Clip.mp4"), content);
  EXPECT_GT(server.requests().back().range_start().value_or(0), 0u);
}

TEST_F(ServeApp, StopsSoonWhileABrowserKeepsItsConnectionOpen) {
  auto app = start_app();
  const Json instance = Json::parse(read_file(data_ / "instance.json"));
  // As a browser does: the connection stays open, idle, after its answer.
  const int port = instance["port"].get<int>();
  RawHttpConnection browser;
  ASSERT_TRUE(browser.connect(port));
  ASSERT_TRUE(browser.send(fmt::format(
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: keep-alive\r\n\r\n", port)));
  const auto page = browser.read_response(20s);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  ASSERT_FALSE(browser.closed_by_peer(200ms)) << "the connection was not kept open";

  const auto stopping = std::chrono::steady_clock::now();
  app->send(SIGTERM);
  ASSERT_TRUE(app->wait_exit(10s));
  // The idle connection is given up after a second rather than waited out for five.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2500ms);
}

TEST_F(ServeApp, AFinishedDownloadJoinsTheLibraryBeforeTheScreensHearOfIt) {
  // A real video, so the prober finds a duration and cuts a thumbnail.
  const fs::path source = temp_ / "source.mp4";
  const auto made =
      run_child({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=duration=2:size=320x240:rate=10", "-pix_fmt", "yuv420p", source.string()},
                env_);
  ASSERT_EQ(made.exit_code, 0);
  const std::string content = read_file(source);
  TestHttpServer server([&](const TestRequest& request) { return serve_file(content, request); });

  auto app = start_app();
  auto events = follow_events();
  const std::string id = start_download(server.url("/clip.mp4"), true)["id"];
  ASSERT_TRUE(wait_for(
      [&] {
        const auto seen = task_events(*events, id);
        return !seen.empty() && seen.back().first == "history";
      },
      30s));

  // In the order the screens hear it: the library changed, then the task completed.
  std::ptrdiff_t changed = -1;
  std::ptrdiff_t completed = -1;
  std::ptrdiff_t history = -1;
  const auto lines = events->lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("{")) continue;
    const Json event = Json::parse(lines[i]);
    const auto at = static_cast<std::ptrdiff_t>(i);
    if (event["event"] == "library://changed" && changed < 0) changed = at;
    if (event["event"] != "downloads://event") continue;
    const Json& message = event["payload"];
    if (message["type"] == "task" && message["payload"]["state"] == "completed") completed = at;
    if (message["type"] == "history") history = at;
  }
  ASSERT_GE(changed, 0);
  EXPECT_LT(changed, completed);
  EXPECT_LT(completed, history);

  const fs::path file = downloads_ / "Clip.mp4";
  const Json page = invoke_ok("library_query", R"({"query": {}})");
  ASSERT_EQ(page["total"], 1);
  EXPECT_EQ(page["items"][0]["path"], file.string());
  EXPECT_EQ(page["items"][0]["taskId"], id);
  const std::int64_t media = page["items"][0]["id"];

  // The prober adds what ffprobe and ffmpeg find.
  const Json item = probed_media(media);
  ASSERT_FALSE(item.empty()) << "never probed";
  EXPECT_NEAR(item["durationSecs"].get<double>(), 2.0, 0.2);
  EXPECT_EQ(item["width"], 320);
  ASSERT_TRUE(item["thumbnail"].is_string());

  // Both files reach a page through the asset endpoint.
  const Json instance = Json::parse(read_file(data_ / "instance.json"));
  const int port = instance["port"].get<int>();
  auto asset = [&](const std::string& path,
                   std::vector<std::pair<std::string, std::string>> headers) {
    headers.emplace_back("Host", fmt::format("127.0.0.1:{}", port));
    return http_request(
        port, "GET", "/asset" + path + "?token=" + instance["token"].get<std::string>(), headers);
  };
  auto thumbnail = asset(item["thumbnail"], {});
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->status, 200);
  EXPECT_EQ(thumbnail->header("Content-Type"), "image/jpeg");
  auto range = asset(file.string(), {{"Range", "bytes=0-99"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, content.substr(0, 100));
}

// A machine without the tools: the link asks for them, the pinned extractor is downloaded and
// verified, and the next analysis uses it. FFmpeg has no verified build for this run, so its
// installation is refused with the way to get it.
TEST_F(ServeApp, InstallsTheExtractorWhenALinkNeedsIt) {
  const std::string extractor =
      "#!/bin/sh\n"
      "[ \"$1\" = --version ] && { echo 2026.08.19; exit 0; }\n"
      "echo '{\"title\": \"Installed\", \"extractor_key\": \"Local\", \"formats\": "
      "[{\"format_id\": \"18\", \"ext\": \"mp4\", \"vcodec\": \"avc1.4d401e\", "
      "\"acodec\": \"mp4a.40.2\", \"height\": 360}]}'\n";
  TestHttpServer server([&](const TestRequest& request) {
    if (request.target == "/release/yt-dlp") return TestResponse{.body = extractor};
    return TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html></html>"};
  });
  const fs::path manifest = temp_ / "pins.json";
  write_file(manifest, Json::array({
                                       {{"id", "yt_dlp"},
                                        {"name", "yt-dlp"},
                                        {"version", "2026.08.19"},
                                        {"license", "Unlicense"},
                                        {"url", server.url("/release/yt-dlp")},
                                        {"sha256", sha256_hex(extractor)},
                                        {"executable", "yt-dlp"},
                                        {"downloadBytes", extractor.size()},
                                        {"artifact", {{"kind", "executable"}, {"file", "yt-dlp"}}}},
                                       {{"id", "ffmpeg"},
                                        {"name", "FFmpeg"},
                                        {"version", "8.1"},
                                        {"license", "LGPL-3.0-or-later"},
                                        {"url", server.url("/release/ffmpeg.tar.xz")},
                                        {"sha256", ""},
                                        {"executable", "ffmpeg"},
                                        {"downloadBytes", 0},
                                        {"artifact", {{"kind", "tar.xz"}}}},
                                   })
                           .dump());
  fs::create_directories(temp_ / "empty-bin");
  env_.set("LUMEROA_COMPONENTS_MANIFEST", manifest.string())
      .set("PATH", (temp_ / "empty-bin").string());  // no system tools either

  auto app = start_app();
  const Json before = invoke_ok("components_status");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0]["id"], "yt_dlp");
  EXPECT_EQ(before[0]["installed"], false);
  EXPECT_EQ(before[0]["downloadBytes"], extractor.size());
  EXPECT_EQ(before[1]["id"], "ffmpeg");
  EXPECT_EQ(before[1]["installed"], false);

  const std::string page = Json{{"url", server.url("/watch")}}.dump();
  const Json needs = invoke_ok("analyze_link", page);
  EXPECT_EQ(needs["status"], "needs_components");
  EXPECT_EQ(needs["components"], before);
  const auto invalid = invoke("analyze_link", R"({"url": "ftp://example.com/a.mp4"})");
  EXPECT_EQ(invalid.exit_code, 1);
  EXPECT_EQ(Json::parse(invalid.output)["code"], "invalid_link");

  auto events = follow_events();
  const auto install = invoke("components_install");
  EXPECT_EQ(install.exit_code, 1);
  const Json failure = Json::parse(install.output);
  EXPECT_EQ(failure["code"], "component_install_failed");
  EXPECT_TRUE(failure["message"].get<std::string>().starts_with("FFmpeg: ")) << failure;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& line : events->lines()) {
          if (line.starts_with("{") && Json::parse(line)["event"] == "components://progress") {
            return true;
          }
        }
        return false;
      },
      10s));
  for (const auto& line : events->lines()) {
    if (!line.starts_with("{")) continue;
    const Json event = Json::parse(line);
    if (event["event"] != "components://progress") continue;
    EXPECT_EQ(event["payload"]["id"], "yt_dlp");
    EXPECT_EQ(event["payload"]["total"], extractor.size());
  }

  const Json after = invoke_ok("components_status");
  EXPECT_EQ(after[0]["installed"], true);
  EXPECT_EQ(after[1]["installed"], false);
  const Json ready = invoke_ok("analyze_link", page);
  ASSERT_EQ(ready["status"], "ready") << ready;
  EXPECT_EQ(ready["info"]["engine"], "ytdlp");
  EXPECT_EQ(ready["info"]["title"], "Installed");
  EXPECT_EQ(ready["info"]["formats"]["video"][0]["quality"], "360p");
}

// A page with an embedded video, downloaded through the system's yt-dlp as a user does it:
// analysed, started with the option the screen preselects, paused half-way and resumed.
TEST_F(ServeApp, DownloadsAnEmbeddedVideoThroughTheExtractor) {
  const fs::path source = temp_ / "source.mp4";
  const auto made =
      run_child({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc=duration=3:size=320x240:rate=25", "-vf", "noise=alls=60:allf=t",
                 "-pix_fmt", "yuv420p", "-b:v", "2M", source.string()},
                env_);
  ASSERT_EQ(made.exit_code, 0);
  const std::string content = read_file(source);
  std::atomic<bool> slow{true};
  TestHttpServer server([&](const TestRequest& request) {
    if (request.target == "/page.html") {
      return TestResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                          .body =
                              "<html><head><title>Garden walk</title></head><body>"
                              "<video src=\"/clip.mp4\" controls></video></body></html>"};
    }
    auto response = serve_file(content, request);
    if (slow) {
      response.chunk = 16 * 1024;
      response.pace = 100ms;  // the noisy clip is about a megabyte: some seven seconds
    }
    return response;
  });

  auto app = start_app();
  // The finished file is compared with the source: nothing is written into it.
  invoke_ok("settings_set", R"({"key": "writeTags", "value": false})");
  const Json analysis = invoke_ok("analyze_link", Json{{"url", server.url("/page.html")}}.dump());
  ASSERT_EQ(analysis["status"], "ready") << analysis;
  const Json& info = analysis["info"];
  ASSERT_EQ(info["engine"], "ytdlp");
  ASSERT_FALSE(info["formats"]["video"].empty()) << info;
  const Json option = info["formats"]["video"][0];
  const Json request = {{"url", info["url"]},
                        {"title", info["title"]},
                        {"kind", "video"},
                        {"engine", "ytdlp"},
                        {"formatId", option["id"]},
                        {"formatLabel", option["quality"]},
                        {"extension", option["extension"]},
                        {"startNow", true}};
  const std::string id = invoke_ok("downloads_start", Json{{"request", request}}.dump())["id"];

  // Part-way: pause, then let the rest come quickly and resume from the partial file. yt-dlp
  // buffers what it writes, so its first progress may come before any byte is on disk: the
  // pause waits for a good part of the file (progress is stored every two seconds).
  ASSERT_TRUE(wait_for([&] { return task(id).value("downloadedBytes", 0) > (64 << 10); }, 30s))
      << task(id);
  ASSERT_EQ(invoke("downloads_pause", Json{{"id", id}}.dump()).exit_code, 0);
  ASSERT_TRUE(wait_state(id, "paused")) << task(id);
  slow = false;
  ASSERT_EQ(invoke("downloads_resume", Json{{"id", id}}.dump()).exit_code, 0);
  ASSERT_TRUE(wait_for([&] { return task(id).empty(); }, 60s)) << task(id);

  const Json entries = invoke_ok("history_list");
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0]["status"], "completed") << entries[0];
  const fs::path file = downloads_ / (info["title"].get<std::string>() + "." +
                                      option["extension"].get<std::string>());
  EXPECT_EQ(entries[0]["finalPath"], file.string());
  EXPECT_TRUE(read_file(file) == content) << "the resumed file differs from the source";
  // The second run went on from yt-dlp's partial file instead of starting over.
  const auto requests = server.requests();
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const TestRequest& request) {
    return request.target == "/clip.mp4" && request.range_start().value_or(0) > 0;
  }));
  // The working folder of the run is gone.
  for (const auto& entry : fs::directory_iterator(downloads_)) {
    EXPECT_EQ(entry.path(), file) << "left behind: " << entry.path();
  }

  const Json page = invoke_ok("library_query", R"({"query": {}})");
  ASSERT_EQ(page["total"], 1);
  const Json item = probed_media(page["items"][0]["id"]);
  ASSERT_FALSE(item.empty()) << "never probed";
  EXPECT_NEAR(item["durationSecs"].get<double>(), 3.0, 0.2);
}

}  // namespace
}  // namespace lumeroa::testing
