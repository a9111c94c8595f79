// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>
#include <set>
#include <string>

#include "app/storage_maintenance.h"
#include "app_fixture.h"
#include "storage/history_store.h"
#include "storage/media_store.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lumeroa::testing::write_file;

using SettingsCommands = AppTest;

// Numbers outside the range are pulled to its nearest end instead of being refused: 0 becomes 1,
// 12 becomes 8, and 5 stays.
TEST_F(SettingsCommands, ConcurrencyIsClampedStoredAndApplied) {
  // The value is text because it is pasted into the JSON arguments. The last case has to be 5,
  // since the limits checked after the loop are derived from it.
  const struct {
    std::string value;
    std::uint64_t stored;
  } cases[] = {{"0", 1}, {"12", 8}, {"5", 5}};
  for (const auto& c : cases) {
    const auto reply = call("settings_set_concurrency", R"({"value": )" + c.value + "}");
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
    EXPECT_EQ(reply.body["concurrency"], c.stored);
    // Asked again through a separate command, because the reply above could show a clamped number
    // that was not stored.
    EXPECT_EQ(call("settings_get", "{}").body["concurrency"], c.stored);
  }
  EXPECT_EQ(call("settings_get", "{}").body["limits"]["maxDownloads"], 3);  // balanced, 5
  const auto performance = call("settings_set_resource_mode", R"({"mode": "performance"})");
  ASSERT_EQ(performance.kind, Reply::Kind::Ok);
  EXPECT_EQ(performance.body["resourceMode"], "performance");
  // The stored 5 is unchanged; the mode decides how much of it is used, 3 when balanced and all 5
  // here.
  EXPECT_EQ(performance.body["limits"]["maxDownloads"], 5);
  EXPECT_EQ(manager_->limits().max_downloads, 5u);  // pushed into the manager
  // The first key is checked because the object keeps its members in the order they were added.
  EXPECT_EQ(call("settings_get", "{}").body.begin().key(), "downloadDir");
  EXPECT_EQ(call("settings_get", "{}").body["downloadDir"], (temp_ / "dl").string());
  // The screens offer exactly the range the commands clamp to.
  EXPECT_EQ(call("settings_get", "{}").body["ranges"],
            core::Json::parse(R"({"concurrency": {"min": 1, "max": 8}})"));

  // Modes are matched letter for letter, so even the upper-case form of a valid one is refused.
  // The text names the argument at fault in each case, including when it is absent.
  for (const char* bad : {R"({"mode": "turbo"})", R"({"mode": "ECO"})", R"({"mode": 1})", "{}"}) {
    const auto reply = call("settings_set_resource_mode", bad);
    EXPECT_EQ(reply.kind, Reply::Kind::InvalidArgs) << bad;
    EXPECT_NE(reply.text.find("`mode`"), std::string::npos) << reply.text;
  }
  // Clamping applies to whole numbers from zero up; a negative number, a fraction and a number in
  // quotes are refused before it.
  for (const char* bad : {R"({"value": -1})", R"({"value": 2.5})", R"({"value": "3"})"}) {
    EXPECT_EQ(call("settings_set_concurrency", bad).kind, Reply::Kind::InvalidArgs) << bad;
  }
}

TEST_F(SettingsCommands, RaisingTheLimitStartsWaitingTasksAtOnce) {
  // No download command follows, so the change of mode alone has to get the waiting task going.
  add_task("a", "queued");
  call("settings_set_resource_mode", R"({"mode": "eco"})");
  // A worker picked the task up (its link leads nowhere, so it goes on to retry).
  ASSERT_TRUE(lumeroa::testing::wait_for([&] {
    // The lock is taken anew for each look and released in between, so that the worker can write
    // the task's new state.
    auto lock = storage_->lock();
    return storage::get_task(lock.connection(), "a")->state != storage::TaskState::Queued;
  }));
  // The task goes on retrying, so the manager is stopped here, while the storage and folders it
  // works with still exist.
  manager_->shutdown();
}

using HistoryCommands = AppTest;

