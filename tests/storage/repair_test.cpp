// SPDX-License-Identifier: GPL-3.0-or-later
// A database file damaged in its middle pages: found out, left untouched, then rebuilt from
// what can still be read.

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "fixtures/raw_db.h"
#include "storage/media_query.h"
#include "storage/repair.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeroa::testing::file_mode;
using lumeroa::testing::RawDb;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;

// Follows a database from the first corrupt read to a rebuilt file. The fixture fills a real
// database, closes it, overwrites pages in the middle of the media table and keeps the damaged
// bytes for comparison. A read that hits those pages turns the shared health state to Damaged,
// after which writes are refused while intact tables stay readable, until repair_database swaps in
// a new file. Other tests cover check_database on sound and garbage files, and writes that arrive
// while a check is still running.
constexpr int kMediaRows = 400;

// The 400 in the recursive query must equal kMediaRows, and the title format must match
// expected_title. Padding each title with 120 characters spreads the rows over many pages, so two
// of them can be damaged with readable rows left on either side.
constexpr const char* kRows = R"sql(
INSERT INTO settings (key, value) VALUES
  ('concurrency', '4'), ('resource_mode', '"eco"'), ('download_dir', '"/videos"');
INSERT INTO tasks (id, url, source_host, title, kind, engine, format_label, state, position,
                   dest_dir, file_name, created_at, updated_at) VALUES
  ('t1', 'https://a.example/1', 'a.example', 'One', 'video', 'http', 'MP4', 'paused', 1,
   '/videos', 'one.mp4', 1, 1),
  ('t2', 'https://a.example/2', 'a.example', 'Two', 'audio', 'http', 'MP3', 'queued', 2,
   '/videos', 'two.mp3', 2, 2);
INSERT INTO history (task_id, title, source_host, format_label, status, finished_at, url) VALUES
  ('h1', 'Done', 'a.example', 'MP4', 'completed', 10, 'https://a.example/h1'),
  ('h2', 'Broken', 'a.example', 'MP4', 'failed', 11, 'https://a.example/h2');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO media (path, title, kind, added_at, modified_at)
  SELECT '/videos/' || i || '.mp4', 'Clip ' || i || ' ' || printf('%.*c', 120, 'x'), 'video', i, i
  FROM n;
)sql";

// Rebuilds the title from the id alone. This works because the rows go into an empty table, where
// row i gets the id i.
std::string expected_title(std::int64_t id) {
  return "Clip " + std::to_string(id) + " " + std::string(120, 'x');
}

class DamagedDatabase : public ::testing::Test {
 protected:
  // The inner scope closes the database before the damage is done. Closing moves what is still in
  // the write-ahead log into the main file, so the pages are there to be overwritten and no open
  // connection holds sound copies of them.
  void SetUp() override {
    {
      auto storage = open_database(path_);
      ASSERT_TRUE(storage.has_value()) << storage.error().message();
      auto lock = (*storage)->lock();
      auto ok = lock->exec(kRows);
      ASSERT_TRUE(ok.has_value()) << ok.error().message();
    }
    // Two leaves in the middle of the media table: rows on both sides stay readable.
    ASSERT_NO_FATAL_FAILURE(lumeroa::testing::damage_middle_leaves(path_, "media"));
    damaged_ = read_file(path_);
  }

  // Reads every media title; the damaged pages make it fail.
  static Result<std::vector<std::string>> all_titles(Connection& db) {
    auto stmt = db.prepare("SELECT title FROM media");
    if (!stmt) return std::unexpected(stmt.error());
    return collect_rows(*stmt,
                        [](const Statement& row) -> Result<std::string> { return row.text_at(0); });
  }

  TempDir temp_;
  // Must stay below temp_, since members are initialised in the order of declaration and this one
  // uses it.
  fs::path path_ = temp_ / "lumeroa.db";
  // The file's bytes right after the damage, against which the tests compare the protected file
  // and the backup.
  std::string damaged_;
};

