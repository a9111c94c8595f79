// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <sqlite3.h>

#include "platform/fd.h"
#include "platform/files.h"

namespace lumeroa::storage {

namespace fs = std::filesystem;

namespace {

// The tables whose rows are worth saving. The search index is left out: the media rows'
// trigger fills the new one.
constexpr const char* kTables[] = {"settings", "tasks", "history", "media"};

StorageError file_error(std::string_view what, const fs::path& path, int error) {
  return StorageError::sqlite(
      SQLITE_IOERR, fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(error)));
}

// A finalising holder for a statement of a raw connection.
struct Stmt {
  sqlite3_stmt* stmt = nullptr;
  Stmt(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      stmt = nullptr;
    }
  }
  ~Stmt() { sqlite3_finalize(stmt); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
};

Result<void> sync_path(const fs::path& path, bool folder) {
  platform::Fd fd(::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(file_error("open", path, errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(file_error("sync", path, errno));
  return {};
}

// A byte-for-byte copy at a new name, readable by the user alone.
Result<void> copy_private(const fs::path& from, const fs::path& to) {
  platform::Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(file_error("read", from, errno));
  platform::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(file_error("create", to, errno));
  auto copied = platform::copy_all(in.get(), out.get());
  auto closed = platform::sync_and_close(out);
  if (!copied || !closed) {
    ::unlink(to.c_str());
    const std::error_code error = copied ? closed.error() : copied.error();
    return std::unexpected(file_error("write", to, error.value()));
  }
  return {};
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.string() + std::string(suffix));
}

// "<file>.damaged-YYYYMMDD-HHMMSS", with a counter when a repair in the same second left one.
fs::path backup_name(const fs::path& path, std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  fs::path name = with_suffix(path, fmt::format(".damaged-{}", stamp));
  std::error_code ec;
  for (int n = 2; fs::exists(name, ec) && n < 1000; ++n) {
    name = with_suffix(path, fmt::format(".damaged-{}-{}", stamp, n));
  }
  return name;
}

std::vector<std::string> columns_of(sqlite3* db, const char* table) {
  std::vector<std::string> columns;
  Stmt info(db, fmt::format("PRAGMA table_info(\"{}\")", table));
  while (info.stmt != nullptr && sqlite3_step(info.stmt) == SQLITE_ROW) {
    columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info.stmt, 1)));
  }
  return columns;
}

// Copies the readable rows of one table, in rowid order. A step that fails (an unreadable
// page) ends one pass; the next pass starts at the first row that can be reached again, found
// by widening jumps past the failure and then narrowing back to its edge.
std::uint64_t copy_table(sqlite3* from, sqlite3* to, const char* table) {
  const auto columns = columns_of(to, table);
  if (columns.empty()) return 0;
  std::string list = "rowid";
  std::string slots = "?1";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    list += fmt::format(", \"{}\"", columns[i]);
    slots += fmt::format(", ?{}", i + 2);
  }
  Stmt read(from, fmt::format("SELECT {} FROM \"{}\" NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid",
                              list, table));
  Stmt seek(from, fmt::format("SELECT rowid FROM \"{}\" NOT INDEXED WHERE rowid >= ?1 ORDER BY "
                              "rowid LIMIT 1",
                              table));
  Stmt write(to, fmt::format("INSERT OR IGNORE INTO \"{}\" ({}) VALUES ({})", table, list, slots));
  if (read.stmt == nullptr || seek.stmt == nullptr || write.stmt == nullptr) return 0;

  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Whether the first row at or after `start` can be reached (or there is none).
  auto reachable = [&](std::int64_t start) {
    sqlite3_reset(seek.stmt);
    sqlite3_bind_int64(seek.stmt, 1, start);
    const int rc = sqlite3_step(seek.stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  };

  std::uint64_t copied = 0;
  std::int64_t next = kMin;
  for (int pass = 0; pass < 100000; ++pass) {
    sqlite3_reset(read.stmt);
    sqlite3_bind_int64(read.stmt, 1, next);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(read.stmt)) == SQLITE_ROW) {
      const std::int64_t rowid = sqlite3_column_int64(read.stmt, 0);
      if (rowid < next) continue;  // a damaged page can answer out of order
      sqlite3_reset(write.stmt);
      for (int i = 0; i <= static_cast<int>(columns.size()); ++i) {
        sqlite3_bind_value(write.stmt, i + 1, sqlite3_column_value(read.stmt, i));
      }
      if (sqlite3_step(write.stmt) == SQLITE_DONE && sqlite3_changes(to) == 1) ++copied;
      if (rowid == kMax) return copied;
      next = rowid + 1;
    }
    if (rc == SQLITE_DONE) return copied;

    // Rows below `next` are done; the failure lies at or after it. Our rowids are positive.
    const std::int64_t failed = next == kMin ? 0 : next;
    std::optional<std::int64_t> found;
    for (std::int64_t jump = 1; jump > 0 && failed <= kMax - jump; jump *= 2) {
      if (reachable(failed + jump)) {
        found = failed + jump;
        break;
      }
    }
    if (!found) return copied;
    std::int64_t low = failed;  // not reachable (or the start)
    std::int64_t high = *found;
    while (high - low > 1) {
      const std::int64_t middle = low + (high - low) / 2;
      (reachable(middle) ? high : low) = middle;
    }
    next = high;
  }
  return copied;
}

