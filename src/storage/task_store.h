// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/connection.h"
#include "storage/enums.h"

// Statements on the `tasks` table. Every function expects the caller to hold the storage
// lock (the `Connection&` comes from `Storage::Lock`) for the whole operation.
namespace lumeroa::storage {

struct Task {
  std::string id;
  std::string url;
  std::string source_host;
  std::string title;
  MediaKind kind = MediaKind::Video;
  std::string engine;
  std::optional<std::string> format_id;
  std::string format_label;
  TaskState state = TaskState::Queued;
  std::int64_t position = 0;
  std::string dest_dir;
  std::string file_name;
  std::optional<std::string> part_path;
  std::optional<std::string> final_path;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t downloaded_bytes = 0;
  bool supports_resume = false;
  std::uint32_t attempts = 0;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;
  // The batch the task was started with, and its name; none for a single download.
  std::optional<std::string> batch_id;
  std::optional<std::string> batch_name;
  // Something the user should know about a download that did not fail it (a finished file
  // whose tags could not be written, say); none for most.
  std::optional<std::string> note;
  // The page a link was found on in the in-app browser and that browser's User-Agent, which
  // every request of the download sends; none for a link given otherwise.
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;

  bool operator==(const Task&) const = default;
};

// The values of a new task; it always starts `queued`.
struct NewTask {
  std::string id;
  std::string url;
  std::string source_host;
  std::string title;
  MediaKind kind = MediaKind::Video;
  std::string engine;
  std::optional<std::string> format_id;
  std::string format_label;
  std::string dest_dir;
  std::string file_name;
  std::optional<std::string> batch_id;
  std::optional<std::string> batch_name;
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
};

// The largest position of all rows (finished ones included) plus one; 1 for an empty table.
Result<std::int64_t> next_task_position(Connection& db);
Result<void> insert_task(Connection& db, const NewTask& task, std::int64_t position);
Result<Task> get_task(Connection& db, const std::string& id);

// Tasks that are neither completed nor canceled, in queue order.
Result<std::vector<Task>> list_open_tasks(Connection& db);
// Removes the finished tasks (the history keeps its own entries of them); answers how many.
Result<std::int64_t> delete_completed_tasks(Connection& db);
// Every task of a batch (finished ones too), in queue order.
Result<std::vector<Task>> list_batch_tasks(Connection& db, const std::string& batch_id);
// Up to `limit` queued or waiting tasks, in queue order.
Result<std::vector<Task>> list_runnable_tasks(Connection& db, std::size_t limit);

// Checks the move against the transition table, writes it and returns the updated row.
// `completed_at` is set on entering `completed` and never cleared.
Result<Task> set_task_state(Connection& db, const std::string& id, TaskState to);

// A null total keeps the stored one.
Result<void> update_task_progress(Connection& db, const std::string& id, std::uint64_t downloaded,
                                  std::optional<std::uint64_t> total);
Result<void> set_task_supports_resume(Connection& db, const std::string& id, bool flag);
Result<void> increment_task_attempts(Connection& db, const std::string& id);
Result<void> reset_task_attempts(Connection& db, const std::string& id);
Result<void> set_task_error(Connection& db, const std::string& id,
                            const std::optional<std::string>& code,
                            const std::optional<std::string>& message);
Result<void> set_task_paths(Connection& db, const std::string& id,
                            const std::optional<std::string>& part_path,
                            const std::optional<std::string>& final_path);
Result<void> set_task_position(Connection& db, const std::string& id, std::int64_t position);
// Sets the note, or clears it with nothing.
Result<void> set_task_note(Connection& db, const std::string& id,
                           const std::optional<std::string>& note);

// Moves an open task to `index` in the queue (the end when past it) and renumbers all open
// tasks 1..n in one transaction. An unknown, completed or canceled task is `NotFound`.
Result<void> reorder_tasks(Connection& db, const std::string& id, std::size_t index);

// The note a download that cannot resume carries when a restart begins it again from nothing
// (with the error code "restarted", on a task that is not failed).
inline constexpr std::string_view kRestartedMessage =
    "Started again from the beginning: the server cannot resume this download.";

// Repairs tasks that the end of the previous run left in analyzing, downloading or
// processing; run once per start, before the first scheduling pass. Transfers that keep their
// data are queued again with `resume` (the setting "Resume interrupted downloads at start"),
// else paused; the others are queued from nothing, with the note above when data is lost.
Result<void> recover_interrupted(Connection& db, bool resume);

}  // namespace lumeroa::storage