TEST_F(DamagedDatabase, CorruptReadProtectsTheFileWhileReadsGoOn) {
  auto storage = open_database(path_);
  ASSERT_TRUE(storage.has_value()) << storage.error().message();
  {
    auto lock = (*storage)->lock();
    // Opening touches none of the damaged pages, so the state is still Healthy. The full scan
    // below is what finds the damage.
    EXPECT_EQ(lock->health()->state(), DatabaseHealth::State::Healthy);

    auto titles = all_titles(lock.connection());
    ASSERT_FALSE(titles.has_value());
    EXPECT_EQ(titles.error().kind(), StorageError::Kind::Damaged);
    // The message has to tell the user which file is affected and which command repairs it.
    EXPECT_NE(titles.error().message().find(path_.string()), std::string::npos);
    EXPECT_NE(titles.error().message().find("storage_repair_database"), std::string::npos);
    EXPECT_EQ(lock->health()->state(), DatabaseHealth::State::Damaged);

    // Every kind of write is refused, whatever table it touches.
    auto saved = save_setting(lock.connection(), "concurrency", "7");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), StorageError::Kind::Damaged);
    // The batch begins with a harmless SELECT but contains a write, so it is refused as a whole.
    auto batch = lock->exec("SELECT 1; DELETE FROM settings");
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().kind(), StorageError::Kind::Damaged);

    // Reads of what is intact still work, in a transaction too.
    auto transaction = Transaction::begin(lock.connection());
    ASSERT_TRUE(transaction.has_value());
    auto concurrency = read_setting(lock.connection(), "concurrency");
    ASSERT_TRUE(concurrency.has_value()) << concurrency.error().message();
    EXPECT_EQ(*concurrency, std::optional<std::string>("4"));
    EXPECT_TRUE(transaction->commit().has_value());
  }
  storage->reset();  // closing must not copy anything into the file either
  EXPECT_EQ(read_file(path_), damaged_);
  EXPECT_FALSE(*check_database(path_));
}

