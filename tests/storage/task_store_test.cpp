// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>

#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

using TaskStore = StorageTest;

// Checks the task queries against a real database file: inserting, listing, state moves, field
// updates, reordering and the repair after an interrupted run. Tests add rows with add_task, then
// use force_state or plain SQL to reach states and values that the checked functions would refuse
// or set differently. The first db() call takes the lock, and it is held until the fixture goes
// away, so the steps of a test share one connection. List results are reduced to their ids here,
// which lets one comparison cover both membership and order.
std::vector<std::string> ids(const std::vector<Task>& tasks) {
  std::vector<std::string> out;
  for (const auto& task : tasks) out.push_back(task.id);
  return out;
}

// The first task in an empty table gets position 1, so positions count from one. Sizes that are
// not known yet stay empty instead of zero: downloaded_bytes starts at 0, but total_bytes has no
// value.
TEST_F(TaskStore, InsertReadsBackEveryFieldAndUnknownIdIsNotFound) {
  EXPECT_EQ(add_task("a"), 1);
  auto task = get_task(db(), "a");
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->url, "https://example.com/a.mp4");
  EXPECT_EQ(task->state, TaskState::Queued);
  EXPECT_EQ(task->kind, MediaKind::Video);
  EXPECT_EQ(task->format_id, std::nullopt);
  EXPECT_EQ(task->downloaded_bytes, 0u);
  EXPECT_EQ(task->total_bytes, std::nullopt);
  EXPECT_FALSE(task->supports_resume);
  EXPECT_EQ(task->attempts, 0u);
  EXPECT_GT(task->created_at, 0);
  EXPECT_EQ(task->created_at, task->updated_at);
  EXPECT_EQ(task->completed_at, std::nullopt);

  auto missing = get_task(db(), "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "task nope not found");
}

// The next position is one more than the highest in the table, whatever the state of that row.
// With a, b and a completed task at 7, the new one gets 8; counting rows would give 4, and
// skipping finished tasks would give 3.
TEST_F(TaskStore, PositionsGrowPastFinishedTasks) {
  EXPECT_EQ(*next_task_position(db()), 1);
  add_task("a");
  add_task("b");
  add_task("done");
  exec("UPDATE tasks SET position = 7, state = 'completed' WHERE id = 'done'");
  EXPECT_EQ(add_task("c"), 8);
}

// Open means neither completed nor canceled, so a failed task is still listed. Runnable is
// narrower, just queued and waiting.
TEST_F(TaskStore, ListsOpenAndRunnableTasksInQueueOrder) {
  for (const char* id : {"q1", "w", "p", "done", "gone", "f", "q2", "q3"}) add_task(id);
  force_state("w", "waiting");
  force_state("p", "paused");
  force_state("done", "completed");
  force_state("gone", "canceled");
  force_state("f", "failed");
  EXPECT_EQ(ids(*list_open_tasks(db())),
            (std::vector<std::string>{"q1", "w", "p", "f", "q2", "q3"}));
  // The limit applies after the filter: p, done, gone and f use up none of the 3 places, and q3 is
  // the one cut off. A limit of 0 gives an empty list, not an unlimited one.
  EXPECT_EQ(ids(*list_runnable_tasks(db(), 3)), (std::vector<std::string>{"q1", "w", "q2"}));
  EXPECT_TRUE(list_runnable_tasks(db(), 0)->empty());
}

TEST_F(TaskStore, StateChangesFollowTheMoveTable) {
  add_task("t");
  auto waiting = set_task_state(db(), "t", TaskState::Waiting);
  ASSERT_TRUE(waiting.has_value());
  EXPECT_EQ(waiting->state, TaskState::Waiting);

  // Refused moves change nothing.
  auto refused = set_task_state(db(), "t", TaskState::Completed);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), StorageError::Kind::Transition);
  EXPECT_EQ(refused.error().message(), "invalid task transition from Waiting to Completed");
  EXPECT_EQ(get_task(db(), "t")->state, TaskState::Waiting);

  // Setting the state a task already has is refused like any other move outside the table, so
  // callers cannot repeat a pause and expect success.
  ASSERT_TRUE(set_task_state(db(), "t", TaskState::Paused));
  auto same = set_task_state(db(), "t", TaskState::Paused);
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().message(), "invalid task transition from Paused to Paused");

  EXPECT_EQ(set_task_state(db(), "nope", TaskState::Waiting).error().message(),
            "task nope not found");
}

