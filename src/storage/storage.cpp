#include "storage/storage.h"

#include <fmt/format.h>

#include <sqlite3.h>

namespace lumeroa::storage {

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

}  // namespace

Result<std::shared_ptr<Storage>> open_database(const std::filesystem::path& path) {
  auto connection = Connection::open(path);
  if (!connection) return std::unexpected(connection.error());
  Connection& db = **connection;

  sqlite3_busy_timeout(db.handle(), 5000);

  // A file from a newer version is refused before the journal mode is switched: switching
  // to WAL rewrites the file header, and such a file must stay exactly as it is.
  auto version = user_version(db);
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) {
    auto refused = migrate(db);
    return std::unexpected(refused.error());
  }

  if (auto ok = set_pragma(db, "PRAGMA journal_mode = WAL", "wal"); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = db.exec("PRAGMA synchronous = NORMAL"); !ok) return std::unexpected(ok.error());
  if (auto ok = db.exec("PRAGMA foreign_keys = ON"); !ok) return std::unexpected(ok.error());
  // Library queries and statistics read the whole media table; reading it through a memory
  // map and keeping more of it cached makes those passes several times cheaper. Both are
  // upper bounds, not allocations.
  if (auto ok =
          db.exec(fmt::format("PRAGMA mmap_size = {}; PRAGMA cache_size = -32768", kMmapBytes));
      !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = migrate(db); !ok) return std::unexpected(ok.error());

  return std::make_shared<Storage>(std::move(*connection));
}

}  // namespace lumeroa::storage
