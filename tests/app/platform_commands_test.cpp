// SPDX-License-Identifier: GPL-3.0-or-later
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <fmt/format.h>

#include "app/asset_scope.h"
#include "app_fixture.h"
#include "storage/history_store.h"
#include "storage/settings_store.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lumeroa::testing::write_file;

using PlatformCommands = AppTest;

// Both tasks stay `queued`, so what decides here is the stored final path and the file behind it,
// not the state of the task.
TEST_F(PlatformCommands, DownloadsRevealShowsOnlyFilesThatExist) {
  add_task("done", "queued");
  add_task("waiting", "queued");
  const fs::path file = temp_ / "dl" / "a.mp4";
  write_file(file, "media");
  {
    // The block gives the storage lock back before the commands below run, since they work on the
    // same storage.
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::set_task_paths(lock.connection(), "done", std::nullopt, file.string()));
  }
  // The same reply is expected for a task that never had a file and, at the end, for one whose
  // file has been deleted. An unknown id is told apart as `not_found`.
  const Json missing =
      Json::parse(R"({"code":"file_missing","message":"The file is no longer on disk."})");
  EXPECT_EQ(call("downloads_reveal", R"({"id":"waiting"})").body, missing);
  EXPECT_EQ(call("downloads_reveal", R"({"id":"nope"})").body,
            Json::parse(R"({"code":"not_found","message":"task nope not found"})"));
  // Both refusals came before the file manager was asked to show anything.
  EXPECT_TRUE(revealed_.empty());

  const auto shown = call("downloads_reveal", R"({"id":"done"})");
  ASSERT_EQ(shown.kind, Reply::Kind::Ok);
  EXPECT_TRUE(shown.body.is_null());
  EXPECT_EQ(revealed_, std::vector<fs::path>{file});

  // The file still exists here, so the failure comes from the platform step, whose text becomes
  // the message of the reply.
  platform_error_ = "no file manager";
  EXPECT_EQ(call("downloads_reveal", R"({"id":"done"})").body,
            Json::parse(R"({"code":"reveal_failed","message":"no file manager"})"));
  // `platform_error_` is still set, yet the answer is `file_missing`: the file is checked before
  // the platform is called.
  fs::remove(file);
  EXPECT_EQ(call("downloads_reveal", R"({"id":"done"})").body, missing);
}

TEST_F(PlatformCommands, OpenFolderRecreatesTheDownloadFolder) {
  const fs::path folder = temp_ / "dl";
  // With the folder gone, the command has to create it again before it can open it.
  fs::remove_all(folder);
  const auto opened = call("downloads_open_folder", "{}");
  ASSERT_EQ(opened.kind, Reply::Kind::Ok);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(opened_, std::vector<fs::path>{folder});

  platform_error_ = "no application for folders";
  EXPECT_EQ(call("downloads_open_folder", "{}").body,
            Json::parse(R"({"code":"open_failed","message":"no application for folders"})"));

  // A download folder below a file cannot be created.
  write_file(temp_ / "file", "x");
  {
    // Written straight to the store, not through a settings command. Values are stored as JSON
    // text, hence the `dump()`, which puts the path in quotes.
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::save_setting(lock.connection(), storage::kDownloadDirKey,
                                      Json((temp_ / "file" / "sub").string()).dump()));
  }
  const auto blocked = call("downloads_open_folder", "{}");
  EXPECT_EQ(blocked.body["code"], "folder_not_writable");
  EXPECT_FALSE(blocked.body["message"].get<std::string>().empty());
}

