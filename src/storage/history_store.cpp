// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/history_store.h"

#include <string_view>

#include <fmt/format.h>

#include "core/time.h"

namespace lumeroa::storage {

namespace {

// Appends finished tasks to the history table, lists them with an optional text filter, and clears
// them. Both SELECTs take their columns from this one list and hand each row to read_entry, which
// reads by position, so the list and the reader must change together.
constexpr std::string_view kHistoryColumns =
    "id, task_id, title, source_host, format_label, total_bytes, done_bytes, status, reason, "
    "final_path, finished_at, url";

Result<HistoryEntry> read_entry(const Statement& row) {
  HistoryEntry entry;
  entry.id = row.int_at(0);
  entry.task_id = row.text_at(1);
  entry.title = row.text_at(2);
  entry.source_host = row.text_at(3);
  entry.format_label = row.text_at(4);
  entry.total_bytes = row.opt_uint_at(5);
  entry.done_bytes = row.uint_at(6);
  // An unknown status is an error, not a skipped row, and collect_rows then drops the whole
  // listing.
  auto status = parse_history_status(row.text_at(7));
  if (!status) return std::unexpected(StorageError::corrupted("history.status"));
  entry.status = *status;
  entry.reason = row.opt_text_at(8);
  entry.final_path = row.opt_text_at(9);
  entry.finished_at = row.int_at(10);
  entry.url = row.text_at(11);
  return entry;
}

}  // namespace

Result<HistoryEntry> insert_history(Connection& db, const Task& task, HistoryStatus status,
                                    const std::optional<std::string>& reason) {
  {
    // The inner block releases the INSERT statement, and so resets it, before the row is read
    // back.
    auto stmt = db.prepare(
        "INSERT INTO history (task_id, title, source_host, format_label, total_bytes, "
        "done_bytes, status, reason, final_path, finished_at, url) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11)");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_text(1, task.id);
    stmt->bind_text(2, task.title);
    stmt->bind_text(3, task.source_host);
    stmt->bind_text(4, task.format_label);
    stmt->bind_uint(5, task.total_bytes);
    stmt->bind_uint(6, task.downloaded_bytes);
    stmt->bind_text(7, wire_name(status));
    stmt->bind_text(8, reason);
    stmt->bind_text(9, task.final_path);
    // The finish time is the moment of this insert, not a value taken from the task.
    stmt->bind_int(10, core::now_ms());
    stmt->bind_text(11, task.url);
    if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  }
  // Must be read before anything else inserts on this connection, or it would name another row.
  const std::int64_t id = db.last_insert_rowid();
  static const std::string kSelect =
      fmt::format("SELECT {} FROM history WHERE id = ?1", kHistoryColumns);
  auto stmt = db.prepare(kSelect);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, id);
  // The entry comes from the table, so the caller sees what was stored, including the new id and
  // any clamped byte count.
  return read_one(*stmt, read_entry, std::to_string(id));
}

// An empty query lists everything; a null view is bound as NULL, which coalesce turns into the
// same case. SQLite's built-in lower() folds only ASCII letters. Entries that finished in the same
// millisecond are ordered by id, newest first.
Result<std::vector<HistoryEntry>> list_history(Connection& db, std::uint32_t limit,
                                               std::string_view query) {
  // instr, not LIKE: the text is matched as it is, "%" and "_" included.
  static const std::string kSelect = fmt::format(
      "SELECT {} FROM history WHERE coalesce(?2, '') = '' OR instr(lower(title), lower(?2)) > 0 OR "
      "instr(lower(url), lower(?2)) > 0 ORDER BY finished_at DESC, id DESC LIMIT ?1",
      kHistoryColumns);
  auto stmt = db.prepare(kSelect);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, limit);
  stmt->bind_text(2, query);
  return collect_rows(*stmt, read_entry);
}

Result<std::int64_t> clear_history(Connection& db) {
  auto stmt = db.prepare("DELETE FROM history");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  // Counts the rows of the DELETE just run, so no other write may come in between; an empty table
  // gives 0.
  return db.changes();
}

}  // namespace lumeroa::storage