TEST_F(DamagedDatabase, RepairKeepsACopyAndRebuildsFromTheReadableRows) {
  auto storage = open_database(path_);
  ASSERT_TRUE(storage.has_value()) << storage.error().message();
  {
    // Reading first brings the storage into the Damaged state, the one a repair starts from in
    // practice. The scope gives the lock back before repair_database is called.
    auto lock = (*storage)->lock();
    ASSERT_FALSE(all_titles(lock.connection()).has_value());
  }

  auto report = repair_database(**storage, std::chrono::system_clock::now());
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(report->settings, 3U);
  EXPECT_EQ(report->tasks, 2U);
  EXPECT_EQ(report->history, 2U);
  // Some rows are lost with the two pages and the rest are kept, so the count lies strictly
  // between 0 and 400. The small tables were not touched and come back complete.
  EXPECT_GT(report->media, 0U);
  EXPECT_LT(report->media, static_cast<std::uint64_t>(kMediaRows));

  EXPECT_TRUE(std::regex_search(report->backup.filename().string(),
                                std::regex(R"(^lumeroa\.db\.damaged-\d{8}-\d{6}$)")));
  EXPECT_EQ(report->backup.parent_path(), temp_.path());
  // The backup is the damaged file byte for byte, so nothing that might still be recovered by
  // other means is lost.
  EXPECT_EQ(read_file(report->backup), damaged_);
  EXPECT_EQ(file_mode(report->backup), 0600U);

  {
    // The same storage now reaches the new file: everything reads, writes work again.
    auto lock = (*storage)->lock();
    EXPECT_EQ(lock->health()->state(), DatabaseHealth::State::Healthy);
    auto titles = all_titles(lock.connection());
    ASSERT_TRUE(titles.has_value()) << titles.error().message();
    EXPECT_EQ(titles->size(), report->media);
    EXPECT_TRUE(save_setting(lock.connection(), "concurrency", "7").has_value());
    // The search index was rebuilt for the recovered rows, on both sides of the damage.
    for (const std::int64_t id : {1, kMediaRows}) {
      // Terms match as prefixes, so a search for "1" also finds clips such as 10 and 100. The
      // wanted row is therefore picked out of the page by its id.
      auto found = query_media(lock.connection(), MediaQuery{.search = std::to_string(id)});
      ASSERT_TRUE(found.has_value());
      const auto item = std::find_if(found->items.begin(), found->items.end(),
                                     [&](const Media& media) { return media.id == id; });
      ASSERT_NE(item, found->items.end()) << id;
      EXPECT_EQ(item->title, expected_title(id));
    }
  }
  // Closes the storage so that the checks below read the finished file through a connection of
  // their own.
  storage->reset();

  RawDb raw(path_);
  EXPECT_EQ(raw.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // Every row kept is the row that was written, under its own id.
  const auto rows = raw.column("SELECT id || '|' || title FROM media");
  ASSERT_EQ(rows.size(), report->media);
  for (const auto& row : rows) {
    // Splits at the first bar, which is the one the query put between id and title.
    const auto bar = row.find('|');
    EXPECT_EQ(row.substr(bar + 1), expected_title(std::stoll(row.substr(0, bar))));
  }
  EXPECT_EQ(raw.column("SELECT value FROM settings WHERE key = 'resource_mode'"),
            std::vector<std::string>{"\"eco\""});
  EXPECT_EQ(raw.column("SELECT id || ':' || state FROM tasks ORDER BY id"),
            (std::vector<std::string>{"t1:paused", "t2:queued"}));
  EXPECT_EQ(file_mode(path_), 0600U);
}

TEST(DatabaseCheck, SoundFilePassesAndAGarbageFileOpensProtected) {
  TempDir temp;
  {
    auto storage = open_database(temp / "sound.db");
    ASSERT_TRUE(storage.has_value());
  }
  auto sound = check_database(temp / "sound.db");
  ASSERT_TRUE(sound.has_value());
  EXPECT_TRUE(*sound);

  // 4096 bytes without a database header. check_database answers false for it instead of failing,
  // because an unreadable format is a verdict, not an error of the check.
  const std::string garbage(4096, 'x');
  lumeroa::testing::write_file(temp / "garbage.db", garbage);
  auto checked = check_database(temp / "garbage.db");
  ASSERT_TRUE(checked.has_value());
  EXPECT_FALSE(*checked);
  {
    // Opening such a file succeeds, but in the protected state, so that nothing overwrites its
    // content.
    auto storage = open_database(temp / "garbage.db");
    ASSERT_TRUE(storage.has_value()) << storage.error().message();
    auto lock = (*storage)->lock();
    EXPECT_EQ(lock->health()->state(), DatabaseHealth::State::Damaged);
    auto saved = save_setting(lock.connection(), "concurrency", "7");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().kind(), StorageError::Kind::Damaged);
  }
  EXPECT_EQ(read_file(temp / "garbage.db"), garbage);
}

// While a check of the file runs, a write waits for its verdict rather than going ahead.
class WriteDuringCheck : public StorageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WriteDuringCheck, FollowsTheVerdict) {
  const bool sound = GetParam();
  auto health = db().health();
  // Starts the check before the other thread exists, so the write below cannot slip in ahead of
  // it.
  health->begin_check();
  auto verdict = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    health->end_check(sound);
  });
  // Blocks until end_check is called about 200 ms later, then goes ahead or fails according to the
  // verdict.
  auto saved = save_setting(db(), "concurrency", "9");
  verdict.get();
  EXPECT_EQ(saved.has_value(), sound);
  if (!sound) {
    EXPECT_EQ(saved.error().kind(), StorageError::Kind::Damaged);
  }
  auto stored = read_setting(db(), "concurrency");
  ASSERT_TRUE(stored.has_value());
  // The setting did not exist before, so it is present exactly when the verdict was sound. The
  // read itself works in both cases.
  EXPECT_EQ(stored->has_value(), sound);
}

// Runs the test twice, with a bad verdict and with a good one.
INSTANTIATE_TEST_SUITE_P(Verdicts, WriteDuringCheck, ::testing::Bool());

}  // namespace
}  // namespace lumeroa::storage
