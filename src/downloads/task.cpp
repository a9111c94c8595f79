// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/task.h"

#include <atomic>

#include <fmt/format.h>

#include "core/time.h"

namespace lumeroa::downloads {

// Turns task records into JSON, makes their ids and carries out their state changes. An id joins
// the clock with a process-wide counter, so that tasks made within one millisecond still differ. A
// state change is written to storage first and announced only when that succeeded, so listeners
// hear of stored states only.
core::Json to_json(const Task& task) {
  core::Json json = core::Json::object();
  json["id"] = task.id;
  json["url"] = task.url;
  json["sourceHost"] = task.source_host;
  json["title"] = task.title;
  json["kind"] = storage::wire_name(task.kind);
  json["engine"] = task.engine;
  json["formatId"] = core::json_or_null(task.format_id);
  json["formatLabel"] = task.format_label;
  json["state"] = storage::wire_name(task.state);
  json["position"] = task.position;
  json["destDir"] = task.dest_dir;
  json["fileName"] = task.file_name;
  json["partPath"] = core::json_or_null(task.part_path);
  json["finalPath"] = core::json_or_null(task.final_path);
  json["totalBytes"] = core::json_or_null(task.total_bytes);
  json["downloadedBytes"] = task.downloaded_bytes;
  json["supportsResume"] = task.supports_resume;
  json["attempts"] = task.attempts;
  json["errorCode"] = core::json_or_null(task.error_code);
  json["errorMessage"] = core::json_or_null(task.error_message);
  json["createdAt"] = task.created_at;
  json["updatedAt"] = task.updated_at;
  json["completedAt"] = core::json_or_null(task.completed_at);
  json["batchId"] = core::json_or_null(task.batch_id);
  json["batchName"] = core::json_or_null(task.batch_name);
  json["note"] = core::json_or_null(task.note);
  return json;
}

std::string detail::task_id(std::int64_t now_ms, std::uint16_t sequence) {
  // The sequence is padded to four digits so that its width never varies: time 1000 and sequence
  // 10 give "3e8000a".
  return fmt::format("{:x}{:04x}", now_ms, sequence);
}

std::string next_task_id() {
  // The one process-wide counter: ids made in the same millisecond differ in it.
  static std::atomic<std::uint32_t> counter{0};
  // The cast keeps the low 16 bits, so 65,536 becomes 0 again. Relaxed order is enough, since only
  // the number itself must be unique.
  const auto sequence = static_cast<std::uint16_t>(counter.fetch_add(1, std::memory_order_relaxed));
  return detail::task_id(core::now_ms(), sequence);
}

storage::Result<Task> transition(storage::Storage& storage, EventChannel& events,
                                 const std::string& id, TaskState target) {
  // The lambda limits the life of the lock: it is released when the lambda returns, before the
  // event goes out.
  storage::Result<Task> updated = [&] {
    auto lock = storage.lock();
    return storage::set_task_state(lock.connection(), id, target);
  }();
  if (updated) emit_event(events, TaskEvent{*updated});
  return updated;
}

}  // namespace lumeroa::downloads
