#include <fmt/format.h>

#include "app_fixture.h"
#include "library/media_files.h"
#include "storage/media_store.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lumeroa::testing::write_file;

class LibraryCommands : public AppTest {
 protected:
  // A registered file in the download folder.
  std::int64_t add_media(const std::string& name, const std::string& bytes = "media") {
    const fs::path path = temp_ / "dl" / name;
    write_file(path, bytes);
    auto lock = storage_->lock();
    return storage::insert_or_refresh_media(
               lock.connection(),
               {.path = path.string(),
                .title = fs::path(name).stem().string(),
                .kind = library::kind_from_extension(path).value_or(storage::MediaKind::Video),
                .size_bytes = bytes.size()})
        ->id;
  }
  Reply call_id(std::string_view command, std::int64_t id, const std::string& more = "") {
    return call(command, fmt::format(R"({{"id": {}{}}})", id, more));
  }
};

const Json kGone =
    Json::parse(R"({"code":"not_found","message":"This item is no longer in the library."})");

TEST_F(LibraryCommands, GetBringsTheMissingFlagInLineOnceAndUnknownIdsAreNotFound) {
  const auto id = add_media("clip.mp4");
  EXPECT_EQ(call_id("library_get", id).body["missing"], false);
  EXPECT_EQ(library_changes_, 0);
  fs::remove(temp_ / "dl" / "clip.mp4");
  EXPECT_EQ(call_id("library_get", id).body["missing"], true);
  EXPECT_EQ(library_changes_, 1);
  EXPECT_EQ(call_id("library_get", id).body["missing"], true);
  EXPECT_EQ(library_changes_, 1);
  EXPECT_EQ(call_id("library_open_external", id).body["code"], "file_missing");
  EXPECT_TRUE(opened_.empty());

  // The file comes back: opening it clears the mark first.
  write_file(temp_ / "dl" / "clip.mp4", "media");
  ASSERT_EQ(call_id("library_open_external", id).kind, Reply::Kind::Ok);
  EXPECT_EQ(opened_, std::vector<fs::path>{temp_ / "dl" / "clip.mp4"});
  EXPECT_EQ(library_changes_, 2);

  EXPECT_EQ(call_id("library_get", 999).body, kGone);
  EXPECT_EQ(call_id("library_open_external", 999).body, kGone);
  EXPECT_EQ(call_id("library_delete", 999).body, kGone);
  EXPECT_EQ(call_id("library_rename", 999, R"(, "title": "x")").body, kGone);
  // The reveal reads the row as the other stores do, with their text.
  EXPECT_EQ(call_id("library_reveal", 999).body,
            Json::parse(R"({"code":"not_found","message":"task 999 not found"})"));
  ASSERT_EQ(call_id("library_reveal", id).kind, Reply::Kind::Ok);
  EXPECT_EQ(revealed_.size(), 1u);
}

TEST_F(LibraryCommands, RenameKeepsTheFolderAndTheExtensionAndNeverOverwrites) {
  const auto clip = add_media("clip.webm");
  add_media("clip2.webm");
  const auto upper = add_media("Loud.MP4");
  const auto odd = add_media("file.abcdefghi");

  const auto taken = call_id("library_rename", clip, R"(, "title": "clip2")");
  ASSERT_EQ(taken.kind, Reply::Kind::Ok) << taken.body.dump();
  EXPECT_EQ(taken.body["path"], (temp_ / "dl" / "clip2 (1).webm").string());
  EXPECT_EQ(taken.body["title"], "clip2 (1)");
  EXPECT_TRUE(fs::exists(temp_ / "dl" / "clip2 (1).webm"));
  EXPECT_EQ(lumeroa::testing::read_file(temp_ / "dl" / "clip2.webm"), "media");
  EXPECT_EQ(library_changes_, 1);

  // The same name again: nothing moves, nothing is announced.
  const auto same = call_id("library_rename", clip, R"j(, "title": "clip2 (1)")j");
  EXPECT_EQ(same.body["path"], taken.body["path"]);
  EXPECT_EQ(library_changes_, 1);

  const std::string long_title(250, 'x');
  const auto shortened = call_id("library_rename", upper, R"(, "title": ")" + long_title + "\"");
  // At most 200 characters are taken; the file-name rules may shorten the name further.
  const std::string shortened_title = shortened.body["title"];
  EXPECT_GT(shortened_title.size(), 100u);
  EXPECT_LE(shortened_title.size(), 200u);
  EXPECT_EQ(shortened_title, std::string(shortened_title.size(), 'x'));
  EXPECT_EQ(fs::path(shortened.body["path"].get<std::string>()).extension(), ".mp4");

  const auto unsafe = call_id("library_rename", upper, R"(, "title": "a/b:c*?")");
  ASSERT_EQ(unsafe.kind, Reply::Kind::Ok);
  const fs::path unsafe_path = unsafe.body["path"].get<std::string>();
  EXPECT_EQ(unsafe_path.parent_path(), temp_ / "dl");
  EXPECT_TRUE(fs::exists(unsafe_path));

  EXPECT_EQ(call_id("library_rename", odd, R"(, "title": "x")").body,
            Json::parse(R"({"code":"invalid_name","message":"This name cannot be used."})"));
}