Result<void> run(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string description = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(StorageError::sqlite(rc, std::move(description)));
}

// Builds the new file at `target` from what `source` still gives.
Result<RepairReport> rebuild(const fs::path& source, const fs::path& target) {
  // Created here, private and new, before SQLite opens it.
  if (platform::Fd created(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      created.get() < 0) {
    return std::unexpected(file_error("create", target, errno));
  }
  auto fresh = Connection::open(target);
  if (!fresh) return std::unexpected(fresh.error());
  sqlite3* to = (*fresh)->handle();
  if (auto ok = migrate(**fresh); !ok) return std::unexpected(ok.error());

  RepairReport report;
  auto old = Connection::open_read_only(source);
  if (auto ok = run(to, "BEGIN"); !ok) return std::unexpected(ok.error());
  if (old) {
    sqlite3_busy_timeout((*old)->handle(), 5000);
    std::uint64_t* counts[] = {&report.settings, &report.tasks, &report.history, &report.media};
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
      *counts[i] = copy_table((*old)->handle(), to, kTables[i]);
    }
  }
  if (auto ok = run(to, "COMMIT"); !ok) return std::unexpected(ok.error());

  Stmt check(to, "PRAGMA integrity_check");
  const bool sound =
      check.stmt != nullptr && sqlite3_step(check.stmt) == SQLITE_ROW &&
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check.stmt, 0))) == "ok";
  if (!sound) {
    return std::unexpected(
        StorageError::sqlite(SQLITE_CORRUPT, "the rebuilt database did not pass its check"));
  }
  return report;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

Result<bool> check_database(const fs::path& path, std::stop_token stop) {
  auto connection = Connection::open_read_only(path);
  if (!connection) return false;
  sqlite3* db = (*connection)->handle();
  sqlite3_busy_timeout(db, 5000);
  sqlite3_progress_handler(
      db, 1000,
      [](void* token) -> int { return static_cast<std::stop_token*>(token)->stop_requested(); },
      &stop);
  Stmt check(db, "PRAGMA quick_check");
  const int rc = check.stmt != nullptr ? sqlite3_step(check.stmt) : sqlite3_errcode(db);
  if (stop.stop_requested()) {
    return std::unexpected(StorageError::sqlite(SQLITE_INTERRUPT, "the check was stopped"));
  }
  if (rc != SQLITE_ROW) return false;
  const auto* answer = reinterpret_cast<const char*>(sqlite3_column_text(check.stmt, 0));
  return answer != nullptr && std::string_view(answer) == "ok" &&
         sqlite3_step(check.stmt) == SQLITE_DONE;
}

Result<RepairReport> repair_database(Storage& storage, std::chrono::system_clock::time_point now) {
  auto lock = storage.lock();
  const fs::path path = lock->path();
  const fs::path wal = with_suffix(path, "-wal");
  const fs::path temporary = with_suffix(path, ".rebuild");

  const fs::path backup = backup_name(path, now);
  if (auto ok = copy_private(path, backup); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  if (fs::exists(wal, ec)) {
    if (auto ok = copy_private(wal, with_suffix(backup, "-wal")); !ok) {
      return std::unexpected(ok.error());
    }
  }

  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    remove_quietly(with_suffix(temporary, suffix));
  }
  auto report = rebuild(path, temporary);
  auto synced = report ? sync_path(temporary, false) : Result<void>{};
  if (!report || !synced) {
    remove_quietly(temporary);
    remove_quietly(with_suffix(temporary, "-journal"));
    return std::unexpected(report ? synced.error() : report.error());
  }
  report->backup = fs::absolute(backup, ec);

  // The old connection goes first: its log and shared memory belong to the old file, and the
  // new one must not find them (SQLite would replay that log into it).
  storage.replace_connection(lock, nullptr).reset();
  const bool renamed = ::rename(temporary.c_str(), path.c_str()) == 0;
  const int rename_error = errno;
  if (renamed) {
    remove_quietly(wal);
    remove_quietly(with_suffix(path, "-shm"));
    (void)sync_path(path.parent_path(), true);
  } else {
    remove_quietly(temporary);
  }
  // The new file, or the old one again when it could not be replaced.
  auto reopened = open_connection(path);
  if (!reopened) {
    // Something must stay in place for everyone else; every use then answers the failure.
    reopened = Connection::open(":memory:");
    if (reopened) (*reopened)->health()->mark_damaged();
  }
  if (reopened) storage.replace_connection(lock, std::move(*reopened));
  if (!renamed) return std::unexpected(file_error("replace", path, rename_error));
  if (!reopened) return std::unexpected(reopened.error());
  return report;
}

}  // namespace lumeroa::storage
