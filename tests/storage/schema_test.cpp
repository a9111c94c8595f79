// SPDX-License-Identifier: GPL-3.0-or-later
#include <chrono>
#include <future>
#include <thread>

#include <sqlite3.h>

#include "storage/media_query.h"
#include "storage/media_store.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;

// A raw connection of our own, the way another program would open the file.
struct RawDb {
  // SQLite creates the file if it is missing, which lets the migration tests build an old database
  // from nothing. The check is an EXPECT because a constructor cannot return early the way ASSERT
  // needs.
  explicit RawDb(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
  // Closing ends this connection's hold on the file, so tests put a RawDb in its own block when
  // the store must open the file afterwards. The struct owns its handle and has no copy handling
  // of its own, so pass it by reference.
  ~RawDb() { sqlite3_close(db); }
  // Runs a string of several statements in order and stops at the first that fails. The result
  // code goes back to the caller, which decides whether a failure ends the test.
  int exec(const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  // Joins the first column of the rows with commas, so rows 'a' and NULL give "a,NULL". SQL that
  // does not prepare gives an empty string, the same as a query without rows, so compare with a
  // non-empty value where possible.
  std::string text(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        if (!out.empty()) out += ",";
        const auto* value = sqlite3_column_text(stmt, 0);
        out += value ? reinterpret_cast<const char*>(value) : "NULL";
      }
    }
    // Finalizing a null statement does nothing, so this also covers a failed prepare. A statement
    // left open would make sqlite3_close refuse with a busy result.
    sqlite3_finalize(stmt);
    return out;
  }
  sqlite3* db = nullptr;
};

// Lists tables, indexes and triggers in rowid order, which in a new file is the order they were
// created. The filters drop SQLite's own entries, such as the automatic indexes behind text
// primary keys, and the FTS5 shadow tables. The name media_fts itself stays, because the pattern
// needs at least one more character.
std::string schema_objects(RawDb& raw) {
  return raw.text(
      "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name "
      "NOT LIKE 'media_fts_%' ORDER BY rowid");
}

// The first migration as an older version of the application left it.
constexpr const char* kVersion1Schema = R"sql(
CREATE TABLE tasks (id TEXT PRIMARY KEY, url TEXT NOT NULL, source_host TEXT NOT NULL,
  title TEXT NOT NULL, kind TEXT NOT NULL CHECK (kind IN ('video', 'audio')), engine TEXT NOT NULL,
  format_id TEXT, format_label TEXT NOT NULL, state TEXT NOT NULL, position INTEGER NOT NULL,
  dest_dir TEXT NOT NULL, file_name TEXT NOT NULL, part_path TEXT, final_path TEXT,
  total_bytes INTEGER, downloaded_bytes INTEGER NOT NULL DEFAULT 0,
  supports_resume INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0,
  error_code TEXT, error_message TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  completed_at INTEGER);
CREATE INDEX tasks_state_position ON tasks (state, position);
CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, task_id TEXT NOT NULL,
  title TEXT NOT NULL, source_host TEXT NOT NULL, format_label TEXT NOT NULL, total_bytes INTEGER,
  done_bytes INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('completed', 'failed', 'canceled')), reason TEXT,
  final_path TEXT, finished_at INTEGER NOT NULL, url TEXT NOT NULL);
CREATE INDEX history_finished_at ON history (finished_at DESC);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO tasks (id, url, source_host, title, kind, engine, format_label, state, position,
  dest_dir, file_name, created_at, updated_at)
  VALUES ('t1', 'https://a/', 'a', 'Kept', 'video', 'http', 'MP4', 'paused', 1, '/d', 'f', 1, 1);
INSERT INTO settings VALUES ('concurrency', '5');
PRAGMA user_version = 1;
)sql";

TEST(Migrations, NewFileGetsTheWholeSchemaInOrder) {
  TempDir temp;
  const auto path = temp / "lumeroa.db";
  ASSERT_TRUE(open_database(path).has_value());
  RawDb raw(path);
  // The version is read through a second connection, so it shows what reached the file and not
  // just the state of the store's own connection.
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(kSchemaVersion));
  // The order is part of the check: tasks_batch comes last although it belongs to the first table.
  // Columns added to existing tables do not appear here, so a migration that adds just columns
  // leaves this list alone.
  EXPECT_EQ(schema_objects(raw),
            "table:tasks,index:tasks_state_position,table:history,index:history_finished_at,"
            "table:settings,table:media,index:media_added,index:media_probe,table:media_fts,"
            "trigger:media_ai,trigger:media_ad,trigger:media_au,index:tasks_batch");
  // WAL mode is recorded in the file, so another connection can see it. The settings in the next
  // test belong to one connection and have to be asked of the store itself.
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // Opening again changes nothing.
  ASSERT_TRUE(open_database(path).has_value());
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(kSchemaVersion));
}