// 501 entries are one more than the command looks through, so the first one inserted falls just
// outside. They share one existing file, which shows that the oldest is refused for its place in
// the history and not for its file.
TEST_F(PlatformCommands, HistoryRevealFindsOnlyTheNewestFiveHundredWithAFile) {
  add_task("t", "queued");
  const fs::path file = temp_ / "dl" / "a.mp4";
  write_file(file, "media");
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  {
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::set_task_paths(lock.connection(), "t", std::nullopt, file.string()));
    // Read after the path was set, because the history entries are made from this copy of the task
    // and need its final path.
    auto task = storage::get_task(lock.connection(), "t");
    for (int i = 0; i < 501; ++i) {
      auto entry = storage::insert_history(lock.connection(), *task,
                                           storage::HistoryStatus::Completed, std::nullopt);
      ASSERT_TRUE(entry);
      if (i == 0) oldest = entry->id;
      newest = entry->id;
    }
  }
  const std::string missing = "file_missing";
  // Doubled braces are literal ones to fmt: for id 7 the argument becomes {"id":7}.
  EXPECT_EQ(call("history_reveal", fmt::format(R"({{"id":{}}})", oldest)).body["code"], missing);
  // An id that was never given out gets the same code as one beyond the newest 500, unlike
  // `downloads_reveal`, which answers `not_found`.
  EXPECT_EQ(call("history_reveal", R"({"id":999999})").body["code"], missing);
  // An id sent as text is refused as a wrong argument, even though it holds a number.
  EXPECT_EQ(call("history_reveal", R"({"id":"1"})").kind, Reply::Kind::InvalidArgs);
  ASSERT_EQ(call("history_reveal", fmt::format(R"({{"id":{}}})", newest)).kind, Reply::Kind::Ok);
  EXPECT_EQ(revealed_, std::vector<fs::path>{file});
  // The entry itself is unchanged, so this shows that the disk is looked at on every call.
  fs::remove(file);
  EXPECT_EQ(call("history_reveal", fmt::format(R"({{"id":{}}})", newest)).body["code"], missing);
}

TEST_F(PlatformCommands, PickingAFolderTestsStoresAndAllowsIt) {
  // Compared again after the canceled dialog and the two failures, to show that none of them
  // touched a setting.
  const auto before = call("settings_get", "{}").body;
  // Canceled: null, nothing changes.
  const auto canceled = call("settings_pick_download_dir", "{}");
  ASSERT_EQ(canceled.kind, Reply::Kind::Ok);
  EXPECT_TRUE(canceled.body.is_null());
  // The dialog's own failures pass through as they are.
  for (const char* code : {"dialog_failed", "invalid_folder"}) {
    pick_answer_ = std::unexpected(CommandError{code, "why"});
    EXPECT_EQ(call("settings_pick_download_dir", "{}").body, (CommandError{code, "why"}.to_json()));
  }
  EXPECT_EQ(call("settings_get", "{}").body, before);

  // A folder that does not exist yet is created, proven, stored and allowed for the pages.
  const fs::path chosen = temp_ / "new" / "videos";
  // Neither `new` nor `videos` exists, so both levels have to be created.
  pick_answer_ = chosen;
  const auto picked = call("settings_pick_download_dir", "{}");
  ASSERT_EQ(picked.kind, Reply::Kind::Ok) << picked.body.dump();
  EXPECT_EQ(picked.body["downloadDir"], chosen.string());
  EXPECT_EQ(call("settings_get", "{}").body["downloadDir"], chosen.string());
  // Writing is proven with a probe file of this name, which must not be left in the user's folder.
  EXPECT_FALSE(fs::exists(chosen / ".lumeroa-write-test"));
  write_file(chosen / "clip.mp4", "x");
  EXPECT_TRUE(scope_.resolve(chosen / "clip.mp4"));

  // A folder that cannot be written keeps the stored setting.
  if (::geteuid() != 0) {  // root writes anywhere
    const fs::path locked = temp_ / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    // Mode 0500 lets the owner list and enter the folder but not create files in it, so the folder
    // exists and just the write test fails.
    pick_answer_ = locked;
    EXPECT_EQ(call("settings_pick_download_dir", "{}").body,
              Json::parse(R"({"code":"folder_not_writable",)"
                          R"("message":"Lumeroa Media cannot write to this folder."})"));
    ::chmod(locked.c_str(), 0700);
  }
  // A regular file in place of a folder gives the same code, and this case also runs for root, who
  // skips the one above.
  pick_answer_ = temp_ / "file-not-folder";
  write_file(temp_ / "file-not-folder", "x");
  EXPECT_EQ(call("settings_pick_download_dir", "{}").body["code"], "folder_not_writable");
  // Still the earlier choice after the refused picks: a folder is stored once it has passed the
  // test, not before.
  EXPECT_EQ(call("settings_get", "{}").body["downloadDir"], chosen.string());
}

