// SPDX-License-Identifier: GPL-3.0-or-later
// The page's picture as the analysis view receives it, through the running application's
// command table: a local copy in the data folder that the asset endpoint may serve.

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::TestResponse;
using lumeroa::testing::write_file;

// Runs the command against a shell script standing in for yt-dlp and a local HTTP server, then
// follows the picture from download to copy, access, size count and removal.
TEST(AnalyzeLinkCommand, AnswersTheLocalCopyOfThePagesPicture) {
  TempDir temp;
  const fs::path data = temp / "data";
  // The explicit length covers the eight signature bytes of a PNG. The text after them is no image
  // data; the test only compares bytes, 8 + 15 = 23 in all.
  const std::string picture = std::string("\x89PNG\r\n\x1A\n", 8) + "a small picture";
  TestHttpServer server([&](const TestRequest& request) {
    // Any other path, /small.png included, answers HTML, so fetching the wrong picture could not
    // produce the expected bytes.
    if (request.target == "/thumb.png") return TestResponse{.body = picture};
    return TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html></html>"};
  });

  // A yt-dlp build as the update channel installs it, describing every page the same way.
  const std::string thumbnail_url = server.url("/thumb.png");
  write_file(temp / "answer.json",
             Json{{"title", "Garden walk"},
                  {"thumbnails", Json::array({{{"url", server.url("/small.png")}}})},
                  {"thumbnail", thumbnail_url},
                  {"formats", Json::array({{{"format_id", "18"},
                                            {"ext", "mp4"},
                                            {"vcodec", "avc1.4d401e"},
                                            {"acodec", "mp4a.40.2"},
                                            {"height", 360}}})}}
                 .dump());
  const fs::path builds = data / "components" / "yt-dlp";
  // The script answers a version when asked for one and otherwise prints the prepared JSON,
  // whatever the link.
  write_file(builds / "b1" / "yt-dlp",
             "#!/bin/sh\n[ \"$1\" = --version ] && { echo 2026.01.01; exit 0; }\ncat '" +
                 (temp / "answer.json").string() + "'\n");
  // The script is started as a program, so it needs the execute bit.
  ASSERT_EQ(::chmod((builds / "b1" / "yt-dlp").c_str(), 0755), 0);
  // The link target is relative to the link's own folder, so it leads to builds/b1.
  fs::create_symlink("b1", builds / "current");

  platform::Environment env;
  // Home lies inside the temporary folder, which keeps the run away from the real user's files.
  env.home = (temp / "home").string();
  auto app = AppState::start(env, {.data_dir = data, .download_dir = temp / "downloads"});
  ASSERT_TRUE(app) << app.error();
  const CommandTable& commands = (*app)->commands();

  const Reply reply = commands.dispatch("analyze_link", {{"url", server.url("/watch")}});
  ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
  ASSERT_EQ(reply.body["status"], "ready") << reply.body.dump();
  const Json& info = reply.body["info"];
  EXPECT_EQ(info["thumbnailUrl"], thumbnail_url);
  ASSERT_TRUE(info["thumbnail"].is_string()) << info.dump();
  const fs::path copy = info["thumbnail"].get<std::string>();
  // Compares the folders themselves, so a different spelling of the same path still passes.
  EXPECT_TRUE(fs::equivalent(copy.parent_path(), data / "previews"));
  EXPECT_EQ(read_file(copy), picture);
  EXPECT_TRUE((*app)->asset_scope().resolve(copy).has_value());  // the screens may load it

  // Cleared with the library's thumbnails, and counted with them.
  EXPECT_EQ(commands.dispatch("storage_usage", {}).body["thumbnailBytes"], picture.size());
  // The size is asked first because this call deletes the copy. It answers the bytes it freed, the
  // same 23 that were counted.
  EXPECT_EQ(commands.dispatch("storage_clear_thumbnails", {}).body, picture.size());
  EXPECT_FALSE(fs::exists(copy));
}

// A playlist's listing, and the events that tell the screens how far it has come.
TEST(AnalyzeLinkCommand, ListsPlaylistsAndTellsTheirProgress) {
  TempDir temp;
  const fs::path data = temp / "data";
  TestHttpServer server([](const TestRequest&) {
    return TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html></html>"};
  });
  write_file(
      temp / "answer.json",
      Json{{"_type", "playlist"},
           {"title", "Walks"},
           {"entries",
            Json::array(
                {{{"_type", "url"}, {"url", "https://videos.example/1"}, {"title", "Garden walk"}},
                 {{"_type", "url"},
                  {"url", "https://videos.example/2"},
                  {"title", "Forest walk"}}})}}
          .dump());
  const fs::path builds = data / "components" / "yt-dlp";
  // Two counting lines come before the JSON on the same output. The doubled backslashes leave \n
  // for the shell's printf to expand. The last count, 2, matches the number of entries and the
  // final event expected below.
  write_file(builds / "b1" / "yt-dlp",
             "#!/bin/sh\n[ \"$1\" = --version ] && { echo 2026.01.01; exit 0; }\n"
             "printf 'LMPL 1\\nLMPL 2\\n'; cat '" +
                 (temp / "answer.json").string() + "'\n");
  ASSERT_EQ(::chmod((builds / "b1" / "yt-dlp").c_str(), 0755), 0);
  fs::create_symlink("b1", builds / "current");

  platform::Environment env;
  env.home = (temp / "home").string();
  auto app = AppState::start(env, {.data_dir = data, .download_dir = temp / "downloads"});
  ASSERT_TRUE(app) << app.error();
  std::mutex mutex;
  std::vector<Json> progress;
  (*app)->events().subscribe([&](const BusEvent& event) {
    // Other events pass over the same bus and would otherwise end up in the list.
    if (event.name != "analysis://progress") return;
    std::lock_guard lock(mutex);
    // The payload is JSON text; parsing it lets the comparison below ignore the order of the keys.
    progress.push_back(Json::parse(event.payload));
  });

  const std::string link = server.url("/list");
  // The subscription has to exist before this call, since the progress is told while the command
  // runs.
  const Reply reply = (*app)->commands().dispatch("analyze_link", {{"url", link}});
  ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
  ASSERT_EQ(reply.body["status"], "playlist") << reply.body.dump();
  // Stops the test on a wrong count, before the second entry is read.
  ASSERT_EQ(reply.body["playlist"]["entries"].size(), 2u);
  EXPECT_EQ(reply.body["playlist"]["entries"][1]["title"], "Forest walk");

  // The handler fills the list under this mutex, so reading it takes the same one.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(progress.empty());
  // Only the last event is compared, so the test does not fix how many come before it.
  EXPECT_EQ(progress.back(), (Json{{"url", link}, {"stage", "listing"}, {"entries", 2}}));
}

}  // namespace
}  // namespace lumeroa::app
