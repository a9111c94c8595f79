// SPDX-License-Identifier: GPL-3.0-or-later
// Many links started at once under one quality preset, and the queue's commands on such a
// batch.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app_fixture.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "fixtures/test_media.h"
#include "links/link_check.h"
#include "links/naming.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// Leaves the title out, so the batch has to derive one from the link.
Json link(const std::string& url) {
  // The inner braces form a name and value pair, which makes the result an object and not an
  // array.
  return {{"url", url}};
}
Json link(const std::string& url, const std::string& title) {
  return {{"url", url}, {"title", title}};
}

using BatchTest = AppTest;

TEST_F(BatchTest, RepeatsAreDroppedBadLinksRefusedAndQueuedLinksSkipped) {
  // Six items give three tasks, one refusal and two silent drops. The third item equals the first
  // once scheme and host are lower-cased, and the fifth has the second's link under another title.
  // The first occurrence wins, so neither "Repeat" nor "Other" appears as a title.
  const Json request = {
      {"items",
       {link("https://media.example/a/first%20clip.mp4"),
        link("https://media.example/b.webm", "  Second  "),
        link("HTTPS://Media.Example/a/first%20clip.mp4", "Repeat"),
        link("ftp://media.example/c.mp4"), link("https://media.example/b.webm", "Other"),
        link("https://other.example/")}},
      {"preset", "720p"}};
  const Reply first = table_.dispatch("downloads_start_batch", request);
  ASSERT_EQ(first.kind, Reply::Kind::Ok) << first.text << first.body.dump();

  // The expected message is taken from the link check itself, so a change of its wording does not
  // break this test. The batch supplies only the code.
  const auto ftp = links::validate_link("ftp://media.example/c.mp4");
  ASSERT_FALSE(ftp.has_value());
  const Json refusal = Json::array({{{"url", "ftp://media.example/c.mp4"},
                                     {"code", "invalid_link"},
                                     {"message", links::message(ftp.error())}}});
  EXPECT_EQ(first.body["refused"], refusal);
  EXPECT_EQ(first.body["skipped"], Json::array());
  const Json& tasks = first.body["tasks"];
  // Must stop the test on a mismatch, since the next line indexes the first task.
  ASSERT_EQ(tasks.size(), 3u) << tasks.dump();
  const std::string batch = tasks[0]["batchId"];
  std::vector<std::string> titles;
  for (const Json& task : tasks) {
    titles.push_back(task["title"]);
    EXPECT_EQ(task["batchId"], batch);
    // Without a folder the batch is named by the number of links accepted, three, and not by the
    // six that were sent.
    EXPECT_EQ(task["batchName"], "3 links");
    EXPECT_EQ(task["engine"], "ytdlp");
    // The format id is a string that holds JSON text, so it is compared as text.
    EXPECT_EQ(task["formatId"], R"({"p":"720p"})");
    EXPECT_EQ(task["formatLabel"], "720p");
    EXPECT_EQ(task["kind"], "video");
    EXPECT_EQ(task["state"], "queued");
    EXPECT_EQ(task["destDir"], (temp_ / "dl").string());
  }
  // One title per source: the last path segment, percent-decoded and without its extension; the
  // given title, trimmed; and the host for a link with no path. The order is that of the request.
  EXPECT_EQ(titles, (std::vector<std::string>{"first clip", "Second", "other.example"}));
  EXPECT_EQ(call("downloads_list", "{}").body.size(), 3u);

  // The same links again: those waiting in the queue are not queued twice, unless asked.
  const Reply again = table_.dispatch("downloads_start_batch", request);
  ASSERT_EQ(again.kind, Reply::Kind::Ok) << again.text;
  EXPECT_EQ(again.body["tasks"], Json::array());
  EXPECT_EQ(again.body["refused"], refusal);
  // Three and not five: repeats inside the request are dropped before the queue is consulted, so
  // they are not reported as skipped either.
  ASSERT_EQ(again.body["skipped"].size(), 3u) << again.body.dump();
  for (const Json& skipped : again.body["skipped"]) {
    EXPECT_EQ(skipped["reason"], "Already in the download queue");
  }
  // Turning the check off lifts only the comparison with existing tasks. Repeats within the
  // request still collapse, so three tasks are added and not five.
  Json forced = request;
  forced["skipExisting"] = false;
  const Reply twice = table_.dispatch("downloads_start_batch", forced);
  ASSERT_EQ(twice.body["tasks"].size(), 3u) << twice.body.dump();
  // A repeated request forms a batch of its own and does not join the earlier one.
  EXPECT_NE(twice.body["tasks"][0]["batchId"], batch);
  EXPECT_EQ(call("downloads_list", "{}").body.size(), 6u);
}

