// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/task.h"

#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::downloads {
namespace {

using storage::TaskState;
using S = TaskState;

// The table is checked over the full square of states, so it proves both what is allowed and what
// is refused. Completed and Canceled never stand on the left, which makes them final; Failed does,
// because it may go back to Queued or be canceled. No pair repeats a state, so moving to the state
// a task is already in counts as refused.
TEST(MoveTable, ExactlyTheseMovesAreAllowed) {
  const std::set<std::pair<S, S>> allowed = {
      {S::Queued, S::Analyzing},    {S::Queued, S::Waiting},         {S::Queued, S::Failed},
      {S::Queued, S::Canceled},     {S::Analyzing, S::Waiting},      {S::Analyzing, S::Failed},
      {S::Analyzing, S::Canceled},  {S::Waiting, S::Downloading},    {S::Waiting, S::Paused},
      {S::Waiting, S::Failed},      {S::Waiting, S::Canceled},       {S::Downloading, S::Waiting},
      {S::Downloading, S::Paused},  {S::Downloading, S::Processing}, {S::Downloading, S::Completed},
      {S::Downloading, S::Failed},  {S::Downloading, S::Canceled},   {S::Paused, S::Waiting},
      {S::Paused, S::Canceled},     {S::Processing, S::Completed},   {S::Processing, S::Failed},
      {S::Processing, S::Canceled}, {S::Failed, S::Queued},          {S::Failed, S::Canceled},
  };
  for (S from : storage::kAllTaskStates) {
    // Running through all the targets is what catches a move allowed by mistake: a pair missing
    // from the set must come back false.
    for (S to : storage::kAllTaskStates) {
      EXPECT_EQ(storage::is_allowed_move(from, to), allowed.contains({from, to}))
          << storage::wire_name(from) << " -> " << storage::wire_name(to);
    }
  }
}

TEST(TaskStates, WireAndDisplayNames) {
  // Both arrays need one entry per state, in the order of kAllTaskStates, because the loop is
  // bounded by that list and uses its index for all three.
  const char* wire[] = {"queued",     "analyzing", "waiting", "downloading", "paused",
                        "processing", "completed", "failed",  "canceled"};
  const char* display[] = {"Queued",     "Analyzing", "Waiting", "Downloading", "Paused",
                           "Processing", "Completed", "Failed",  "Canceled"};
  for (std::size_t i = 0; i < storage::kAllTaskStates.size(); ++i) {
    EXPECT_EQ(storage::wire_name(storage::kAllTaskStates[i]), wire[i]);
    EXPECT_EQ(storage::display_name(storage::kAllTaskStates[i]), display[i]);
    EXPECT_EQ(storage::parse_task_state(wire[i]), storage::kAllTaskStates[i]);
  }
  // Parsing takes the wire name only, and case counts: the display form gives no state.
  EXPECT_EQ(storage::parse_task_state("Queued"), std::nullopt);
}

TEST(TaskIds, HexTimeThenFourDigitSequence) {
  // The time is hex without padding and the sequence is padded to four digits: 42 is 2a, so it
  // ends in 002a, while time 0 with sequence 0 gives "0" and "0000".
  EXPECT_EQ(detail::task_id(0x18c2f3a4b5c, 42), "18c2f3a4b5c002a");
  EXPECT_EQ(detail::task_id(255, 0xffff), "ffffff");
  EXPECT_EQ(detail::task_id(0, 0), "00000");

  const std::string first = next_task_id();
  const std::string second = next_task_id();
  EXPECT_NE(first, second);
  // The sequence number moves on by one per id, whatever the clock says.
  const auto seq = [](const std::string& id) {
    // Counted from the end, since the time part has no fixed length.
    return std::stoul(id.substr(id.size() - 4), nullptr, 16);
  };
  // The modulo keeps this true when the first id happens to end in ffff and the second in 0000.
  EXPECT_EQ((seq(first) + 1) % 65536, seq(second));
  std::string last = second;
  // The second id is one step after the first; 65,535 more make 65,536 steps, a full round of four
  // hex digits.
  for (int i = 0; i < 65535; ++i) last = next_task_id();
  EXPECT_EQ(seq(last), seq(first));  // wrapped after 65,536 ids
}

class TransitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = *storage::open_database(temp_ / "lumeroa.db");
    // Held only until SetUp returns, so the tests start with the storage unlocked.
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::insert_task(lock.connection(),
                                     {.id = "t",
                                      .url = "https://e.com/a.mp4",
                                      .source_host = "e.com",
                                      .title = "A",
                                      .engine = "http",
                                      .format_label = "MP4",
                                      .dest_dir = "/d",
                                      .file_name = "a.mp4"},
                                     1));
  }
  // Declared before the storage, and so destroyed after it: the folder outlives the database
  // opened inside it.
  lumeroa::testing::TempDir temp_;
  std::shared_ptr<storage::Storage> storage_;
  EventChannel events_;
};

TEST_F(TransitionTest, WritesThenAnnouncesTheFreshTask) {
  auto waiting = transition(*storage_, events_, "t", S::Waiting);
  ASSERT_TRUE(waiting.has_value());
  // The wait is bounded, so a missing event fails the test instead of hanging it.
  auto event = events_.receive_for(std::chrono::seconds(1));
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(std::holds_alternative<TaskEvent>(*event));
  EXPECT_EQ(std::get<TaskEvent>(*event).task, *waiting);
  EXPECT_EQ(std::get<TaskEvent>(*event).task.state, S::Waiting);

  ASSERT_TRUE(transition(*storage_, events_, "t", S::Downloading));
  auto done = transition(*storage_, events_, "t", S::Completed);
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(done->completed_at.has_value());
  // The Waiting event was taken out above; those for Downloading and Completed are left.
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(TransitionTest, RefusedMovesChangeNothingAndSendNothing) {
  ASSERT_TRUE(transition(*storage_, events_, "t", S::Waiting));
  ASSERT_TRUE(transition(*storage_, events_, "t", S::Paused));
  (void)events_.receive();
  (void)events_.receive();
  // Both events of the two good moves have been received by now, so the zero checked below can
  // only mean that the three refusals sent nothing.
  auto refused = transition(*storage_, events_, "t", S::Downloading);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid task transition from Paused to Downloading");
  EXPECT_EQ(transition(*storage_, events_, "t", S::Paused).error().message(),
            "invalid task transition from Paused to Paused");
  EXPECT_EQ(transition(*storage_, events_, "nope", S::Waiting).error().message(),
            "task nope not found");
  EXPECT_EQ(events_.size(), 0u);
  // Read back from the database, because an error result alone would not show that the row stayed
  // as it was.
  auto lock = storage_->lock();
  EXPECT_EQ(storage::get_task(lock.connection(), "t")->state, S::Paused);
}

TEST_F(TransitionTest, QueuedCannotSkipWaitingAndTerminalStatesAreFinal) {
  EXPECT_FALSE(transition(*storage_, events_, "t", S::Downloading).has_value());
  ASSERT_TRUE(transition(*storage_, events_, "t", S::Canceled));
  // The list includes Canceled itself, so canceling a second time is refused as well.
  for (S to : storage::kAllTaskStates) {
    EXPECT_FALSE(transition(*storage_, events_, "t", to).has_value()) << storage::wire_name(to);
  }
}

}  // namespace
}  // namespace lumeroa::downloads