TEST_F(LibraryCommands, DeleteRemovesFileThumbnailAndRowEvenWhenTheFileIsGone) {
  const auto kept = add_media("kept.mp4");
  const auto gone = add_media("gone.mp4");
  write_file(temp_ / "thumbnails" / "1.jpg", "jpeg");
  {
    auto lock = storage_->lock();
    ASSERT_TRUE(
        storage::store_probe_result(lock.connection(), kept,
                                    {.kind = storage::MediaKind::Video,
                                     .thumbnail = (temp_ / "thumbnails" / "1.jpg").string()}));
  }
  ASSERT_EQ(call_id("library_delete", kept).kind, Reply::Kind::Ok);
  EXPECT_FALSE(fs::exists(temp_ / "dl" / "kept.mp4"));
  EXPECT_FALSE(fs::exists(temp_ / "thumbnails" / "1.jpg"));
  fs::remove(temp_ / "dl" / "gone.mp4");
  ASSERT_EQ(call_id("library_delete", gone).kind, Reply::Kind::Ok);
  EXPECT_EQ(call("library_query", R"({"query": {}})").body["total"], 0);
  EXPECT_EQ(library_changes_, 2);
}

TEST_F(LibraryCommands, QueryOverviewRescanAndThumbnailClearing) {
  add_media("a.mp4", "12345");
  add_media("b.mp3", "123");
  const auto page = call("library_query", R"({"query": {"search": "a", "sort": "title"}})");
  ASSERT_EQ(page.kind, Reply::Kind::Ok) << page.text;
  EXPECT_EQ(page.body["total"], 1);
  EXPECT_EQ(page.body["items"][0]["title"], "a");
  for (const char* bad : {R"({"query": {"sort": "name"}})", R"({"query": {"kind": "image"}})",
                          R"({"query": {"limit": -1}})", R"({})"}) {
    const auto refused = call("library_query", bad);
    EXPECT_EQ(refused.kind, Reply::Kind::InvalidArgs) << bad;
    EXPECT_NE(refused.text.find("library_query"), std::string::npos) << refused.text;
  }

  const auto overview = call("library_overview", "{}").body;
  std::vector<std::string> members;
  for (const auto& [key, value] : overview.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"stats", "disk", "downloadDir"}));
  EXPECT_EQ(overview["stats"]["count"], 2);
  EXPECT_EQ(overview["stats"]["totalBytes"], 8);
  EXPECT_EQ(overview["stats"]["audioBytes"], 3);
  // A download folder that does not exist yet is measured on the volume that would hold it.
  fs::remove_all(temp_ / "dl");
  EXPECT_GT(call("library_overview", "{}").body["disk"]["total"].get<std::uint64_t>(), 0u);

  const auto rescan = call("library_rescan", "{}");
  EXPECT_EQ(rescan.body, Json::parse(R"({"added":0,"missing":2,"restored":0})"));

  write_file(temp_ / "thumbnails" / "7.jpg", std::string(1000, 'j'));
  {
    auto lock = storage_->lock();
    ASSERT_TRUE(lock->exec("UPDATE media SET probed = 1, thumbnail = 'x'"));
  }
  EXPECT_EQ(call("storage_clear_thumbnails", "{}").body, 1000);
  EXPECT_FALSE(fs::exists(temp_ / "thumbnails"));
  auto lock = storage_->lock();
  EXPECT_EQ(storage::next_unprobed_media(lock.connection(), 10)->size(), 0u);  // missing rows
  EXPECT_TRUE(lock->exec("UPDATE media SET missing = 0"));
  EXPECT_EQ(storage::next_unprobed_media(lock.connection(), 10)->size(), 2u);
}

}  // namespace
}  // namespace lumeroa::app
