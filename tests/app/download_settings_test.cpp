// SPDX-License-Identifier: GPL-3.0-or-later
// Settings that steer downloads, as a user sets them: through settings_set on the running
// application.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lumeroa::testing::read_file;
using lumeroa::testing::serve_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using namespace std::chrono_literals;

// A site that serves `body` (which outlives it) as an MP4 file at every path.
TestHttpServer media_site(const std::string& body) {
  // The lambda keeps a pointer to the string, not a copy. In the tests below the string is
  // declared before the server, so it is destroyed after it.
  return TestHttpServer([served = &body](const TestRequest& request) {
    auto response = serve_file(*served, request);
    response.headers.emplace_back("Content-Type", "video/mp4");
    return response;
  });
}

// Starts the direct download of `url` under `title`, as the analysis view asks for it.
Reply start_download(const CommandTable& commands, const std::string& url,
                     const std::string& title) {
  // An Ok reply means that the download was accepted, not that it is done. Callers follow it
  // through `downloads_list` or `history_list`.
  return commands.dispatch("downloads_start", {{"request",
                                                {{"url", url},
                                                 {"title", title},
                                                 {"kind", "video"},
                                                 {"engine", "http"},
                                                 {"formatId", nullptr},
                                                 {"formatLabel", "MP4"},
                                                 {"extension", "mp4"},
                                                 {"startNow", true}}}});
}