TEST_F(BatchTest, PresetsAndFoldersShapeTheTasks) {
  const fs::path dl = temp_ / "dl";
  const struct {
    std::string preset;
    Json folder;  // null: none given
    std::string kind;
    std::string label;
    std::string extension;
    fs::path dest;
    std::string batch_name;
  } cases[] = {
      {"audio_mp3", "Road: Trip", "audio", "MP3", ".mp3",
       dl / links::safe_folder_name("Road: Trip"), links::safe_folder_name("Road: Trip")},
      {"best", "  ?? ", "video", "Best quality", ".mp4", dl, "1 link"},
      {"audio_best", nullptr, "audio", "Original audio", ".m4a", dl, "1 link"},
      {"2160p", "download", "video", "2160p", ".mp4", dl / "download", "download"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh link per row, because a link already waiting in the queue would be skipped and leave
    // no task to inspect.
    const std::string url = "https://media.example/" + std::to_string(++n);
    const Reply reply = table_.dispatch(
        "downloads_start_batch",
        {{"items", {link(url, "Song")}}, {"preset", c.preset}, {"folder", c.folder}});
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << c.preset << reply.text;
    ASSERT_EQ(reply.body["tasks"].size(), 1u) << reply.body.dump();
    const Json& task = reply.body["tasks"][0];
    EXPECT_EQ(task["kind"], c.kind) << c.preset;
    EXPECT_EQ(task["formatLabel"], c.label) << c.preset;
    EXPECT_EQ(task["fileName"], "Song" + c.extension) << c.preset;
    EXPECT_EQ(task["destDir"], c.dest.string()) << c.preset;
    EXPECT_EQ(task["batchName"], c.batch_name) << c.preset;
  }
  // Guards the first row, whose expected values come from the same function: if it returned its
  // input unchanged, that row would prove nothing about cleaning.
  EXPECT_NE(std::string(links::safe_folder_name("Road: Trip")), "Road: Trip");  // it was cleaned

  const Reply unknown = table_.dispatch(
      "downloads_start_batch", {{"items", {link("https://a.example/x")}}, {"preset", "4k"}});
  // An unknown preset counts as an undecodable argument, not as a command error. The text names
  // the member and lists accepted presets, of which `audio_m4a` is one.
  ASSERT_EQ(unknown.kind, Reply::Kind::InvalidArgs);
  EXPECT_NE(unknown.text.find("`preset`"), std::string::npos) << unknown.text;
  EXPECT_NE(unknown.text.find("`audio_m4a`"), std::string::npos) << unknown.text;
  // Here `items` is a single link object where a list is required.
  const Reply no_list = table_.dispatch(
      "downloads_start_batch", {{"items", link("https://a.example/x")}, {"preset", "best"}});
  EXPECT_EQ(no_list.kind, Reply::Kind::InvalidArgs);
  // One task per row of the table, so neither refused request left anything behind.
  EXPECT_EQ(call("downloads_list", "{}").body.size(), std::size(cases));
}

TEST_F(BatchTest, LinksPastTheQueueLimitAreRefusedNotDropped) {
  {
    // The block ends the lock before the batch command is dispatched.
    auto lock = storage_->lock();
    // The recursive query counts i from 1 to 498 and inserts one row for each. The rows are
    // failed, which still counts as open, so 500 - 498 = 2 places remain.
    ASSERT_TRUE(lock->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 498) "
        "INSERT INTO tasks (id, url, source_host, title, kind, engine, format_label, state, "
        "position, dest_dir, file_name, created_at, updated_at) SELECT 't' || i, 'u', 'h', 't', "
        "'video', 'http', 'f', 'failed', i, '/d', 'f', 0, 0 FROM n"));
  }
  const Reply reply = table_.dispatch("downloads_start_batch",
                                      {{"items",
                                        {link("https://q.example/1"), link("https://q.example/2"),
                                         link("https://q.example/3"), link("https://q.example/4")}},
                                       {"preset", "best"}});
  // A full queue does not fail the request as a whole. The links are taken in order, so the first
  // two get the free places and the others are reported one by one.
  ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
  ASSERT_EQ(reply.body["tasks"].size(), 2u) << reply.body.dump();
  EXPECT_EQ(reply.body["refused"], Json::array({{{"url", "https://q.example/3"},
                                                 {"code", "queue_full"},
                                                 {"message", "the queue is full (500 tasks)"}},
                                                {{"url", "https://q.example/4"},
                                                 {"code", "queue_full"},
                                                 {"message", "the queue is full (500 tasks)"}}}));
}