TEST_F(HistoryCommands, ListDefaultsToTwoHundredNewestFirstAndClearCounts) {
  // Clearing an empty history is no error and counts 0.
  EXPECT_EQ(call("history_clear", "{}").body, Json(0));
  add_task("t", "failed");
  {
    auto lock = storage_->lock();
    const auto task = *storage::get_task(lock.connection(), "t");
    // Five more than the default limit, so that the default visibly cuts the list.
    for (int i = 0; i < 205; ++i) {
      ASSERT_TRUE(
          storage::insert_history(lock.connection(), task, storage::HistoryStatus::Failed, "x"));
    }
  }
  EXPECT_EQ(call("history_list", "{}").body.size(), 200u);
  // An explicit null means the same as leaving the limit out.
  EXPECT_EQ(call("history_list", R"({"limit": null})").body.size(), 200u);
  const auto five = call("history_list", R"({"limit": 5})").body;
  ASSERT_EQ(five.size(), 5u);
  // The ids count up from 1 in insertion order, so the newest of 205 entries comes first with id
  // 205.
  EXPECT_EQ(five[0]["id"], 205);
  EXPECT_EQ(five[0].begin().key(), "id");
  // Zero is taken at its word and does not fall back to the default.
  EXPECT_EQ(call("history_list", R"({"limit": 0})").body, Json::array());
  // The count covers the whole history, not just the 200 entries a list would show.
  EXPECT_EQ(call("history_clear", "{}").body, Json(205));
  EXPECT_EQ(call("history_list", "{}").body, Json::array());
}

TEST_F(HistoryCommands, AQueryFindsTitlesAndLinksIgnoringLetterCase) {
  add_task("t", "failed");
  {
    auto lock = storage_->lock();
    auto task = *storage::get_task(lock.connection(), "t");
    // The titles vary while the link stays the same, so a search for the link has to find all
    // three. Two titles hold a character that is a wildcard in SQL's LIKE.
    for (const char* title : {"Morning News", "100% Jazz", "cooking_show"}) {
      task.title = title;
      ASSERT_TRUE(
          storage::insert_history(lock.connection(), task, storage::HistoryStatus::Failed, "x"));
    }
  }
  const auto titles = [&](const std::string& query) {
    std::vector<std::string> found;
    // Building the arguments through Json escapes whatever the query contains.
    for (const auto& entry : call("history_list", Json({{"query", query}}).dump()).body) {
      found.push_back(entry["title"]);
    }
    return found;
  };
  EXPECT_EQ(titles("news"), std::vector<std::string>{"Morning News"});
  // As a wildcard this would match all three titles; finding one shows that the character is
  // escaped.
  EXPECT_EQ(titles("%"), std::vector<std::string>{"100% Jazz"});  // matched as written
  EXPECT_EQ(titles("_"), std::vector<std::string>{"cooking_show"});
  EXPECT_EQ(titles("127.0.0.1:9").size(), 3u);  // the link counts too
  // An empty query filters nothing, rather than matching nothing.
  EXPECT_EQ(titles("").size(), 3u);
  EXPECT_TRUE(titles("nothing like it").empty());
}

using StorageCommands = AppTest;

