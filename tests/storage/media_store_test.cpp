// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/media_store.h"

#include <cmath>
#include <fstream>
#include <limits>

#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

using MediaStore = StorageTest;

// Follows stored media rows through their life: registering, refreshing, probing, going missing,
// renaming and deleting, together with the folder, presence and statistics queries and the JSON
// form. The path decides whether an insert adds or refreshes a row, and the returned id is the
// handle for later calls. Calls return a result holding a value or a StorageError, and the tests
// check both sides. Raw exec() statements set times, sizes and kinds that a test needs exactly or
// that normal calls would not write.
TEST_F(MediaStore, RegisteringTheSamePathTwiceRefreshesOneRow) {
  auto first = insert_or_refresh_media(db(), {.path = "/m/clip.mp4",
                                              .title = "Clip",
                                              .kind = MediaKind::Video,
                                              .source_host = "example.com",
                                              .source_url = "https://example.com/clip",
                                              .task_id = "t1",
                                              .size_bytes = 100});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(store_probe_result(db(), first->id,
                                 {.duration_secs = 12.5,
                                  .width = 1920,
                                  .height = 1080,
                                  .video_codec = "h264",
                                  .audio_codec = "aac",
                                  .container = "mov",
                                  .kind = MediaKind::Video,
                                  .thumbnail = "/t/1.jpg"}));
  ASSERT_TRUE(set_media_missing(db(), first->id, true));
  // Times of 1 make the refresh visible: added_at must stay at 1 while modified_at must move on.
  exec("UPDATE media SET added_at = 1, modified_at = 1");

  // Differs from the stored row in title, kind and size, and gives no source. Only the size is
  // taken over; the refresh also clears the missing mark and keeps the probe data.
  auto second = insert_or_refresh_media(
      db(), {.path = "/m/clip.mp4", .title = "Other", .kind = MediaKind::Audio, .size_bytes = 250});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->title, "Clip");
  EXPECT_EQ(second->kind, MediaKind::Video);
  EXPECT_EQ(second->size_bytes, 250u);
  EXPECT_FALSE(second->missing);
  EXPECT_EQ(second->added_at, 1);
  EXPECT_GT(second->modified_at, 1);
  EXPECT_EQ(second->source_host, "example.com");
  EXPECT_EQ(second->source_url, "https://example.com/clip");
  EXPECT_EQ(second->task_id, "t1");
  EXPECT_EQ(second->duration_secs, 12.5);
  EXPECT_EQ(second->thumbnail, "/t/1.jpg");
  EXPECT_TRUE(second->probed);

  // A source field that is given replaces the stored one, while an absent one, here the task id,
  // leaves it alone.
  auto third = insert_or_refresh_media(
      db(), {.path = "/m/clip.mp4", .title = "x", .source_host = "new.org", .size_bytes = 250});
  EXPECT_EQ(third->source_host, "new.org");
  EXPECT_EQ(third->task_id, "t1");
  EXPECT_EQ(list_media_presence(db())->size(), 1u);
}

TEST_F(MediaStore, FoldersOfStoredMediaOnceEach) {
  // "/a-b" sorts between the files of "/a", so "/a" comes up twice while walking the paths.
  for (const char* path : {"/a/x.mp4", "/a-b/y.mp4", "/a/z.mp4", "/a/sub/w.mp4", "/root.mp4",
                           "/v/Lumeroa/clip.mp4", "/v/Lumeroa/clip2.mp4"}) {
    ASSERT_TRUE(insert_or_refresh_media(db(), {.path = path, .title = "T"}));
  }
  std::vector<std::string> under;
  // The match has to end at a folder boundary, or "/a-b/y.mp4" would come along with the files of
  // "/a".
  const auto inside = list_media_presence_under(db(), "/a");
  for (const auto& row : *inside) under.push_back(row.path);
  EXPECT_EQ(under, (std::vector<std::string>{"/a/sub/w.mp4", "/a/x.mp4", "/a/z.mp4"}));
  // The root already ends in a slash. Adding another would look for paths starting with "//" and
  // find none of the seven; the trailing slash in the next call is the same case.
  EXPECT_EQ(list_media_presence_under(db(), "/")->size(), 7u);
  EXPECT_EQ(list_media_presence_under(db(), "/v/Lumeroa/")->size(), 2u);
  // A folder is listed only when a file lies directly in it, so "/v" is absent although
  // "/v/Lumeroa" is there.
  const std::vector<std::string> folders{"/", "/a", "/a-b", "/a/sub", "/v/Lumeroa"};
  EXPECT_EQ(*list_media_folders(db()), folders);
  // The same from the file, on a connection of its own, while this one holds the lock.
  auto from_file = list_media_folders(temp_ / "lumeroa.db");
  ASSERT_TRUE(from_file.has_value()) << from_file.error().message();
  EXPECT_EQ(*from_file, folders);
}

