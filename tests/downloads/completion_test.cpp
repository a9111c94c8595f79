// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/completion.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::downloads {
namespace {

// Follows download events from the channel to their receivers. The first test queues events and
// records, in one list, what the forwarder's two callbacks get, so the order between hand-off and
// emitted JSON can be compared. The second calls record_history and checks both of its effects,
// the event on the channel and the row in the database.
TEST(EventForwarder, HandsCompletedDownloadsToTheLibraryBeforePassingTheTaskEventOn) {
  std::mutex mutex;
  std::vector<std::string> seen;  // hand-offs and emitted events, in order
  EventChannel channel;
  {
    // The inner block destroys the forwarder before the list is compared below without the lock.
    // The channel is declared outside it and so outlives the forwarder that reads it.
    EventForwarder forwarder(
        channel,
        [&](const storage::Task& task) {
          std::lock_guard lock(mutex);
          // The path is read without a check, so the hand-off may only be made for tasks that have
          // one.
          seen.push_back("handoff " + *task.final_path);
        },
        [&](const core::Json& event) {
          std::lock_guard lock(mutex);
          seen.push_back("emit " + event["type"].get<std::string>());
        });
    // Only the first task meets both conditions, completed and with a final path. The other two
    // each miss one, and must still be emitted as task events.
    storage::Task done{.id = "a", .state = storage::TaskState::Completed, .final_path = "/d/a.mp4"};
    storage::Task no_path{.id = "b", .state = storage::TaskState::Completed};
    storage::Task failed{.id = "c", .state = storage::TaskState::Failed, .final_path = "/d/c.mp4"};
    emit_event(channel, ProgressEvent{"a", {}});
    emit_event(channel, TaskEvent{done});
    emit_event(channel, HistoryEvent{{.task_id = "a"}});
    emit_event(channel, TaskEvent{no_path});
    emit_event(channel, TaskEvent{failed});
    // Five events and one hand-off make six entries.
    ASSERT_TRUE(lumeroa::testing::wait_for([&] {
      std::lock_guard lock(mutex);
      return seen.size() == 6;
    }));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"emit progress", "handoff /d/a.mp4", "emit task",
                                            "emit history", "emit task", "emit task"}));
}

TEST(RecordHistory, WritesTheRowAndAnnouncesIt) {
  // Declared before the storage, so it is destroyed after it and outlasts the open database.
  lumeroa::testing::TempDir temp;
  auto storage = *storage::open_database(temp / "lumeroa.db");
  EventChannel channel;
  const storage::Task task{.id = "t",
                           .url = "https://e.com/a",
                           .source_host = "e.com",
                           .title = "A",
                           .format_label = "MP4",
                           .downloaded_bytes = 9};
  record_history(*storage, channel, task, storage::HistoryStatus::Failed, "the disk is full");
  // The wait is bounded, so a missing event fails the test instead of hanging it.
  auto event = channel.receive_for(std::chrono::seconds(1));
  ASSERT_TRUE(event.has_value());
  const auto& entry = std::get<HistoryEvent>(*event).entry;
  EXPECT_EQ(entry.task_id, "t");
  EXPECT_EQ(entry.done_bytes, 9u);
  EXPECT_EQ(entry.reason, "the disk is full");
  auto lock = storage->lock();
  EXPECT_EQ(storage::list_history(lock.connection(), 10)->size(), 1u);
}

}  // namespace
}  // namespace lumeroa::downloads
