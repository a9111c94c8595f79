// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/connection.h"
#include "storage/enums.h"
#include "storage/task_store.h"

// Statements on the `history` table; the caller holds the storage lock.
namespace lumeroa::storage {

struct HistoryEntry {
  std::int64_t id = 0;
  std::string task_id;
  std::string title;
  std::string source_host;
  std::string format_label;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t done_bytes = 0;
  HistoryStatus status = HistoryStatus::Completed;
  std::optional<std::string> reason;
  std::optional<std::string> final_path;
  std::int64_t finished_at = 0;
  std::string url;

  bool operator==(const HistoryEntry&) const = default;
};

// Writes a row from the task as it is now and returns it as stored.
Result<HistoryEntry> insert_history(Connection& db, const Task& task, HistoryStatus status,
                                    const std::optional<std::string>& reason);
// At most `limit` entries, newest first (equal times: the later insert first).
// The newest `limit` entries; with a `query`, only those whose title or link contains it
// (ASCII letter case ignored).
Result<std::vector<HistoryEntry>> list_history(Connection& db, std::uint32_t limit,
                                               std::string_view query = {});
// Deletes every row; returns how many there were.
Result<std::int64_t> clear_history(Connection& db);

}  // namespace lumeroa::storage
