// SPDX-License-Identifier: GPL-3.0-or-later
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "storage/storage.h"

namespace lumeroa::storage {

namespace {

// Holds the database schema as a chain of SQL scripts and brings a connection's database up to the
// newest one. The file's own `user_version` number records how many scripts it has had, so
// `migrate` reads that through `user_version`, runs the scripts after it in order and writes the
// new number, all in one transaction. Later scripts build on the tables of earlier ones, so the
// order is fixed. A database already past a script does not run it again, so an edit to an old
// script reaches new files only; a schema change needs a script at the end.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE tasks (
  id TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  source_host TEXT NOT NULL,
  title TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('video', 'audio')),
  engine TEXT NOT NULL,
  format_id TEXT,
  format_label TEXT NOT NULL,
  state TEXT NOT NULL,
  position INTEGER NOT NULL,
  dest_dir TEXT NOT NULL,
  file_name TEXT NOT NULL,
  part_path TEXT,
  final_path TEXT,
  total_bytes INTEGER,
  downloaded_bytes INTEGER NOT NULL DEFAULT 0,
  supports_resume INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  error_code TEXT,
  error_message TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE INDEX tasks_state_position ON tasks (state, position);

CREATE TABLE history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  task_id TEXT NOT NULL,
  title TEXT NOT NULL,
  source_host TEXT NOT NULL,
  format_label TEXT NOT NULL,
  total_bytes INTEGER,
  done_bytes INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('completed', 'failed', 'canceled')),
  reason TEXT,
  final_path TEXT,
  finished_at INTEGER NOT NULL,
  url TEXT NOT NULL
);
CREATE INDEX history_finished_at ON history (finished_at DESC);

CREATE TABLE settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// `media_fts` is an external-content table: it keeps only the search index and reads the text from
// `media` by id, so the three triggers must keep both in step. FTS5's 'delete' command needs
// exactly the values that were indexed, which is why each trigger applies the same `coalesce` to a
// null host. An update removes the old entry before adding the new one, and fires only when title
// or host is among the columns set, so changing a size or flag leaves the index alone.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE media (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  path TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('video', 'audio')),
  source_host TEXT,
  source_url TEXT,
  task_id TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  duration_secs REAL,
  width INTEGER,
  height INTEGER,
  video_codec TEXT,
  audio_codec TEXT,
  container TEXT,
  thumbnail TEXT,
  probed INTEGER NOT NULL DEFAULT 0,
  missing INTEGER NOT NULL DEFAULT 0,
  added_at INTEGER NOT NULL,
  modified_at INTEGER NOT NULL
);
CREATE INDEX media_added ON media (added_at DESC);
CREATE INDEX media_probe ON media (probed, missing);

CREATE VIRTUAL TABLE media_fts USING fts5(
  title,
  source_host,
  content='media',
  content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
);

CREATE TRIGGER media_ai AFTER INSERT ON media BEGIN
  INSERT INTO media_fts(rowid, title, source_host)
    VALUES (new.id, new.title, coalesce(new.source_host, ''));
END;
CREATE TRIGGER media_ad AFTER DELETE ON media BEGIN
  INSERT INTO media_fts(media_fts, rowid, title, source_host)
    VALUES ('delete', old.id, old.title, coalesce(old.source_host, ''));
END;
CREATE TRIGGER media_au AFTER UPDATE OF title, source_host ON media BEGIN
  INSERT INTO media_fts(media_fts, rowid, title, source_host)
    VALUES ('delete', old.id, old.title, coalesce(old.source_host, ''));
  INSERT INTO media_fts(rowid, title, source_host)
    VALUES (new.id, new.title, coalesce(new.source_host, ''));
END;
)sql";

// Downloads started together (the links of a playlist or a pasted list) share a batch, which
// the queue shows and acts on as one group. Single downloads have none.
constexpr std::string_view kMigration3 = R"sql(
ALTER TABLE tasks ADD COLUMN batch_id TEXT;
ALTER TABLE tasks ADD COLUMN batch_name TEXT;
CREATE INDEX tasks_batch ON tasks (batch_id) WHERE batch_id IS NOT NULL;
)sql";

// What a file's own tags call it and who made it, read when the file is probed; and a note a
// finished download may carry (something that went wrong without failing it).
constexpr std::string_view kMigration4 = R"sql(
ALTER TABLE media ADD COLUMN artist TEXT;
ALTER TABLE media ADD COLUMN tag_title TEXT;
ALTER TABLE tasks ADD COLUMN note TEXT;
)sql";

// Media found on a page of the in-app browser is fetched as that page fetched it: with the
// page as Referer and the browser's User-Agent, on every run of the task.
constexpr std::string_view kMigration5 = R"sql(
ALTER TABLE tasks ADD COLUMN referer TEXT;
ALTER TABLE tasks ADD COLUMN user_agent TEXT;
)sql";

// Migration n sits at index n - 1. An entry too many fails to compile, but one too few leaves an
// empty script at the end, so `kSchemaVersion` and this list must grow together.
constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {
    kMigration1, kMigration2, kMigration3, kMigration4, kMigration5};

}  // namespace

// SQLite keeps this number in the file's header and reports 0 for a new database, which is how an
// empty file comes to run every script.
Result<int> user_version(Connection& connection) {
  auto stmt = connection.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // No row counts as version 0. The stored number is a signed 32-bit value, so the cast loses
  // nothing.
  return *row ? static_cast<int>(stmt->int_at(0)) : 0;
}

// Every failure comes back as a migration error carrying the underlying message. `rebuild` also
// calls this on its empty file, since `copy_table` takes its column list from the tables created
// here.
Result<void> migrate(Connection& connection) {
  auto version = user_version(connection);
  if (!version) return std::unexpected(StorageError::migration(version.error().message()));
  // Refused before anything is written: this build has no script that leads back from a later
  // schema.
  if (*version > kSchemaVersion) {
    return std::unexpected(StorageError::migration(fmt::format(
        "the database has schema version {} but this version of the application knows only "
        "up to {}; it was written by a newer version",
        *version, kSchemaVersion)));
  }
  // An up-to-date database leaves here without opening a transaction.
  if (*version == kSchemaVersion) return {};

  // One transaction spans all pending scripts and the version number, so the tables and the number
  // that describes them are committed together.
  auto transaction = Transaction::begin(connection);
  if (!transaction) {
    return std::unexpected(StorageError::migration(transaction.error().message()));
  }
  // A file at version 3 starts with next = 4, so it runs index 3 and then index 4. The stored
  // number is signed, so a negative one is treated as 0 to keep the index from going below the
  // array.
  for (int next = (*version < 0 ? 0 : *version) + 1; next <= kSchemaVersion; ++next) {
    if (auto ok = connection.exec(kMigrations[static_cast<std::size_t>(next - 1)]); !ok) {
      return std::unexpected(StorageError::migration(
          fmt::format("migration {} failed: {}", next, ok.error().message())));
    }
  }
  if (auto ok = connection.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion)); !ok) {
    return std::unexpected(StorageError::migration(ok.error().message()));
  }
  if (auto ok = transaction->commit(); !ok) {
    return std::unexpected(StorageError::migration(ok.error().message()));
  }
  return {};
}

}  // namespace lumeroa::storage
