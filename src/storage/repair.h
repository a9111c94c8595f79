// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "storage/storage.h"

namespace lumeroa::storage {

// Checks a database file with SQLite's quick check, on a read-only connection of its own so
// that the application's connection stays free meanwhile. True when the file is sound, false
// when the check fails or finds anything; an error only when `stop` ended it.
Result<bool> check_database(const std::filesystem::path& path, std::stop_token stop = {});

struct RepairReport {
  std::uint64_t tasks = 0;
  std::uint64_t history = 0;
  std::uint64_t media = 0;
  std::uint64_t settings = 0;
  std::filesystem::path backup;  // the copy of the old file
};

// Rebuilds the database of `storage` from whatever of it can still be read, holding its lock
// throughout:
//  - copies the file (and its -wal) beside it as "<name>.damaged-YYYYMMDD-HHMMSS" (local time
//    of `now`), readable by the user alone;
//  - builds a new file of the current schema in the same folder from every row that can be
//    read, table by table and, around unreadable pages, row by row; the search index is
//    rebuilt from the media rows rather than copied;
//  - syncs it and renames it over the old file, and reopens the connection in place.
// Rows that break the schema's rules are left out. On failure the old file is kept.
Result<RepairReport> repair_database(Storage& storage, std::chrono::system_clock::time_point now);

}  // namespace lumeroa::storage