TEST(Migrations, ConnectionIsConfigured) {
  TempDir temp;
  auto storage = open_database(temp / "lumeroa.db");
  ASSERT_TRUE(storage.has_value());
  auto lock = (*storage)->lock();
  auto pragma = [&](const char* sql) {
    auto stmt = lock.connection().prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    EXPECT_TRUE(*stmt->step());
    return stmt->int_at(0);
  };
  // SQLite normally starts a connection with foreign keys off, so this has to be set on opening
  // and is not kept in the file.
  EXPECT_EQ(pragma("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(pragma("PRAGMA synchronous"), 1);  // NORMAL
  // The unit is milliseconds. The lock test further down counts on this value when it expects a
  // wait of about five seconds.
  EXPECT_EQ(pragma("PRAGMA busy_timeout"), 5000);
}

TEST(Migrations, VersionOneFileGainsTheMediaObjectsAndKeepsItsRows) {
  TempDir temp;
  const auto path = temp / "lumeroa.db";
  {
    // The block closes this connection before the store opens the file, so the migration meets a
    // finished file that nobody else holds.
    RawDb raw(path);
    ASSERT_EQ(raw.exec(kVersion1Schema), SQLITE_OK);
  }
  auto storage = open_database(path);
  ASSERT_TRUE(storage.has_value()) << storage.error().message();
  RawDb raw(path);
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(kSchemaVersion));
  // The old schema has no batch_id. If the column were still missing, the query would fail and
  // give an empty string; the word "single" shows that it exists and that the old row holds NULL
  // in it.
  EXPECT_EQ(raw.text("SELECT title || '/' || state || '/' || coalesce(batch_id, 'single') FROM "
                     "tasks"),
            "Kept/paused/single");
  EXPECT_EQ(raw.text("SELECT value FROM settings WHERE key = 'concurrency'"), "5");
  // Seven is two tables, two indexes and three triggers. The names are matched exactly, so FTS5
  // shadow tables do not raise the count.
  EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE name IN ('media', 'media_added', "
                     "'media_probe', 'media_fts', 'media_ai', 'media_ad', 'media_au')"),
            "7");
}

TEST(Migrations, VersionThreeFileGainsTheTagAndNoteColumnsAndKeepsItsRows) {
  TempDir temp;
  const auto path = temp / "lumeroa.db";
  // A current file is built first and then taken back, which saves keeping a second copy of an old
  // schema in the test.
  ASSERT_TRUE(open_database(path).has_value());
  {
    // Back to what the third version left: the same tables without the newer columns.
    RawDb raw(path);
    // Execution stops at the first error, so the version drops to 3 only after all five columns
    // are gone. Otherwise the migration would try to add columns that still exist.
    ASSERT_EQ(
        raw.exec("ALTER TABLE media DROP COLUMN artist; ALTER TABLE media DROP COLUMN "
                 "tag_title; ALTER TABLE tasks DROP COLUMN note; ALTER TABLE tasks DROP COLUMN "
                 "referer; ALTER TABLE tasks DROP COLUMN user_agent; PRAGMA user_version "
                 "= 3;"),
        SQLITE_OK);
    // The media row names no id and goes into an empty table, so it gets id 1, which the lookups
    // below use.
    ASSERT_EQ(raw.exec("INSERT INTO tasks (id, url, source_host, title, kind, engine, "
                       "format_label, state, position, dest_dir, file_name, created_at, "
                       "updated_at, batch_id) VALUES ('t1', 'https://a/', 'a', 'Kept', 'video', "
                       "'http', 'MP4', 'completed', 1, '/d', 'f', 1, 1, 'b1'); INSERT INTO media "
                       "(path, title, kind, duration_secs, probed, added_at, modified_at) VALUES "
                       "('/m/a.mp3', 'Song', 'audio', 12.5, 1, 1, 1);"),
              SQLITE_OK);
  }
  auto storage = open_database(path);
  ASSERT_TRUE(storage.has_value()) << storage.error().message();
  auto lock = (*storage)->lock();
  auto task = get_task(lock.connection(), "t1");
  ASSERT_TRUE(task.has_value()) << task.error().message();
  EXPECT_EQ(task->batch_id, "b1");
  // Columns added to an existing row hold NULL, which the store hands out as an empty optional.
  EXPECT_EQ(task->note, std::nullopt);
  EXPECT_EQ(task->referer, std::nullopt);
  auto media = get_media(lock.connection(), 1);
  ASSERT_TRUE(media.has_value()) << media.error().message();
  EXPECT_EQ(media->title, "Song");
  // 12.5 has an exact binary form, so comparing for equality is fine here.
  EXPECT_EQ(media->duration_secs, 12.5);
  EXPECT_TRUE(media->probed);
  EXPECT_EQ(media->artist, std::nullopt);
  EXPECT_EQ(media->tag_title, std::nullopt);
  // The new columns take values.
  ASSERT_TRUE(set_task_note(lock.connection(), "t1", "The tags could not be written."));
  ASSERT_TRUE(store_probe_result(lock.connection(), 1,
                                 {.kind = MediaKind::Audio, .artist = "A", .tag_title = "T"}));
  EXPECT_EQ(get_task(lock.connection(), "t1")->note, "The tags could not be written.");
  EXPECT_EQ(get_media(lock.connection(), 1)->artist, "A");
  EXPECT_EQ(*user_version(lock.connection()), kSchemaVersion);
}

