// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <sqlite3.h>

namespace lumeroa::storage {

namespace fs = std::filesystem;

namespace {

Result<void> set_pragma(Connection& connection, std::string_view sql,
                        std::string_view expected_answer = {}) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!expected_answer.empty() && (!*row || stmt->text_at(0) != expected_answer)) {
    return std::unexpected(StorageError::sqlite(
        SQLITE_ERROR, std::string(sql) + " was not accepted by the database file"));
  }
  return {};
}

// SQLite creates a file with the process's default mode, and its -wal and -shm with the mode
// of the main file: creating the main file 0600 first keeps all three private whatever the
// umask. Existing files only lose the group's and others' access (their content is not
// touched).
Result<void> make_file_private(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(StorageError::sqlite(
        SQLITE_CANTOPEN, fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path companion = path.string() + suffix;
    struct stat companion_info {};
    if (::stat(companion.c_str(), &companion_info) == 0 && (companion_info.st_mode & 077) != 0) {
      (void)::chmod(companion.c_str(), 0600);
    }
  }
  return {};
}

// The part of opening that is not the schema: every step only sets up this connection.
Result<void> configure(Connection& db) {
  if (auto ok = set_pragma(db, "PRAGMA journal_mode = WAL", "wal"); !ok) return ok;
  if (auto ok = db.exec("PRAGMA synchronous = NORMAL"); !ok) return ok;
  if (auto ok = db.exec("PRAGMA foreign_keys = ON"); !ok) return ok;
  // Library queries and statistics read the whole media table; a cache that holds all of it
  // makes those passes several times cheaper. An upper bound, not an allocation. The memory
  // map for those passes comes with the first of them (`Connection::map_for_passes`).
  return db.exec("PRAGMA cache_size = -32768");
}

}  // namespace

Result<std::unique_ptr<Connection>> open_connection(const fs::path& path) {
  if (auto ok = make_file_private(path); !ok) return std::unexpected(ok.error());
  auto connection = Connection::open(path);
  if (!connection) return std::unexpected(connection.error());
  Connection& db = **connection;

  sqlite3_busy_timeout(db.handle(), 5000);

  // A file from a newer version is refused before the journal mode is switched: switching
  // to WAL rewrites the file header, and such a file must stay exactly as it is.
  auto version = user_version(db);
  if (!version && version.error().kind() != StorageError::Kind::Damaged) {
    return std::unexpected(version.error());
  }
  if (version && *version > kSchemaVersion) {
    auto refused = migrate(db);
    return std::unexpected(refused.error());
  }
  // A damaged file opens as it is: nothing more is asked of it, so nothing is written.
  if (!version) return connection;

  if (auto ok = configure(db); !ok) {
    if (ok.error().kind() == StorageError::Kind::Damaged) return connection;
    return std::unexpected(ok.error());
  }
  if (auto ok = migrate(db); !ok) {
    if (db.health()->state() == DatabaseHealth::State::Damaged) return connection;
    return std::unexpected(ok.error());
  }
  return connection;
}

Result<std::shared_ptr<Storage>> open_database(const fs::path& path) {
  auto connection = open_connection(path);
  if (!connection) return std::unexpected(connection.error());
  return std::make_shared<Storage>(std::move(*connection));
}

}  // namespace lumeroa::storage