TEST_F(MediaStore, FoldersFromAFileThatIsNoDatabaseFailAsDamaged) {
  const auto path = temp_ / "not-a-database.db";
  {
    // The inner scope closes the stream, so the bytes are written out before the file is opened as
    // a database.
    std::ofstream out(path, std::ios::binary);
    // The content must not be empty, because SQLite takes a file of zero bytes for a new, empty
    // database.
    out << std::string(8192, 'x');
  }
  auto folders = list_media_folders(path);
  ASSERT_FALSE(folders.has_value());
  EXPECT_EQ(folders.error().kind(), StorageError::Kind::Damaged) << folders.error().message();
}

TEST_F(MediaStore, PresenceMissingLocationAndDelete) {
  auto a = *insert_or_refresh_media(db(), {.path = "/m/a.mp4", .title = "A"});
  auto b =
      *insert_or_refresh_media(db(), {.path = "/m/b.mp3", .title = "B", .kind = MediaKind::Audio});
  ASSERT_TRUE(set_media_missing(db(), b.id, true));
  auto presence = *list_media_presence(db());
  ASSERT_EQ(presence.size(), 2u);
  // Presence lists missing rows too, each with its flag, unlike the library listing and the
  // statistics, which leave them out.
  for (const auto& row : presence) EXPECT_EQ(row.missing, row.id == b.id) << row.path;

  ASSERT_TRUE(update_media_location(db(), a.id, "/m/renamed.mp4", "Renamed"));
  auto moved = *get_media(db(), a.id);
  EXPECT_EQ(moved.path, "/m/renamed.mp4");
  EXPECT_EQ(moved.title, "Renamed");
  EXPECT_TRUE(get_media(db(), b.id)->missing);  // still returned by id

  ASSERT_TRUE(delete_media(db(), a.id));
  // These calls notice when no row has the id, so each one fails once the row is deleted.
  for (auto result : {set_media_missing(db(), a.id, false),
                      update_media_location(db(), a.id, "/x", "x"), delete_media(db(), a.id)}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "task " + std::to_string(a.id) + " not found");
  }
  EXPECT_EQ(get_media(db(), a.id).error().kind(), StorageError::Kind::NotFound);
  // Unchecked writes accept unknown ids.
  EXPECT_TRUE(mark_media_probed(db(), a.id));
  EXPECT_TRUE(store_probe_result(db(), a.id, {}));

  // A path already taken by another row cannot be taken by a rename.
  auto c = *insert_or_refresh_media(db(), {.path = "/m/c.mp4", .title = "C"});
  // A rename onto a taken path is an error, whereas inserting the same path would refresh its row.
  // It surfaces as a plain Sqlite error, not as a kind of its own.
  auto clash = update_media_location(db(), c.id, "/m/b.mp3", "B");
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind(), StorageError::Kind::Sqlite);
}

TEST_F(MediaStore, StatsCountOnlyPresentFilesByKind) {
  // An SQL sum over no rows is NULL, and this must read as 0.
  EXPECT_EQ(*media_stats(db()), MediaStats{});
  insert_or_refresh_media(db(), {.path = "/v1", .title = "v", .size_bytes = 100});
  insert_or_refresh_media(db(), {.path = "/v2", .title = "v", .size_bytes = 50});
  insert_or_refresh_media(db(),
                          {.path = "/a1", .title = "a", .kind = MediaKind::Audio, .size_bytes = 7});
  auto gone = *insert_or_refresh_media(
      db(), {.path = "/a2", .title = "a", .kind = MediaKind::Audio, .size_bytes = 1000});
  ASSERT_TRUE(set_media_missing(db(), gone.id, true));
  // In order: 3 files with 100 + 50 + 7 = 157 bytes, 2 videos with 150 and 1 audio file with 7.
  // The 1000 bytes of the missing file count nowhere.
  EXPECT_EQ(*media_stats(db()), (MediaStats{3, 157, 2, 150, 1, 7}));
  exec("UPDATE media SET size_bytes = -500 WHERE path = '/a1'");
  // Converted straight to unsigned, -500 would become a number close to 2^64.
  EXPECT_EQ(media_stats(db())->audio_bytes, 0u);  // a negative sum reads as 0
}

