// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/task_store.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/time.h"

namespace lumeroa::storage {

namespace {

// Stores the download queue in the `tasks` table: rows are added as queued, read back as `Task`
// values, moved between states, reordered and repaired after an interrupted run. Reads share one
// column list and `read_task`, and most single-field updates end in `run_update`, which reports a
// missing row. The functions take no lock themselves and rely on the caller holding the `Storage`
// lock, above all where one reads first and writes afterwards. `read_task` picks columns by
// number, so a column inserted in the middle of this list shifts the indexes after it.
constexpr std::string_view kTaskColumns =
    "id, url, source_host, title, kind, engine, format_id, format_label, state, position, "
    "dest_dir, file_name, part_path, final_path, total_bytes, downloaded_bytes, "
    "supports_resume, attempts, error_code, error_message, created_at, updated_at, "
    "completed_at, batch_id, batch_name, note, referer, user_agent";

// Built once at start-up from the column list; ?1 is the task id.
const std::string kSelectTask = fmt::format("SELECT {} FROM tasks WHERE id = ?1", kTaskColumns);

// The indexes 0 to 27 follow `kTaskColumns`. The `opt_` readers serve the columns that may be
// null, such as `total_bytes` while the size is unknown.
Result<Task> read_task(const Statement& row) {
  Task task;
  task.id = row.text_at(0);
  task.url = row.text_at(1);
  task.source_host = row.text_at(2);
  task.title = row.text_at(3);
  auto kind = parse_media_kind(row.text_at(4));
  // A word that the parser does not know makes the row an error naming the column, instead of a
  // task with a guessed kind.
  if (!kind) return std::unexpected(StorageError::corrupted("tasks.kind"));
  task.kind = *kind;
  task.engine = row.text_at(5);
  task.format_id = row.opt_text_at(6);
  task.format_label = row.text_at(7);
  auto state = parse_task_state(row.text_at(8));
  if (!state) return std::unexpected(StorageError::corrupted("tasks.state"));
  task.state = *state;
  task.position = row.int_at(9);
  task.dest_dir = row.text_at(10);
  task.file_name = row.text_at(11);
  task.part_path = row.opt_text_at(12);
  task.final_path = row.opt_text_at(13);
  task.total_bytes = row.opt_uint_at(14);
  task.downloaded_bytes = row.uint_at(15);
  task.supports_resume = row.int_at(16) != 0;
  // Clamped before the cast, which would otherwise wrap: a stored 5000000000 reads as 4294967295,
  // not as 705032704.
  task.attempts = static_cast<std::uint32_t>(std::min<std::uint64_t>(row.uint_at(17), UINT32_MAX));
  task.error_code = row.opt_text_at(18);
  task.error_message = row.opt_text_at(19);
  task.created_at = row.int_at(20);
  task.updated_at = row.int_at(21);
  task.completed_at = row.opt_int_at(22);
  task.batch_id = row.opt_text_at(23);
  task.batch_name = row.opt_text_at(24);
  task.note = row.opt_text_at(25);
  task.referer = row.opt_text_at(26);
  task.user_agent = row.opt_text_at(27);
  return task;
}

// The clause is one of the fixed texts of this file, never outside input.
Result<std::vector<Task>> list_tasks_where(Connection& db, std::string_view clause) {
  // The clause ends the statement, so it may also carry ORDER BY and LIMIT.
  auto stmt = db.prepare(fmt::format("SELECT {} FROM tasks WHERE {}", kTaskColumns, clause));
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows(*stmt, read_task);
}

// Runs a single-row update and turns "no row changed" into NotFound.
Result<void> run_update(Connection& db, Statement& stmt, const std::string& id,
                        bool check_row = true) {
  if (auto ok = stmt.run(); !ok) return ok;
  // The count belongs to the latest change on the connection, so it has to be read before another
  // statement runs. SQLite counts a matched row even when the new values equal the old ones, so
  // writing the same value twice is not NotFound.
  if (check_row && db.changes() == 0) return std::unexpected(StorageError::not_found(id));
  return {};
}

}  // namespace

// The maximum runs over all tasks, finished ones included: positions 1, 2 and 5 give 6. In an
// empty table MAX is null, COALESCE makes it 0 and the answer is 1.
Result<std::int64_t> next_task_position(Connection& db) {
  auto stmt = db.prepare("SELECT COALESCE(MAX(position), 0) + 1 FROM tasks");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return *row ? stmt->int_at(0) : 1;
}

// A new task always starts as queued, whatever the caller has in mind. Columns not named here,
// such as `attempts` and `downloaded_bytes`, take the defaults of the schema.
Result<void> insert_task(Connection& db, const NewTask& task, std::int64_t position) {
  auto stmt = db.prepare(
      "INSERT INTO tasks (id, url, source_host, title, kind, engine, format_id, format_label, "
      "state, position, dest_dir, file_name, created_at, updated_at, batch_id, batch_name, "
      "referer, user_agent) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15, ?16, ?17)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, task.id);
  stmt->bind_text(2, task.url);
  stmt->bind_text(3, task.source_host);
  stmt->bind_text(4, task.title);
  stmt->bind_text(5, wire_name(task.kind));
  stmt->bind_text(6, task.engine);
  stmt->bind_text(7, task.format_id);
  stmt->bind_text(8, task.format_label);
  stmt->bind_text(9, wire_name(TaskState::Queued));
  stmt->bind_int(10, position);
  stmt->bind_text(11, task.dest_dir);
  stmt->bind_text(12, task.file_name);
  // ?13 stands twice in the statement, so `created_at` and `updated_at` begin equal.
  stmt->bind_int(13, core::now_ms());
  stmt->bind_text(14, task.batch_id);
  stmt->bind_text(15, task.batch_name);
  stmt->bind_text(16, task.referer);
  stmt->bind_text(17, task.user_agent);
  return stmt->run();
}

Result<Task> get_task(Connection& db, const std::string& id) {
  auto stmt = db.prepare(kSelectTask);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  return read_one(*stmt, read_task, id);
}

// Names the two states to leave out, so tasks in any other state, paused ones for example, stay in
// the list. The order by position is what `reorder_tasks` builds on.
Result<std::vector<Task>> list_open_tasks(Connection& db) {
  return list_tasks_where(db, "state NOT IN ('completed', 'canceled') ORDER BY position");
}

// Answers how many rows went, 0 when none was completed. Canceled tasks stay.
Result<std::int64_t> delete_completed_tasks(Connection& db) {
  auto stmt = db.prepare("DELETE FROM tasks WHERE state = 'completed'");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  return db.changes();
}

// The batch id comes from the caller, so it is bound as a parameter rather than put into the text
// that `list_tasks_where` takes. Tasks of every state are listed.
Result<std::vector<Task>> list_batch_tasks(Connection& db, const std::string& batch_id) {
  auto stmt = db.prepare(
      fmt::format("SELECT {} FROM tasks WHERE batch_id = ?1 ORDER BY position", kTaskColumns));
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, batch_id);
  return collect_rows(*stmt, read_task);
}

// `limit` is formatted into the clause, which is sound because a `std::size_t` can only add
// digits. A limit of 0 gives an empty list.
Result<std::vector<Task>> list_runnable_tasks(Connection& db, std::size_t limit) {
  return list_tasks_where(
      db, fmt::format("state IN ('queued', 'waiting') ORDER BY position LIMIT {}", limit));
}

// Reads the task, checks the move, writes it and reads the row again, so the caller gets the task
// as stored. These are separate statements without a transaction of their own; the lock must be
// held across the whole call so that the state checked is still the state replaced.
Result<Task> set_task_state(Connection& db, const std::string& id, TaskState to) {
  auto current = get_task(db, id);
  if (!current) return current;
  // A refused move returns before anything is written, with both states in the error.
  if (!is_allowed_move(current->state, to)) {
    return std::unexpected(StorageError::transition(current->state, to));
  }
  auto stmt = db.prepare(
      "UPDATE tasks SET state = ?2, updated_at = ?3, completed_at = COALESCE(?4, "
      "completed_at) WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  // One reading of the clock serves both columns, so a task just completed has equal `updated_at`
  // and `completed_at`.
  const std::int64_t now = core::now_ms();
  stmt->bind_text(1, id);
  stmt->bind_text(2, wire_name(to));
  stmt->bind_int(3, now);
  // Any other target state binds null, and COALESCE then keeps the `completed_at` the row already
  // has.
  stmt->bind_int(4, to == TaskState::Completed ? std::optional<std::int64_t>(now) : std::nullopt);
  if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  return get_task(db, id);
}

// `downloaded` replaces the stored count and is not added to it. An absent `total` keeps the known
// one: after a total of 1000, a call without one still leaves 1000.
Result<void> update_task_progress(Connection& db, const std::string& id, std::uint64_t downloaded,
                                  std::optional<std::uint64_t> total) {
  auto stmt = db.prepare(
      "UPDATE tasks SET downloaded_bytes = ?2, total_bytes = COALESCE(?3, total_bytes), "
      "updated_at = ?4 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  stmt->bind_uint(2, downloaded);
  stmt->bind_uint(3, total);
  stmt->bind_int(4, core::now_ms());
  return run_update(db, *stmt, id);
}

// `recover_interrupted` later decides by this flag whether received bytes are kept. `updated_at`
// is left alone.
Result<void> set_task_supports_resume(Connection& db, const std::string& id, bool flag) {
  auto stmt = db.prepare("UPDATE tasks SET supports_resume = ?2 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  stmt->bind_int(2, flag ? 1 : 0);
  return run_update(db, *stmt, id);
}

// Adds inside the statement, so no earlier read is needed. An unknown id is accepted silently,
// unlike in `reset_task_attempts`.
Result<void> increment_task_attempts(Connection& db, const std::string& id) {
  auto stmt = db.prepare("UPDATE tasks SET attempts = attempts + 1 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  return run_update(db, *stmt, id, /*check_row=*/false);
}

Result<void> reset_task_attempts(Connection& db, const std::string& id) {
  auto stmt = db.prepare("UPDATE tasks SET attempts = 0 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  return run_update(db, *stmt, id);
}

// Both columns are written each time; passing nothing for both clears an earlier error.
Result<void> set_task_error(Connection& db, const std::string& id,
                            const std::optional<std::string>& code,
                            const std::optional<std::string>& message) {
  auto stmt = db.prepare(
      "UPDATE tasks SET error_code = ?2, error_message = ?3, updated_at = ?4 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  stmt->bind_text(2, code);
  stmt->bind_text(3, message);
  stmt->bind_int(4, core::now_ms());
  return run_update(db, *stmt, id);
}

// Replaces both paths together. A caller that changes only one must pass the other again, since an
// absent path is stored as null.
Result<void> set_task_paths(Connection& db, const std::string& id,
                            const std::optional<std::string>& part_path,
                            const std::optional<std::string>& final_path) {
  auto stmt =
      db.prepare("UPDATE tasks SET part_path = ?2, final_path = ?3, updated_at = ?4 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  stmt->bind_text(2, part_path);
  stmt->bind_text(3, final_path);
  stmt->bind_int(4, core::now_ms());
  return run_update(db, *stmt, id);
}

// Writes the number as given and does not look whether another task has it; `reorder_tasks`
// renumbers the whole open list instead. An unknown id is not an error.
Result<void> set_task_position(Connection& db, const std::string& id, std::int64_t position) {
  auto stmt = db.prepare("UPDATE tasks SET position = ?2 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  stmt->bind_int(2, position);
  return run_update(db, *stmt, id, /*check_row=*/false);
}

// An absent note clears the stored one.
Result<void> set_task_note(Connection& db, const std::string& id,
                           const std::optional<std::string>& note) {
  auto stmt = db.prepare("UPDATE tasks SET note = ?2, updated_at = ?3 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, id);
  stmt->bind_text(2, note);
  stmt->bind_int(3, core::now_ms());
  return run_update(db, *stmt, id);
}

// Moves one open task to a zero-based `index` and numbers the open tasks from 1. With a, b, c, d,
// moving a to index 2 first leaves b, c, d and then gives b, c, a, d with positions 1 to 4.
// Completed and canceled tasks take no part and keep their positions.
Result<void> reorder_tasks(Connection& db, const std::string& id, std::size_t index) {
  auto open = list_open_tasks(db);
  if (!open) return std::unexpected(open.error());
  std::vector<std::string> order;
  order.reserve(open->size());
  for (auto& task : *open) order.push_back(std::move(task.id));

  auto found = std::find(order.begin(), order.end(), id);
  // A completed or canceled task is not in the open list, so its id ends here as well, before any
  // write.
  if (found == order.end()) return std::unexpected(StorageError::not_found(id));
  order.erase(found);
  // `index` counts places in the list without the task, which is why the erase comes first. An
  // index past the end is cut to the size and puts the task last.
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(index, order.size())), id);

  // The new numbers take effect together: a return before the commit leaves `Transaction` to roll
  // back the rows already renumbered.
  auto transaction = Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (auto ok = set_task_position(db, order[i], static_cast<std::int64_t>(i + 1)); !ok) {
      return ok;
    }
  }
  return transaction->commit();
}

// Gives each task caught in an active state one it can continue from. It writes the state
// directly, without the `is_allowed_move` check of `set_task_state`. A download at 500 bytes that
// supports resume becomes queued with `resume`, or paused without it, and keeps its 500; one that
// cannot resume is queued at 0 in both cases and marked as restarted.
Result<void> recover_interrupted(Connection& db, bool resume) {
  // The tasks are collected before the first update, so the changes below cannot alter the list
  // being walked.
  auto interrupted = list_tasks_where(db, "state IN ('analyzing', 'downloading', 'processing')");
  if (!interrupted) return std::unexpected(interrupted.error());

  auto transaction = Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  for (const Task& task : *interrupted) {
    // Partial data survives only where the source accepts ranges; an analysis had not
    // started writing, so it simply queues again.
    const bool keeps_data = task.supports_resume;
    // True for both downloading and processing, the other two states the query selects.
    const bool was_transferring = task.state != TaskState::Analyzing;
    // Pausing needs all three conditions: without kept data there is nothing to hold on to, so
    // such a task queues even when `resume` is false.
    const TaskState next =
        was_transferring && keeps_data && !resume ? TaskState::Paused : TaskState::Queued;
    const std::uint64_t downloaded = keeps_data ? task.downloaded_bytes : 0;
    // What was received of a download that cannot resume is lost; the row says so while the
    // download runs again from the start.
    const bool restarts = was_transferring && !keeps_data && task.downloaded_bytes > 0;

    // ?5 switches both error columns together. When it is 0, the code and message from before the
    // interruption stay as they were.
    auto stmt = db.prepare(
        "UPDATE tasks SET state = ?2, downloaded_bytes = ?3, updated_at = ?4, "
        "error_code = CASE WHEN ?5 THEN 'restarted' ELSE error_code END, "
        "error_message = CASE WHEN ?5 THEN ?6 ELSE error_message END WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_text(1, task.id);
    stmt->bind_text(2, wire_name(next));
    stmt->bind_uint(3, downloaded);
    stmt->bind_int(4, core::now_ms());
    stmt->bind_int(5, restarts ? 1 : 0);
    stmt->bind_text(6, kRestartedMessage);
    if (auto ok = stmt->run(); !ok) return ok;
  }
  // All the tasks are recovered or none: an error in the loop returns before this point and the
  // earlier updates are rolled back.
  return transaction->commit();
}

}  // namespace lumeroa::storage