TEST_F(BatchTest, GroupCommandsActOnEveryOpenTaskOfTheBatchAndNoOther) {
  // Unlike the fixture's add_task, this sets a batch and gives each row the next free position,
  // read and used under one lock. The batch name is "List" for each row, so a command that
  // selected by name instead of id would touch too many tasks.
  const auto insert = [&](const std::string& id, std::optional<std::string> batch,
                          const std::string& state) {
    auto lock = storage_->lock();
    auto position = storage::next_task_position(lock.connection());
    ASSERT_TRUE(storage::insert_task(lock.connection(),
                                     {.id = id,
                                      .url = "https://g.example/" + id,
                                      .source_host = "g.example",
                                      .title = id,
                                      .engine = "http",
                                      .format_label = "MP4",
                                      .dest_dir = (temp_ / "dl").string(),
                                      .file_name = id + ".mp4",
                                      .batch_id = batch,
                                      .batch_name = "List"},
                                     *position));
    ASSERT_TRUE(lock->exec("UPDATE tasks SET state = '" + state + "' WHERE id = '" + id + "'"));
  };
  insert("a1", "A", "queued");
  insert("a2", "A", "waiting");
  // A finished task inside the batch must stay untouched by all three commands.
  insert("a3", "A", "completed");
  insert("b1", "B", "queued");
  // Belongs to no batch, so no group command may reach it.
  insert("s1", std::nullopt, "queued");
  // Joins the states into one string, so a single comparison covers the tasks that must change and
  // those that must not. Each entry ends in a space, which is why the expected strings do too.
  const auto states = [&] {
    std::string text;
    for (const char* id : {"a1", "a2", "a3", "b1", "s1"}) {
      auto lock = storage_->lock();
      text += std::string(id) + ":" +
              std::string(storage::wire_name(storage::get_task(lock.connection(), id)->state)) +
              " ";
    }
    return text;
  };

  // The steps run on the same rows, each starting from the state the previous one left. Task a1
  // goes from queued to paused, then waiting, then canceled. Resuming leads to waiting and not
  // back to queued, so the original state is not restored.
  const struct {
    const char* command;
    std::string after;
  } steps[] = {
      {"downloads_pause_batch", "a1:paused a2:paused a3:completed b1:queued s1:queued "},
      {"downloads_resume_batch", "a1:waiting a2:waiting a3:completed b1:queued s1:queued "},
      {"downloads_cancel_batch", "a1:canceled a2:canceled a3:completed b1:queued s1:queued "},
  };
  for (const auto& step : steps) {
    const Reply reply = call(step.command, R"({"batchId": "A"})");
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << step.command << reply.body.dump();
    // Success carries no data; the new states have to be read separately.
    EXPECT_EQ(reply.body, Json(nullptr));
    EXPECT_EQ(states(), step.after) << step.command;
  }
  const Reply unknown = call("downloads_pause_batch", R"({"batchId": "nope"})");
  // A well-formed id that matches no batch is the command's own error, while a missing id is
  // refused as invalid arguments.
  ASSERT_EQ(unknown.kind, Reply::Kind::Error);
  EXPECT_EQ(unknown.body["code"], "not_found");
  EXPECT_EQ(call("downloads_cancel_batch", "{}").kind, Reply::Kind::InvalidArgs);
}

