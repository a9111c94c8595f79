// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/history_store.h"

#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

using HistoryStore = StorageTest;

TEST_F(HistoryStore, InsertCopiesTheTaskAsItIsNow) {
  add_task("t");
  // The total is left unknown here, so the history row must carry 300 done bytes and an empty
  // total, not a zero.
  ASSERT_TRUE(update_task_progress(db(), "t", 300, std::nullopt));
  auto failed = insert_history(db(), *get_task(db(), "t"), HistoryStatus::Failed,
                               "network error: connection reset");
  ASSERT_TRUE(failed.has_value()) << failed.error().message();
  EXPECT_GT(failed->id, 0);
  EXPECT_EQ(failed->task_id, "t");
  EXPECT_EQ(failed->title, "Title t");
  EXPECT_EQ(failed->source_host, "example.com");
  EXPECT_EQ(failed->format_label, "MP4");
  EXPECT_EQ(failed->total_bytes, std::nullopt);
  EXPECT_EQ(failed->done_bytes, 300u);
  EXPECT_EQ(failed->status, HistoryStatus::Failed);
  EXPECT_EQ(failed->reason, "network error: connection reset");
  EXPECT_EQ(failed->final_path, std::nullopt);
  EXPECT_EQ(failed->url, "https://example.com/t.mp4");
  EXPECT_GT(failed->finished_at, 0);

  // The same task moves on and is fetched again for the second insert. That row must show the new
  // total and path, and an empty reason stays empty.
  ASSERT_TRUE(update_task_progress(db(), "t", 1000, 1000));
  ASSERT_TRUE(set_task_paths(db(), "t", std::nullopt, "/d/t.mp4"));
  auto done = insert_history(db(), *get_task(db(), "t"), HistoryStatus::Completed, std::nullopt);
  ASSERT_TRUE(done.has_value());
  EXPECT_GT(done->id, failed->id);
  EXPECT_EQ(done->total_bytes, 1000u);
  EXPECT_EQ(done->final_path, "/d/t.mp4");
  EXPECT_EQ(done->reason, std::nullopt);
}

TEST_F(HistoryStore, ListsNewestFirstWithIdBreakingTiesAndHonoursTheLimit) {
  add_task("t");
  const Task task = *get_task(db(), "t");
  // The four inserts are expected to get ids 1 to 4, which the updates below rely on. Their times
  // are then overwritten, because rows inserted this quickly have no dependable order by time.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(insert_history(db(), task, HistoryStatus::Canceled, {}));
  // Rows 1 and 2 share a time; row 3 is the oldest, row 4 the newest.
  exec("UPDATE history SET finished_at = 200 WHERE id IN (1, 2)");
  exec("UPDATE history SET finished_at = 100 WHERE id = 3");
  exec("UPDATE history SET finished_at = 300 WHERE id = 4");
  auto all = list_history(db(), 200);
  ASSERT_TRUE(all.has_value());
  std::vector<std::int64_t> order;
  for (const auto& entry : *all) order.push_back(entry.id);
  // Row 4 (300) leads, rows 2 and 1 tie at 200 so the higher id goes first, and row 3 (100) ends
  // the list.
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 2, 1, 3}));
  EXPECT_EQ(list_history(db(), 2)->size(), 2u);
  // A limit of zero means no rows, not an unlimited list.
  EXPECT_TRUE(list_history(db(), 0)->empty());
}

TEST_F(HistoryStore, ClearCountsRowsAndHistoryOutlivesTasks) {
  // Clearing an empty history succeeds with a count of 0; it is not an error.
  EXPECT_EQ(*clear_history(db()), 0);
  add_task("t");
  const Task task = *get_task(db(), "t");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(insert_history(db(), task, HistoryStatus::Completed, {}));
  exec("DELETE FROM tasks");  // no foreign key ties the rows to their task
  EXPECT_EQ(list_history(db(), 10)->size(), 3u);
  EXPECT_EQ(*clear_history(db()), 3);
  EXPECT_TRUE(list_history(db(), 10)->empty());
}

TEST_F(HistoryStore, UnknownStatusIsCorruption) {
  add_task("t");
  ASSERT_TRUE(insert_history(db(), *get_task(db(), "t"), HistoryStatus::Completed, {}));
  // SQLite skips CHECK constraints while this is on, so the update can store a status that such a
  // constraint would reject. It has to run before the update.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE history SET status = 'lost'");
  auto list = list_history(db(), 10);
  // One unreadable row fails the whole listing; it is neither skipped nor mapped to some default
  // status.
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message(), "corrupted value in column history.status");
}

}  // namespace
}  // namespace lumeroa::storage