TEST_F(TaskStore, EveryPairOfStatesIsCheckedAgainstTheTable) {
  add_task("t");
  int allowed = 0;
  for (TaskState from : kAllTaskStates) {
    for (TaskState to : kAllTaskStates) {
      // The state is written by SQL before each pair, because an allowed move in the round before
      // has changed the row. Going through set_task_state would make the setup depend on the table
      // being checked.
      force_state("t", std::string(wire_name(from)));
      auto result = set_task_state(db(), "t", to);
      EXPECT_EQ(result.has_value(), is_allowed_move(from, to))
          << wire_name(from) << " -> " << wire_name(to);
      allowed += result.has_value();
    }
  }
  // The loop only shows that set_task_state agrees with is_allowed_move, which would still hold if
  // the table itself changed. The fixed total of 24 allowed moves catches an added or dropped one
  // and has to be updated along with the table.
  EXPECT_EQ(allowed, 4 + 3 + 4 + 6 + 2 + 3 + 0 + 2 + 0);
}

TEST_F(TaskStore, CompletionTimeIsSetOnceAndNeverCleared) {
  add_task("t");
  force_state("t", "downloading");
  auto done = set_task_state(db(), "t", TaskState::Completed);
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(done->completed_at.has_value());
  // Both columns get the same time in the completing write, so the finish time can be compared
  // with updated_at exactly.
  EXPECT_EQ(*done->completed_at, done->updated_at);
  // Kept aside because the row is written several times more before the last comparison.
  const auto stamp = *done->completed_at;

  // Even a row pushed back by hand keeps the time through later writes.
  force_state("t", "failed");
  ASSERT_TRUE(set_task_state(db(), "t", TaskState::Queued));
  ASSERT_TRUE(update_task_progress(db(), "t", 10, 20));
  ASSERT_TRUE(set_task_error(db(), "t", "network", "network error: reset"));
  EXPECT_EQ(get_task(db(), "t")->completed_at, stamp);
}

// An empty optional does not mean the same everywhere. For the total in update_task_progress it
// means "leave as it is", so 100 of 1000 followed by 200 without a total reads 200 of 1000. For
// the error, the paths and the note it clears the column.
TEST_F(TaskStore, FieldUpdatesAndTheirRowChecks) {
  add_task("t");
  ASSERT_TRUE(update_task_progress(db(), "t", 100, 1000));
  ASSERT_TRUE(update_task_progress(db(), "t", 200, std::nullopt));  // keeps the total
  ASSERT_TRUE(set_task_supports_resume(db(), "t", true));
  ASSERT_TRUE(increment_task_attempts(db(), "t"));
  ASSERT_TRUE(increment_task_attempts(db(), "t"));
  ASSERT_TRUE(set_task_error(db(), "t", "http", "the server answered HTTP 503"));
  ASSERT_TRUE(set_task_paths(db(), "t", "/d/t.part", std::nullopt));
  EXPECT_EQ(get_task(db(), "t")->note, std::nullopt);
  ASSERT_TRUE(set_task_note(db(), "t", "The tags could not be written."));
  auto task = *get_task(db(), "t");
  EXPECT_EQ(task.note, "The tags could not be written.");
  EXPECT_EQ(task.downloaded_bytes, 200u);
  EXPECT_EQ(task.total_bytes, 1000u);
  EXPECT_TRUE(task.supports_resume);
  EXPECT_EQ(task.attempts, 2u);
  EXPECT_EQ(task.error_code, "http");
  EXPECT_EQ(task.part_path, "/d/t.part");
  EXPECT_EQ(task.final_path, std::nullopt);

  // The second round undoes the first. set_task_paths writes both columns at once, so passing only
  // the final path also drops "/d/t.part"; a caller that wants to keep one path must pass it
  // again.
  ASSERT_TRUE(reset_task_attempts(db(), "t"));
  ASSERT_TRUE(set_task_error(db(), "t", std::nullopt, std::nullopt));
  ASSERT_TRUE(set_task_paths(db(), "t", std::nullopt, "/d/t.mp4"));
  ASSERT_TRUE(set_task_note(db(), "t", std::nullopt));
  task = *get_task(db(), "t");
  EXPECT_EQ(task.note, std::nullopt);
  EXPECT_EQ(task.attempts, 0u);
  EXPECT_EQ(task.error_code, std::nullopt);
  EXPECT_EQ(task.error_message, std::nullopt);
  EXPECT_EQ(task.part_path, std::nullopt);
  EXPECT_EQ(task.final_path, "/d/t.mp4");

  // Unknown ids: these report NotFound, the counters and the position do not check.
  const std::string x = "ghost";
  // All six calls run before the loop body starts, since they fill one initializer list, which
  // also requires them to share a result type.
  for (auto result : {update_task_progress(db(), x, 1, 2), set_task_supports_resume(db(), x, true),
                      reset_task_attempts(db(), x), set_task_error(db(), x, "a", "b"),
                      set_task_paths(db(), x, "p", "f"), set_task_note(db(), x, "n")}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "task ghost not found");
  }
  // Success from these two therefore does not prove that a row was changed; a caller that needs to
  // know has to look the task up.
  EXPECT_TRUE(increment_task_attempts(db(), x));
  EXPECT_TRUE(set_task_position(db(), x, 3));
}