TEST(Migrations, NewerFileIsRefusedAndLeftByteForByteUnchanged) {
  TempDir temp;
  const auto path = temp / "lumeroa.db";
  {
    RawDb raw(path);
    // One above the newest known version is the smallest number that must be refused.
    ASSERT_EQ(raw.exec("CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA "
                       "user_version = " +
                       std::to_string(kSchemaVersion + 1) + ";"),
              SQLITE_OK);
  }
  // The raw connection is closed by now, so these bytes are the complete file.
  const std::string before = read_file(path);
  auto storage = open_database(path);
  ASSERT_FALSE(storage.has_value());
  EXPECT_EQ(storage.error().kind(), StorageError::Kind::Migration);
  EXPECT_TRUE(storage.error().message().starts_with("migration error: "));
  EXPECT_EQ(read_file(path), before);
  // Switching to WAL would rewrite the file header and could leave this side file. The version
  // therefore has to be checked before the journal mode is set.
  EXPECT_FALSE(fs::exists(temp / "lumeroa.db-wal"));
}

TEST(Migrations, FailingSecondMigrationKeepsTheOldVersionAndRows) {
  TempDir temp;
  const auto path = temp / "lumeroa.db";
  {
    RawDb raw(path);
    ASSERT_EQ(raw.exec(kVersion1Schema), SQLITE_OK);
    // Something else already took the name the second migration creates.
    ASSERT_EQ(raw.exec("CREATE TABLE media (foreign_thing TEXT)"), SQLITE_OK);
  }
  auto storage = open_database(path);
  ASSERT_FALSE(storage.has_value());
  EXPECT_EQ(storage.error().kind(), StorageError::Kind::Migration);
  // The message must name the step that failed, here the second, since the file already stands at
  // version 1.
  EXPECT_NE(storage.error().message().find("migration 2"), std::string::npos);
  RawDb raw(path);
  EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
  // In LIKE the underscore stands for one character, so the pattern needs at least six and skips
  // the foreign table media itself. Zero means that no index, trigger or search table of the
  // failed step stayed behind.
  EXPECT_EQ(raw.text("SELECT count(*) FROM sqlite_master WHERE name LIKE 'media_%'"), "0");
  EXPECT_EQ(raw.text("SELECT title FROM tasks"), "Kept");
}

using FtsTriggers = StorageTest;

// Returns the ids of the hits. Callers compare the whole vector, so an extra hit fails a test just
// as a missing one does.
std::vector<std::int64_t> search(Connection& db, const std::string& text) {
  auto page = query_media(db, MediaQuery{.search = text});
  EXPECT_TRUE(page.has_value());
  std::vector<std::int64_t> ids;
  for (const auto& media : page->items) ids.push_back(media.id);
  return ids;
}