TEST_F(StorageCommands, OrphansAreTemporaryEntriesNoOpenTaskOwns) {
  const fs::path dl = temp_ / "dl";
  fs::create_directories(dl / "sub");
  add_task("paused", "paused");
  add_task("gone", "canceled");
  add_task("failed", "failed");
  {
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::set_task_paths(lock.connection(), "paused",
                                        (dl / "Video.ab12cd34ef56.part").string(), {}));
    // The canceled task still names its part file, so the file becomes an orphan through the
    // task's state, not through a missing path.
    ASSERT_TRUE(storage::set_task_paths(lock.connection(), "gone",
                                        (dl / "Gone.aaaaaaaaaaaa.part").string(), {}));
    ASSERT_TRUE(storage::set_task_paths(lock.connection(), "failed",
                                        (dl / "Failed.bbbbbbbbbbbb.part").string(), {}));
  }
  write_file(dl / "Video.ab12cd34ef56.part", std::string(100, 'p'));  // kept: paused task
  fs::create_directories(dl / "Video.ab12cd34ef56.part.d");           // kept: its work folder
  write_file(dl / "Video.ab12cd34ef56.part.d" / "frag", std::string(50, 'f'));
  // A failed task can be taken up again, so its partial data counts as owned.
  write_file(dl / "Failed.bbbbbbbbbbbb.part", std::string(30, 'f'));  // kept: failed is open
  write_file(dl / "Gone.aaaaaaaaaaaa.part", std::string(1000, 'g'));  // orphan
  write_file(dl / "CLIP.PART", std::string(10, 'c'));                 // orphan, any case
  // A work folder counts as one entry, but its size includes the files at every depth: 7 bytes in
  // it and 3 below.
  fs::create_directories(dl / "Old.cccccccccccc.part.d" / "deep");    // orphan folder
  write_file(dl / "Old.cccccccccccc.part.d" / "a", std::string(7, 'a'));
  write_file(dl / "Old.cccccccccccc.part.d" / "deep" / "b", std::string(3, 'b'));
  write_file(dl / "sub" / "Nested.part", std::string(500, 'n'));  // never considered
  write_file(dl / "movie.mp4", std::string(40, 'm'));             // not temporary

  const auto usage = call("storage_usage", "{}");
  ASSERT_EQ(usage.kind, Reply::Kind::Ok);
  EXPECT_EQ(usage.body["orphanTempCount"], 3);
  // The lone part file, CLIP.PART and the two files of the old work folder, in that order.
  EXPECT_EQ(usage.body["orphanTempBytes"], 1000 + 10 + 10);
  EXPECT_EQ(usage.body["downloadDir"], dl.string());
  EXPECT_TRUE(usage.body["disk"].is_object());

  // The answer is the number of bytes freed, equal to what the usage report announced just before.
  EXPECT_EQ(call("storage_clean_temp", "{}").body, Json(1020));
  EXPECT_FALSE(fs::exists(dl / "Gone.aaaaaaaaaaaa.part"));
  EXPECT_FALSE(fs::exists(dl / "Old.cccccccccccc.part.d"));
  EXPECT_TRUE(fs::exists(dl / "Video.ab12cd34ef56.part"));
  // The paused task recorded the .part path alone, so the matching .part.d folder has to be
  // recognised as its property too.
  EXPECT_TRUE(fs::exists(dl / "Video.ab12cd34ef56.part.d" / "frag"));
  EXPECT_TRUE(fs::exists(dl / "Failed.bbbbbbbbbbbb.part"));
  EXPECT_TRUE(fs::exists(dl / "sub" / "Nested.part"));
  EXPECT_EQ(call("storage_usage", "{}").body["orphanTempCount"], 0);
}

// A paused download's part file and an orphan beside it; when the open tasks cannot be
// listed, the paused download's data cannot be told from the orphan and both stay.
TEST_F(StorageCommands, CleaningDeletesNothingWhenTheOpenTasksCannotBeListed) {
  const fs::path dl = temp_ / "dl";
  fs::create_directories(dl);
  add_task("paused", "paused");
  {
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::set_task_paths(lock.connection(), "paused",
                                        (dl / "Video.ab12cd34ef56.part").string(), {}));
  }
  write_file(dl / "Video.ab12cd34ef56.part", std::string(100, 'p'));
  write_file(dl / "Gone.aaaaaaaaaaaa.part", std::string(10, 'g'));
  {
    auto lock = storage_->lock();
    // Renaming the table makes the listing fail with a real SQL error while the files stay as they
    // were.
    ASSERT_TRUE(lock->exec("ALTER TABLE tasks RENAME TO tasks_elsewhere"));
  }
  const auto reply = call("storage_clean_temp", "{}");
  // The failure has to surface as an error; an answer of 0 bytes would look like a folder with
  // nothing to clean.
  ASSERT_EQ(reply.kind, Reply::Kind::Error) << reply.text;
  EXPECT_EQ(reply.body["code"], "storage");
  EXPECT_TRUE(fs::exists(dl / "Video.ab12cd34ef56.part"));
  EXPECT_TRUE(fs::exists(dl / "Gone.aaaaaaaaaaaa.part"));
  // The usage report claims no orphans it cannot vouch for.
  EXPECT_EQ(call("storage_usage", "{}").body["orphanTempCount"], 0);
}