TEST(AssetScope, AllowsFilesBelowAllowedFoldersOnlyAfterResolvingLinks) {
  lumeroa::testing::TempDir temp;
  const fs::path media = temp / "media";
  const fs::path secret = temp / "secret" / "key.txt";
  write_file(media / "sub" / "a.mp4", "a");
  write_file(secret, "s");
  write_file(temp / "mediaX" / "b.mp4", "b");  // shares the folder's name as a prefix
  fs::create_symlink(secret, media / "link.mp4");
  fs::create_directory_symlink(temp / "secret", media / "dirlink");
  fs::create_directory_symlink(media, temp / "alias");

  AssetScope scope;
  scope.allow(media);
  scope.allow(temp / "later");  // does not exist yet
  // The paths include ones that lie below `media` as text but lead out of it, through `..` or a
  // link, and one that looks foreign but leads in. Comparing the text of the paths would get both
  // kinds wrong.
  const struct {
    fs::path path;
    bool allowed;
  } cases[] = {
      {media / "sub" / "a.mp4", true},
      {media / "sub" / ".." / "sub" / "a.mp4", true},
      {temp / "alias" / "sub" / "a.mp4", true},  // a link into the folder leads to a file in it
      {media / ".." / "secret" / "key.txt", false},
      {media / "link.mp4", false},
      {media / "dirlink" / "key.txt", false},
      {temp / "mediaX" / "b.mp4", false},
      {media / "sub", false},  // folders are not files
      {media / "nothing.mp4", false},
      {fs::path("media/sub/a.mp4"), false},  // relative
  };
  for (const auto& c : cases) EXPECT_EQ(scope.resolve(c.path).has_value(), c.allowed) << c.path;
  // The folder comes into being after it was allowed, so `allow` has to work for a path that
  // cannot be resolved yet.
  write_file(temp / "later" / "c.mp4", "c");
  EXPECT_TRUE(scope.resolve(temp / "later" / "c.mp4"));
}

TEST(AssetScope, AFileOutsideTheAllowedFoldersWaitsForAListingUnderWay) {
  lumeroa::testing::TempDir temp;
  write_file(temp / "listed" / "a.mp4", "a");
  write_file(temp / "other" / "b.mp4", "b");
  write_file(temp / "known" / "c.mp4", "c");
  AssetScope scope;
  scope.allow(temp / "known");
  // From here until `end_listing`, a file outside the allowed folders is neither granted nor
  // refused: `resolve` blocks instead.
  scope.begin_listing();
  // A folder allowed before the listing answers at once.
  EXPECT_TRUE(scope.resolve(temp / "known" / "c.mp4"));
  // Each call gets a thread of its own because it blocks, and made directly it would hang the
  // test. `scope` is declared before the futures, whose destructors wait for their threads.
  auto listed =
      std::async(std::launch::async, [&] { return scope.resolve(temp / "listed" / "a.mp4"); });
  auto other =
      std::async(std::launch::async, [&] { return scope.resolve(temp / "other" / "b.mp4"); });
  // Neither can be answered while the listing may still allow its folder.
  EXPECT_EQ(listed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The 50 ms above have already given both threads time to start, so a look without waiting is
  // enough.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Allowing the folder must wake the waiting call by itself, as the listing has not ended yet.
  // The answer is the path with its links resolved.
  scope.allow(temp / "listed");  // found by the listing: that file is answered
  EXPECT_EQ(listed.get(), fs::canonical(temp / "listed" / "a.mp4"));
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  scope.end_listing();  // the rest is refused once the listing is over
  EXPECT_EQ(other.get(), std::nullopt);
  EXPECT_EQ(scope.resolve(temp / "other" / "b.mp4"), std::nullopt);
}

}  // namespace
}  // namespace lumeroa::app