TEST_F(TaskStore, UpdatedAtChangesOnlyWithStateProgressErrorOrPaths) {
  add_task("t");
  // An old time set by hand makes a write of the clock visible without waiting: the value either
  // is still 5 or has jumped far above it.
  exec("UPDATE tasks SET updated_at = 5 WHERE id = 't'");
  ASSERT_TRUE(set_task_supports_resume(db(), "t", true));
  ASSERT_TRUE(increment_task_attempts(db(), "t"));
  ASSERT_TRUE(reset_task_attempts(db(), "t"));
  ASSERT_TRUE(set_task_position(db(), "t", 9));
  EXPECT_EQ(get_task(db(), "t")->updated_at, 5);
  ASSERT_TRUE(set_task_paths(db(), "t", "/p", std::nullopt));
  EXPECT_GT(get_task(db(), "t")->updated_at, 5);
}

// The target index counts from 0 among the open tasks only, while the stored positions are
// renumbered from 1. Finished rows take no part, so done keeps position 3 even though b now has 3
// as well; positions are unique among open tasks, not in the whole table.
TEST_F(TaskStore, ReorderMovesWithinOpenTasksAndRenumbersThem) {
  for (const char* id : {"a", "b", "done", "c", "d"}) add_task(id);
  force_state("done", "completed");

  ASSERT_TRUE(reorder_tasks(db(), "c", 0));
  EXPECT_EQ(ids(*list_open_tasks(db())), (std::vector<std::string>{"c", "a", "b", "d"}));
  std::vector<std::int64_t> positions;
  // The result is kept in a variable because looping over the dereferenced temporary would, before
  // C++23, read a list that is already destroyed.
  const auto open = list_open_tasks(db());
  for (const auto& task : *open) positions.push_back(task.position);
  EXPECT_EQ(positions, (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(get_task(db(), "done")->position, 3);  // finished tasks keep their position

  // An index past the end means the last place. In the next move d is taken out of a, b, d, c
  // first and then put at index 1 of what remains, which gives a, d, b, c.
  ASSERT_TRUE(reorder_tasks(db(), "c", 99));
  EXPECT_EQ(ids(*list_open_tasks(db())), (std::vector<std::string>{"a", "b", "d", "c"}));
  ASSERT_TRUE(reorder_tasks(db(), "d", 1));
  EXPECT_EQ(ids(*list_open_tasks(db())), (std::vector<std::string>{"a", "d", "b", "c"}));

  // A new task still goes after everything.
  EXPECT_EQ(add_task("e"), 5);

  // A finished task is reported in the same way as one that does not exist, because neither is
  // among the open tasks.
  for (const char* id : {"done", "ghost"}) {
    auto result = reorder_tasks(db(), id, 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), StorageError::Kind::NotFound);
  }
}

// Only downloading, processing and analyzing count as interrupted. Of these, a task that supports
// resuming keeps its 500 bytes and one that does not goes back to 0. The resume flag decides just
// between paused and queued for resumable downloads and processing; analysis and fresh starts are
// queued in both modes. The fresh analysis loses its bytes too but gets no note.
TEST_F(TaskStore, RecoveryRepairsInterruptedTasks) {
  struct Case {
    const char* id;
    const char* state;
    // Written to supports_resume. It matters for interrupted rows only: the queued row has it off
    // and still keeps its 500 bytes.
    bool resumable;
    TaskState paused_mode;  // what the task becomes when interrupted ones wait paused
    TaskState resume_mode;  // ... and when they resume at start
    std::uint64_t expected_bytes;
    bool restarted_note;  // data was lost: the row says it starts again
  };
  const Case cases[] = {
      {"dl-resume", "downloading", true, TaskState::Paused, TaskState::Queued, 500, false},
      {"dl-fresh", "downloading", false, TaskState::Queued, TaskState::Queued, 0, true},
      {"pp-resume", "processing", true, TaskState::Paused, TaskState::Queued, 500, false},
      {"pp-fresh", "processing", false, TaskState::Queued, TaskState::Queued, 0, true},
      {"an-resume", "analyzing", true, TaskState::Queued, TaskState::Queued, 500, false},
      {"an-fresh", "analyzing", false, TaskState::Queued, TaskState::Queued, 0, false},
      {"queued", "queued", false, TaskState::Queued, TaskState::Queued, 500, false},
      {"waiting", "waiting", false, TaskState::Waiting, TaskState::Waiting, 500, false},
      {"paused", "paused", false, TaskState::Paused, TaskState::Paused, 500, false},
      {"failed", "failed", false, TaskState::Failed, TaskState::Failed, 500, false},
  };
  // Both modes run over the same rows, so the table is emptied first; otherwise the second round
  // would insert ids that are already there and start from repaired states.
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resume at start" : "wait paused");
    exec("DELETE FROM tasks");
    for (const auto& c : cases) {
      add_task(c.id);
      force_state(c.id, c.state);
      // The values are chosen to show a change: 500 bytes tell kept from reset, and an updated_at
      // of 1 lies below a real time, so a greater value means that recovery wrote the row.
      exec(std::string("UPDATE tasks SET downloaded_bytes = 500, updated_at = 1, "
                       "supports_resume = ") +
           (c.resumable ? "1" : "0") + " WHERE id = '" + c.id + "'");
    }
    ASSERT_TRUE(recover_interrupted(db(), resume));
    for (const auto& c : cases) {
      auto task = *get_task(db(), c.id);
      EXPECT_EQ(task.state, resume ? c.resume_mode : c.paused_mode) << c.id;
      EXPECT_EQ(task.downloaded_bytes, c.expected_bytes) << c.id;
      // Rows outside these three states must keep their old time, which shows that recovery leaves
      // them alone and does not just write the same state back.
      const bool touched = std::string_view(c.state) == "downloading" ||
                           std::string_view(c.state) == "processing" ||
                           std::string_view(c.state) == "analyzing";
      EXPECT_EQ(task.updated_at > 1, touched) << c.id;
      // Compared as an optional, so a row without an error simply counts as not restarted and the
      // check runs for each case, not only for those that expect the note.
      EXPECT_EQ(task.error_code == std::optional<std::string>("restarted"), c.restarted_note)
          << c.id;
      if (c.restarted_note) {
        EXPECT_EQ(task.error_message, std::string(kRestartedMessage));
      }
    }
  }
}