TEST_F(FtsTriggers, InsertRenameDeleteAndNullHostStayInStep) {
  auto a = insert_or_refresh_media(
      db(), {.path = "/m/a.mp4", .title = "Sunset Drive", .source_host = "vimeo.com"});
  auto b = insert_or_refresh_media(db(), {.path = "/m/b.mp3", .title = "Morning Song"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(search(db(), "sunset"), std::vector{a->id});
  EXPECT_EQ(search(db(), "vimeo"), std::vector{a->id});
  EXPECT_EQ(search(db(), "morning"), std::vector{b->id});  // null host, found by title

  // The rename changes path and title but not the host. Words of the old title must leave the
  // index, while the host must still find the row.
  ASSERT_TRUE(update_media_location(db(), a->id, "/m/a2.mp4", "Harbour Lights"));
  EXPECT_TRUE(search(db(), "sunset").empty());
  EXPECT_EQ(search(db(), "harbour"), std::vector{a->id});
  EXPECT_EQ(search(db(), "vimeo"), std::vector{a->id});

  // A host learnt later is indexed too.
  ASSERT_TRUE(insert_or_refresh_media(
      db(), {.path = "/m/b.mp3", .title = "ignored", .source_host = "soundhost.org"}));
  // The second insert reuses the path of b, and the hit carries the id of b, so the existing row
  // was refreshed and not replaced by a new one.
  EXPECT_EQ(search(db(), "soundhost"), std::vector{b->id});

  ASSERT_TRUE(delete_media(db(), a->id));
  // The statement below passes 1 as the rank, which asks FTS5 to compare the index with its
  // content table as well as checking its own structure.
  EXPECT_TRUE(search(db(), "harbour").empty());
  // The index holds exactly what the table holds.
  exec("INSERT INTO media_fts(media_fts, rank) VALUES ('integrity-check', 1)");
}

TEST(StorageLock, BusyFileDelaysAWriteThenFailsWithABusyError) {
  TempDir temp;
  const auto path = temp / "lumeroa.db";
  auto storage = open_database(path);
  ASSERT_TRUE(storage.has_value());

  // A short lock only delays the write.
  {
    RawDb other(path);
    // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write
    // and block nobody.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    // The future waits for its task when destroyed. It is declared after the raw connection and so
    // goes first, which keeps that handle open until COMMIT has run.
    auto release = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(300ms);
      other.exec("COMMIT");
    });
    auto lock = (*storage)->lock();
    auto ok = save_setting(lock.connection(), "concurrency", "4");
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
  }

  // A lock held longer than the busy timeout fails the write after about five seconds.
  RawDb other(path);
  ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  auto lock = (*storage)->lock();
  auto result = save_setting(lock.connection(), "concurrency", "5");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), StorageError::Kind::Sqlite);
  EXPECT_TRUE(result.error().is_busy());
  EXPECT_EQ(result.error().message(), "database error: database is locked");
  // The bound sits half a second under the 5000 ms timeout to allow for timer slack. It shows that
  // the write waited and did not fail at once.
  EXPECT_GE(waited, 4500ms);
  other.exec("ROLLBACK");
}

TEST(StorageLock, StaysUsableAfterAThreadDiesHoldingIt) {
  TempDir temp;
  auto storage = open_database(temp / "lumeroa.db");
  ASSERT_TRUE(storage.has_value());
  std::thread([&] {
    // An exception that leaves a thread's function ends the process, so it is caught inside.
    // Unwinding destroys the transaction before the lock, in reverse order of declaration, so the
    // rollback happens while the lock is still held.
    try {
      auto lock = (*storage)->lock();
      auto transaction = Transaction::begin(lock.connection());
      ASSERT_TRUE(transaction.has_value());
      ASSERT_TRUE(save_setting(lock.connection(), "concurrency", "7"));
      throw std::runtime_error("worker failed mid-transaction");
    } catch (const std::runtime_error&) {
    }
  }).join();
  auto lock = (*storage)->lock();
  auto value = read_setting(lock.connection(), "concurrency");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::nullopt);  // the abandoned transaction was rolled back
  // A further write shows that the connection is not stuck in the abandoned transaction.
  EXPECT_TRUE(save_setting(lock.connection(), "concurrency", "2"));
}

}  // namespace
}  // namespace lumeroa::storage