// Downloads `/TITLE.mp4` of `server` and waits for the finished file; empty (and a failed
// test) when it does not arrive.
fs::path download_to_end(const CommandTable& commands, const TestHttpServer& server,
                         const std::string& title) {
  // The title serves both as the path on the server and as the key that finds the history entry.
  // Use a different title for each call within a test: a repeated one would match the earlier
  // entry at once.
  const Reply started = start_download(commands, server.url("/" + title + ".mp4"), title);
  // An ASSERT cannot be used here, because it returns without a value and this function returns a
  // path. After a refused start the loop therefore still runs to its end.
  EXPECT_EQ(started.kind, Reply::Kind::Ok) << started.text << started.body.dump();
  // 600 rounds with a pause of 50 ms give the download about 30 seconds.
  for (int i = 0; i < 600; ++i) {
    for (const Json& entry : commands.dispatch("history_list", {}).body) {
      if (entry.value("title", "") == title && entry["finalPath"].is_string()) {
        return fs::path(entry["finalPath"].get<std::string>());
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  // Both lists go into the message, so that a stuck or failed task can be told from one that never
  // started. The empty path then fails the caller's own comparison as well.
  ADD_FAILURE() << title << " did not arrive: " << commands.dispatch("history_list", {}).body.dump()
                << commands.dispatch("downloads_list", {}).body.dump();
  return fs::path();
}

// The numbers depend on each other: 6 MiB at 1 MiB/s, less the 1 MiB burst, needs about 5 s. With
// the cap lifted after 2 s the download must end within 4.5 s, which a capped one cannot reach.
// Change the size, the cap, the sleep and the bound together.
TEST(SpeedLimitSetting, CapsARunningDownloadAndLiftingItSpeedsItUp) {
  TempDir temp;
  std::string body(6 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not fit blocks of a power of two, so a
  // misplaced block shows up in the final comparison. Offset 65536, for example, holds 12 where
  // offset 0 holds 0.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  TestHttpServer server = media_site(body);

  platform::Environment env;
  env.home = (temp / "home").string();
  // `app` is declared after the folder and the server and so is destroyed before them: the
  // application stops while both still exist.
  auto app = AppState::start(env, {.data_dir = temp / "data", .download_dir = temp / "downloads"});
  ASSERT_TRUE(app) << app.error();
  const CommandTable& commands = (*app)->commands();

  const Reply capped =
      commands.dispatch("settings_set", {{"key", "speedLimit"}, {"value", 1024}});  // 1 MiB/s
  ASSERT_EQ(capped.kind, Reply::Kind::Ok) << capped.text << capped.body.dump();
  EXPECT_EQ(capped.body["speedLimit"], 1024);

  const auto started_at = std::chrono::steady_clock::now();
  const Reply started = start_download(commands, server.url("/clip.mp4"), "Capped");
  ASSERT_EQ(started.kind, Reply::Kind::Ok) << started.text << started.body.dump();
  const std::string id = started.body["id"];
  // Gives an empty object when the task is not listed, so that `value` below falls back to its
  // default and the check fails with a readable message.
  const auto open_task = [&] {
    for (const Json& listed : commands.dispatch("downloads_list", {}).body) {
      if (listed["id"] == id) return listed;
    }
    return Json::object();
  };
  // Takes an entry whatever its status. A failed download thus ends the wait at once and is caught
  // by the status check, not by running out of time.
  const auto finished = [&] {
    for (const Json& entry : commands.dispatch("history_list", {}).body) {
      if (entry.value("title", "") == "Capped") return entry;
    }
    return Json::object();
  };

  // Two seconds in, at most three seconds' worth (two plus the one-second burst) has come.
  std::this_thread::sleep_for(2s);
  // One snapshot serves both checks. The state matters as much as the count, since a download that
  // never began would also stay under 3 MiB.
  const Json halfway = open_task();
  EXPECT_EQ(halfway.value("state", ""), "downloading") << halfway.dump();
  EXPECT_LE(halfway.value("downloadedBytes", std::uint64_t{0}), 3u * 1024 * 1024) << halfway.dump();

  // Zero means no limit. It is set while the transfer runs, so the new value has to reach a
  // download already under way.
  ASSERT_EQ(commands.dispatch("settings_set", {{"key", "speedLimit"}, {"value", 0}}).kind,
            Reply::Kind::Ok);
  // Capped, the rest would take at least three more seconds; free, it is a local transfer.
  Json done;
  // The wait is far longer than the 4.5 s bound, so a download that is merely slow fails at the
  // time check, with its own message.
  while (std::chrono::steady_clock::now() - started_at < 30s) {
    done = finished();
    if (!done.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  const auto took = std::chrono::steady_clock::now() - started_at;
  ASSERT_EQ(done.value("status", ""), "completed") << done.dump();
  EXPECT_LT(took, 4500ms) << "lifting the cap did not speed the download up";
  EXPECT_EQ(read_file(done["finalPath"].get<std::string>()), body);
}

TEST(SubfolderPerSourceSetting, PutsEachSitesDownloadsInAFolderOfItsOwn) {
  TempDir temp;
  const std::string body(64 * 1024, 'x');
  TestHttpServer server = media_site(body);
  platform::Environment env;
  env.home = (temp / "home").string();
  const fs::path downloads = temp / "downloads";
  auto app = AppState::start(env, {.data_dir = temp / "data", .download_dir = downloads});
  ASSERT_TRUE(app) << app.error();
  const CommandTable& commands = (*app)->commands();

  const auto download = [&](const std::string& title) {
    return download_to_end(commands, server, title);
  };

  // Nothing has been set yet, so this also pins the default: files go straight into the download
  // folder.
  EXPECT_EQ(download("Flat").parent_path(), downloads);
  ASSERT_EQ(
      commands.dispatch("settings_set", {{"key", "subfolderPerSource"}, {"value", true}}).kind,
      Reply::Kind::Ok);
  const fs::path sorted = download("Sorted");
  // The folder is named after the bare host, without a port.
  EXPECT_EQ(sorted.parent_path(), downloads / "127.0.0.1");
  EXPECT_EQ(read_file(sorted), body);
}

// "Connections per download": a large file comes in over that many connections (the first
// look at its size, then one range each); set to 1, over one stream.
TEST(ConnectionsSetting, ALargeFileComesInOverThatManyConnections) {
  TempDir temp;
  std::string body = lumeroa::testing::patterned_bytes(9 * 1024 * 1024);
  TestHttpServer server = media_site(body);
  platform::Environment env;
  env.home = (temp / "home").string();
  auto app = AppState::start(env, {.data_dir = temp / "data", .download_dir = temp / "downloads"});
  ASSERT_TRUE(app) << app.error();
  const CommandTable& commands = (*app)->commands();
  // The count of five requests below rests on this default: one look at the size plus four ranges.
  EXPECT_EQ(commands.dispatch("settings_get", {}).body["connectionsPerDownload"], 4);

  const auto download = [&](const std::string& title) {
    return read_file(download_to_end(commands, server, title));
  };
  // Counts by exact path, which keeps the two downloads apart although they share one server and
  // its request log.
  const auto ranges_for = [&](const std::string& title) {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
      if (request.target == "/" + title + ".mp4") ++count;
    }
    return count;
  };

  EXPECT_EQ(download("Four"), body);
  // A lower bound, so further requests do not fail the test. The single stream below is checked
  // exactly: it makes one request, with no separate look at the size.
  EXPECT_GE(ranges_for("Four"), 5u) << "the look and a range for each connection";
  ASSERT_EQ(
      commands.dispatch("settings_set", {{"key", "connectionsPerDownload"}, {"value", 1}}).kind,
      Reply::Kind::Ok);
  EXPECT_EQ(download("One"), body);
  EXPECT_EQ(ranges_for("One"), 1u);
}

}  // namespace
}  // namespace lumeroa::app