// The open tasks are asked again just before deleting: what they name then stays, and a
// failure then deletes nothing.
TEST(CleanOrphanTemp, RecheckBeforeDeletingDecidesWhatGoes) {
  using Paths = storage::Result<std::set<std::string>>;
  // Each case sets the answer to the second listing, the expected result, and which of the two
  // files should still exist afterwards.
  const struct {
    const char* name;
    std::function<Paths(const fs::path&)> recheck;
    storage::Result<std::uint64_t> freed;
    bool started_kept;
    bool other_kept;
  } cases[] = {
      {"listing fails",
       [](const fs::path&) -> Paths {
         return std::unexpected(storage::StorageError::sqlite(1, "no such table: tasks"));
       },
       std::unexpected(storage::StorageError::sqlite(1, "no such table: tasks")), true, true},
      {"a download started meanwhile",
       [](const fs::path& dl) -> Paths { return std::set{(dl / "New.part").string()}; }, 20, true,
       false},
  };
  for (const auto& c : cases) {
    lumeroa::testing::TempDir temp;
    const fs::path dl = temp / "dl";
    fs::create_directories(dl);
    write_file(dl / "New.part", std::string(30, 'n'));
    write_file(dl / "Old.part", std::string(20, 'o'));
    int asked = 0;
    // The first listing names no file, so both part files start out as orphans; from the second
    // call on, the case's own answer counts.
    const auto freed = clean_orphan_temp(
        [&]() -> Paths { return ++asked == 1 ? Paths(std::set<std::string>{}) : c.recheck(dl); },
        dl);
    // One recheck covers the whole run, however many orphans were found; here there are two.
    EXPECT_EQ(asked, 2) << c.name;
    // Only success or failure is compared here, not the error itself; the bytes are checked when
    // there are some.
    ASSERT_EQ(freed.has_value(), c.freed.has_value()) << c.name;
    if (freed) {
      EXPECT_EQ(*freed, *c.freed) << c.name;
    }
    EXPECT_EQ(fs::exists(dl / "New.part"), c.started_kept) << c.name;
    // When the recheck names New.part, it stays and Old.part goes, which frees 20 of the 50 bytes.
    // When the recheck fails, both stay.
    EXPECT_EQ(fs::exists(dl / "Old.part"), c.other_kept) << c.name;
  }
}

TEST_F(StorageCommands, UsageWithoutADownloadFolderAndWithLibraryAndThumbnails) {
  {
    auto lock = storage_->lock();
    // The row needs no real file: the library's 300 bytes come from the recorded size.
    ASSERT_TRUE(storage::insert_or_refresh_media(
        lock.connection(), {.path = "/m/a", .title = "a", .size_bytes = 300}));
  }
  fs::create_directories(temp_ / "thumbnails" / "sub");
  // Two files of equal size, so a report of 64 rather than 128 shows that the subfolder is left
  // out.
  write_file(temp_ / "thumbnails" / "1.jpg", std::string(64, 'j'));
  write_file(temp_ / "thumbnails" / "sub" / "2.jpg", std::string(64, 'j'));  // not counted
  const auto usage = call("storage_usage", "{}");
  ASSERT_EQ(usage.kind, Reply::Kind::Ok);
  // The download folder has not been created in this test, and the report treats that as no
  // orphans instead of failing.
  EXPECT_EQ(usage.body["orphanTempCount"], 0);
  EXPECT_EQ(usage.body["libraryBytes"], 300);
  EXPECT_EQ(usage.body["thumbnailBytes"], 64);
  EXPECT_TRUE(usage.body["disk"]["total"].get<std::uint64_t>() > 0);  // the nearest parent's volume
  // Cleaning a folder that does not exist frees 0 bytes and is no error.
  EXPECT_EQ(call("storage_clean_temp", "{}").body, Json(0));
  const auto keys = [&] {
    std::vector<std::string> out;
    for (auto it = usage.body.begin(); it != usage.body.end(); ++it) out.push_back(it.key());
    return out;
  }();
  // Comparing against a vector fixes the order of the members as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"downloadDir", "disk", "libraryBytes", "thumbnailBytes",
                                            "orphanTempBytes", "orphanTempCount"}));
}

}  // namespace
}  // namespace lumeroa::app