// The whole path with Debian's yt-dlp and FFmpeg, offline: a local site serves three clips.
TEST(BatchDownload, ThreeLinksLandInTheBatchFolderAndTheLibrary) {
  const auto ffmpeg = lumeroa::testing::system_ffmpeg();
  // Without the real tools the test is skipped and not failed, so the suite still runs on machines
  // that lack them.
  if (!fs::exists("/usr/bin/yt-dlp") || !ffmpeg) GTEST_SKIP() << "needs yt-dlp and FFmpeg";
  lumeroa::testing::TempDir temp;
  std::vector<std::string> clips;
  // Different frame sizes give clips with different bytes. Identical clips would merge in the sets
  // compared below and hide a mix-up.
  for (const char* size : {"32x24", "48x32", "64x48"}) {
    const fs::path file = temp / "site" / (std::string(size) + ".mp4");
    lumeroa::testing::make_video(*ffmpeg, size, file);
    clips.push_back(lumeroa::testing::read_file(file));
  }
  // The handler holds a reference to the clips, so they are filled before the server starts, not
  // changed afterwards, and declared earlier so that they outlive it.
  lumeroa::testing::TestHttpServer server([&clips](const lumeroa::testing::TestRequest& request) {
    // The clip is chosen by a piece of the request target. A target naming neither clip1 nor clip2
    // gets the third clip, whatever its path.
    const std::size_t index = request.target.find("clip1") != std::string::npos   ? 0
                              : request.target.find("clip2") != std::string::npos ? 1
                                                                                  : 2;
    auto response = lumeroa::testing::serve_file(clips[index], request);
    // Marks the response as a video, so the client does not take it for a page to be searched for
    // links.
    response.headers.emplace_back("Content-Type", "video/mp4");
    return response;
  });

  platform::Environment env;
  // The home folder lies in the temporary folder too, so the test stays away from the user's own
  // files.
  env.home = (temp / "home").string();
  const fs::path downloads = temp / "downloads";
  auto app = AppState::start(env, {.data_dir = temp / "data", .download_dir = downloads});
  ASSERT_TRUE(app) << app.error();
  const CommandTable& commands = (*app)->commands();
  // The files are compared with what was served: nothing is written into them.
  ASSERT_EQ(commands.dispatch("settings_set", {{"key", "writeTags"}, {"value", false}}).kind,
            Reply::Kind::Ok);

  // This request asks for an immediate start, and AppState brings the application's own limits, so
  // the downloads really run here, unlike in the fixture's manager.
  const Json request = {{"items",
                         {link(server.url("/clip1.mp4")), link(server.url("/clip2.mp4")),
                          link(server.url("/clip3.mp4"))}},
                        {"preset", "best"},
                        {"folder", "Holiday"},
                        {"startNow", true}};
  const Reply started = commands.dispatch("downloads_start_batch", request);
  ASSERT_EQ(started.kind, Reply::Kind::Ok) << started.text << started.body.dump();
  ASSERT_EQ(started.body["tasks"].size(), 3u) << started.body.dump();

  // Collects final paths from the history. Being a set, it reaches three only when three different
  // files were completed.
  const auto completed = [&] {
    std::set<std::string> paths;
    for (const Json& entry : commands.dispatch("history_list", {}).body) {
      if (entry.value("status", "") == "completed") paths.insert(entry["finalPath"]);
    }
    return paths;
  };
  // The downloads run in the background, so the history is polled for up to 120 seconds. On
  // failure both history and queue are printed, to show where a task got stuck.
  const bool done = lumeroa::testing::wait_for([&] { return completed().size() == 3; }, 120s);
  ASSERT_TRUE(done) << commands.dispatch("history_list", {}).body.dump()
                    << commands.dispatch("downloads_list", {}).body.dump();
  std::set<std::string> contents;
  for (const std::string& path : completed()) {
    EXPECT_EQ(fs::path(path).parent_path(), downloads / "Holiday");
    contents.insert(lumeroa::testing::read_file(path));
  }
  // Compared as sets because the order of completion is not fixed. Equality means that each clip
  // arrived byte for byte and none arrived twice.
  EXPECT_EQ(contents, std::set<std::string>(clips.begin(), clips.end()));
  // Each download is an item of its own in the library, once its completion is announced.
  for (const Json& task : started.body["tasks"]) {
    const Json by_task = {{"taskId", task["id"]}};
    // Polled for each task because the library item may come later than the history row. Until it
    // exists, the reply is not an object.
    EXPECT_TRUE(lumeroa::testing::wait_for(
        [&] { return commands.dispatch("library_by_task", by_task).body.is_object(); }, 10s))
        << task.dump();
    const Json item = commands.dispatch("library_by_task", by_task).body;
    EXPECT_EQ(item.value("sourceUrl", ""), task["url"]) << item.dump();
  }

  // The same links are now skipped for another reason than in the queue test: the tasks are
  // finished, and the match is found in the library.
  const Reply again = commands.dispatch("downloads_start_batch", request);
  ASSERT_EQ(again.kind, Reply::Kind::Ok) << again.text;
  EXPECT_EQ(again.body["tasks"], Json::array());
  ASSERT_EQ(again.body["skipped"].size(), 3u) << again.body.dump();
  for (const Json& skipped : again.body["skipped"]) {
    EXPECT_EQ(skipped["reason"], "Already in your library");
  }
}

}  // namespace
}  // namespace lumeroa::app
