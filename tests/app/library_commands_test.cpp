// SPDX-License-Identifier: GPL-3.0-or-later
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
    // The file is written before its row, so a test starts with both in agreement. An extension
    // that maps to no kind is registered as video.
    const fs::path path = temp_ / "dl" / name;
    write_file(path, bytes);
    // The lock is released on return, before a test sends its next command.
    auto lock = storage_->lock();
    return storage::insert_or_refresh_media(
               lock.connection(),
               {.path = path.string(),
                .title = fs::path(name).stem().string(),
                .kind = library::kind_from_extension(path).value_or(storage::MediaKind::Video),
                .size_bytes = bytes.size()})
        ->id;
  }
  // The extra text is pasted in as raw JSON and has to begin with a comma: id 999 with `, "title":
  // "x"` gives {"id": 999, "title": "x"}. The doubled braces are fmt's way of writing a single
  // one.
  Reply call_id(std::string_view command, std::int64_t id, const std::string& more = "") {
    return call(command, fmt::format(R"({{"id": {}{}}})", id, more));
  }
};

const Json kGone =
    Json::parse(R"({"code":"not_found","message":"This item is no longer in the library."})");

// The change count follows flips of the stored flag, not calls: 0 while the file is there, 1 after
// the first look finds it gone, still 1 after the second look, and 2 once opening finds it back.
TEST_F(LibraryCommands, GetBringsTheMissingFlagInLineOnceAndUnknownIdsAreNotFound) {
  const auto id = add_media("clip.mp4");
  EXPECT_EQ(call_id("library_get", id).body["missing"], false);
  EXPECT_EQ(library_changes_, 0);
  fs::remove(temp_ / "dl" / "clip.mp4");
  EXPECT_EQ(call_id("library_get", id).body["missing"], true);
  EXPECT_EQ(library_changes_, 1);
  EXPECT_EQ(call_id("library_get", id).body["missing"], true);
  EXPECT_EQ(library_changes_, 1);
  // The refusal comes before the opener is called, which is why nothing has been recorded as
  // opened.
  EXPECT_EQ(call_id("library_open_external", id).body["code"], "file_missing");
  EXPECT_TRUE(opened_.empty());

  // The file comes back: opening it clears the mark first.
  write_file(temp_ / "dl" / "clip.mp4", "media");
  ASSERT_EQ(call_id("library_open_external", id).kind, Reply::Kind::Ok);
  EXPECT_EQ(opened_, std::vector<fs::path>{temp_ / "dl" / "clip.mp4"});
  EXPECT_EQ(library_changes_, 2);

  // No row has this id. Four commands answer with the same code and text, so a caller can treat a
  // vanished item alike wherever it meets one.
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

// The rules of renaming and deleting are the library service's (tests/library); the commands
// answer its rows and refusals.
TEST_F(LibraryCommands, RenameAndDeleteAnswerTheRowNullOrTheRefusal) {
  const auto clip = add_media("clip.webm");
  // The nine-letter extension is the point of this row: renaming it is refused below, whereas the
  // .webm file takes its new name.
  const auto odd = add_media("file.abcdefghi");
  const auto renamed = call_id("library_rename", clip, R"(, "title": "clip2")");
  ASSERT_EQ(renamed.kind, Reply::Kind::Ok) << renamed.body.dump();
  // The title replaces the stem alone; folder and extension stay, so clip.webm becomes clip2.webm.
  EXPECT_EQ(renamed.body["path"], (temp_ / "dl" / "clip2.webm").string());
  EXPECT_EQ(renamed.body["title"], "clip2");
  EXPECT_EQ(library_changes_, 1);
  EXPECT_EQ(call_id("library_rename", odd, R"(, "title": "x")").body,
            Json::parse(R"({"code":"invalid_name","message":"This name cannot be used."})"));

  const auto deleted = call_id("library_delete", clip);
  ASSERT_EQ(deleted.kind, Reply::Kind::Ok) << deleted.body.dump();
  // Success has no row left to answer with, so the body is null; the file itself goes from the
  // disk under its new name.
  EXPECT_EQ(deleted.body, Json(nullptr));
  EXPECT_FALSE(fs::exists(temp_ / "dl" / "clip2.webm"));
  // The row left over is the one whose renaming was refused.
  EXPECT_EQ(call("library_query", R"({"query": {}})").body["total"], 1);
  // One change for the rename and one for the deletion; the refused rename in between announced
  // nothing.
  EXPECT_EQ(library_changes_, 2);
}

TEST_F(LibraryCommands, TracksListTheSubtitleSidecarsBesideTheFile) {
  const auto clip = add_media("clip.mp4");
  const auto other = add_media("other.mp4");
  // Two names are decoys: clip.vtt carries no language, and clipper.fr.vtt belongs to another stem
  // that merely begins the same way. The upper-case VTT must be accepted and reported in lower
  // case.
  for (const char* name : {"clip.en-US.srt", "clip.de.VTT", "clip.vtt", "clipper.fr.vtt"}) {
    write_file(temp_ / "dl" / name, "WEBVTT\n");
  }
  const auto tracks = call_id("library_tracks", clip);
  ASSERT_EQ(tracks.kind, Reply::Kind::Ok) << tracks.text;
  const auto track = [&](const char* language, const char* label, const char* ext,
                         const char* name) {
    return Json{{"language", language},
                {"label", label},
                {"ext", ext},
                {"path", (temp_ / "dl" / name).string()}};
  };
  // Comparing the dumps pins the order of members and tracks as well. German stands before
  // English, so the list does not follow the labels.
  EXPECT_EQ(tracks.body.dump(),
            Json::array({track("de", "German", "vtt", "clip.de.VTT"),
                         track("en-US", "English (en-US)", "srt", "clip.en-US.srt")})
                .dump());
  // A file without sidecars is an empty list, which differs from an unknown item and from a call
  // without an id.
  EXPECT_EQ(call_id("library_tracks", other).body, Json::array());
  EXPECT_EQ(call_id("library_tracks", 999).body, kGone);
  EXPECT_EQ(call("library_tracks", "{}").kind, Reply::Kind::InvalidArgs);
}

TEST_F(LibraryCommands, AFinishedDownloadIsFoundByItsTask) {
  const auto id = add_media("clip.mp4");
  {
    auto lock = storage_->lock();
    // The task is written straight into the row, as no download ran here. The block ends the lock
    // before the command is called.
    ASSERT_TRUE(lock->exec("UPDATE media SET task_id = 'task-1' WHERE id = " + std::to_string(id)));
  }
  EXPECT_EQ(call("library_by_task", R"({"taskId": "task-1"})").body["id"], id);
  // An unknown task is an ordinary answer of null, not a not_found error.
  EXPECT_EQ(call("library_by_task", R"({"taskId": "task-2"})").body, Json(nullptr));
  // A file that went missing is not offered for playing.
  {
    auto lock = storage_->lock();
    // The file is still on disk, so the null below comes from the stored flag alone.
    ASSERT_TRUE(lock->exec("UPDATE media SET missing = 1"));
  }
  EXPECT_EQ(call("library_by_task", R"({"taskId": "task-1"})").body, Json(nullptr));
}

TEST_F(LibraryCommands, QueryOverviewRescanAndThumbnailClearing) {
  // Sizes of 5 and 3 bytes differ so that the overview's sums can be told apart: 8 in total, 3 of
  // them audio.
  add_media("a.mp4", "12345");
  add_media("b.mp3", "123");
  const auto page = call("library_query", R"({"query": {"search": "a", "sort": "title"}})");
  ASSERT_EQ(page.kind, Reply::Kind::Ok) << page.text;
  EXPECT_EQ(page.body["total"], 1);
  EXPECT_EQ(page.body["items"][0]["title"], "a");
  {
    auto lock = storage_->lock();
    ASSERT_TRUE(lock->exec("UPDATE media SET artist = 'Zed' WHERE title = 'a'"));
  }
  const auto by_artist = call("library_query", R"({"query": {"sort": "artist"}})");
  ASSERT_EQ(by_artist.kind, Reply::Kind::Ok) << by_artist.text;
  EXPECT_EQ(by_artist.body["items"][0]["artist"], "Zed");
  // SQLite sorts NULL first in ascending order by default, so finding the row without an artist
  // second shows that the query places it last on purpose.
  EXPECT_EQ(by_artist.body["items"][1]["artist"], Json(nullptr));
  // An unknown sort, an unknown kind, a negative limit and a missing query are all refused as bad
  // arguments, with the command's name in the text.
  for (const char* bad : {R"({"query": {"sort": "name"}})", R"({"query": {"kind": "image"}})",
                          R"({"query": {"limit": -1}})", R"({})"}) {
    const auto refused = call("library_query", bad);
    EXPECT_EQ(refused.kind, Reply::Kind::InvalidArgs) << bad;
    EXPECT_NE(refused.text.find("library_query"), std::string::npos) << refused.text;
  }

  // The body is kept in a variable because items() below merely refers to the object it walks
  // over.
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
  // Removing the folder above took both files but left their rows, hence two missing and none
  // added.
  EXPECT_EQ(rescan.body, Json::parse(R"({"added":0,"missing":2,"restored":0})"));

  write_file(temp_ / "thumbnails" / "7.jpg", std::string(1000, 'j'));
  {
    auto lock = storage_->lock();
    // Marks both rows as done, so that the clearing has something to undo.
    ASSERT_TRUE(lock->exec("UPDATE media SET probed = 1, thumbnail = 'x'"));
  }
  EXPECT_EQ(call("storage_clear_thumbnails", "{}").body, 1000);
  EXPECT_FALSE(fs::exists(temp_ / "thumbnails"));
  // This lock lasts to the end of the test, which is why it is taken after the last command.
  auto lock = storage_->lock();
  EXPECT_EQ(storage::next_unprobed_media(lock.connection(), 10)->size(), 0u);  // missing rows
  EXPECT_TRUE(lock->exec("UPDATE media SET missing = 0"));
  // Both rows wait for probing again once they count as present, so clearing the thumbnails reset
  // them even while they were marked missing.
  EXPECT_EQ(storage::next_unprobed_media(lock.connection(), 10)->size(), 2u);
}

}  // namespace
}  // namespace lumeroa::app