TEST_F(TaskStore, UnknownEnumerationTextIsCorruption) {
  add_task("good");
  add_task("bad");
  exec("UPDATE tasks SET state = 'exploded' WHERE id = 'bad'");
  // One unreadable row fails more than its own lookup. The open list fails as a whole, and moving
  // "good" fails with it, since reordering has to read the other open tasks. set_task_state fails
  // because it needs the present state before it can judge the move.
  for (auto error : {get_task(db(), "bad").error(), list_open_tasks(db()).error(),
                     set_task_state(db(), "bad", TaskState::Waiting).error(),
                     reorder_tasks(db(), "good", 0).error()}) {
    EXPECT_EQ(error.kind(), StorageError::Kind::Corrupted);
    EXPECT_EQ(error.message(), "corrupted value in column tasks.state");
  }
  EXPECT_TRUE(get_task(db(), "good").has_value());
  // Runnable rows are picked by their state text, so 'exploded' is left out before it has to be
  // converted, and the queue keeps running with the good task.
  EXPECT_EQ(list_runnable_tasks(db(), 10)->size(), 1u);  // the bad row is not among them

  // The CHECK constraint guards the column; an older or foreign writer may not have had it.
  exec("PRAGMA ignore_check_constraints = ON");
  exec("UPDATE tasks SET state = 'queued', kind = 'image' WHERE id = 'bad'");
  EXPECT_EQ(get_task(db(), "bad").error().message(), "corrupted value in column tasks.kind");
}

}  // namespace
}  // namespace lumeroa::storage