TEST_F(MediaStore, ProbeBatchNewestFirstAndThumbnailReset) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    auto media = *insert_or_refresh_media(db(), {.path = "/m/" + std::to_string(i), .title = "t"});
    // Rows inserted in a quick loop could share a time, so each gets its own and the newest-first
    // order is certain.
    exec("UPDATE media SET added_at = " + std::to_string(100 + i) +
         " WHERE id = " + std::to_string(media.id));
    ids.push_back(media.id);
  }
  ASSERT_TRUE(mark_media_probed(db(), ids[4]));
  ASSERT_TRUE(set_media_missing(db(), ids[3], true));
  // The row at index 4 is probed and the one at 3 is missing, so 2, 1 and 0 remain, and the limit
  // of 2 leaves out the oldest.
  auto batch = *next_unprobed_media(db(), 2);
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].id, ids[2]);
  EXPECT_EQ(batch[1].id, ids[1]);

  // The row was inserted with the default kind, video, so the Audio given here also shows that a
  // probe replaces the kind.
  ASSERT_TRUE(store_probe_result(db(), ids[0],
                                 {.duration_secs = 3.0,
                                  .kind = MediaKind::Audio,
                                  .thumbnail = "/t/0.jpg",
                                  .artist = "Old Artist",
                                  .tag_title = "Old Title"}));
  EXPECT_EQ(get_media(db(), ids[0])->artist, "Old Artist");
  ASSERT_TRUE(store_probe_result(
      db(), ids[0], {.duration_secs = 4.0, .kind = MediaKind::Audio, .tag_title = "New Title"}));
  auto probed = *get_media(db(), ids[0]);
  EXPECT_EQ(probed.thumbnail, "/t/0.jpg");  // absent thumbnail keeps the stored one
  EXPECT_EQ(probed.kind, MediaKind::Audio);
  EXPECT_EQ(probed.duration_secs, 4.0);
  // The tags are the file's as probed last: an absent one is gone.
  EXPECT_EQ(probed.artist, std::nullopt);
  EXPECT_EQ(probed.tag_title, "New Title");

  // The result is the number of rows changed. The row at index 4 is probed but has no thumbnail,
  // so it is not counted.
  EXPECT_EQ(*reset_media_thumbnails(db()), 1);
  probed = *get_media(db(), ids[0]);
  EXPECT_EQ(probed.thumbnail, std::nullopt);
  // Clearing the flag makes the file eligible for next_unprobed_media again, so a new probe can
  // supply the thumbnail.
  EXPECT_FALSE(probed.probed);
  EXPECT_EQ(*reset_media_thumbnails(db()), 0);
}

TEST_F(MediaStore, JsonFormInMemberOrderWithNulls) {
  auto media = *insert_or_refresh_media(db(), {.path = "/m/a.mp4", .title = "A \"quoted\""});
  exec("UPDATE media SET added_at = 10, modified_at = 11");
  // The struct is a copy taken before the times were changed, so it has to be read again for the
  // literal below to match.
  media = *get_media(db(), media.id);
  EXPECT_EQ(to_json(media).dump(),
            R"({"id":1,"path":"/m/a.mp4","title":"A \"quoted\"","kind":"video","sourceHost":null,)"
            R"("sourceUrl":null,"taskId":null,"sizeBytes":0,"durationSecs":null,"width":null,)"
            R"("height":null,"videoCodec":null,"audioCodec":null,"container":null,)"
            R"("thumbnail":null,"probed":false,"missing":false,"addedAt":10,"modifiedAt":11,)"
            R"("artist":null,"tagTitle":null})");
  media.artist = "Ké";
  media.tag_title = "Song";
  EXPECT_EQ(to_json(media)["artist"], "Ké");
  EXPECT_EQ(to_json(media)["tagTitle"], "Song");
  media.duration_secs = std::numeric_limits<double>::infinity();
  // JSON has no infinity. The check looks at the value itself, not the printed text, so to_json
  // must do the conversion.
  EXPECT_TRUE(to_json(media)["durationSecs"].is_null());
  media.duration_secs = 61.25;
  media.width = 640;
  // 61.25 is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(to_json(media)["durationSecs"], 61.25);
  EXPECT_EQ(to_json(media)["width"], 640);
}

TEST_F(MediaStore, UnknownKindIsCorruption) {
  auto media = *insert_or_refresh_media(db(), {.path = "/m/a", .title = "A"});
  // The table's CHECK constraint would refuse the kind set below, so checking is switched off on
  // this connection first.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE media SET kind = 'image'");
  // Reading one row and reading a batch must both report the bad value instead of falling back to
  // some kind. The row is present and unprobed, so the batch does reach it.
  for (auto error : {get_media(db(), media.id).error(), next_unprobed_media(db(), 5).error()}) {
    EXPECT_EQ(error.message(), "corrupted value in column media.kind");
  }
}

}  // namespace
}  // namespace lumeroa::storage
