// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a database damaged between two runs: it keeps the file as it is, refuses
// writes with `database_damaged`, still answers reads, and rebuilds the file on request. And the
// data folder's modes: private to the user.

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/child_process.h"
#include "fixtures/raw_db.h"
#include "fixtures/temp_dir.h"
#include "running_program.h"
#include "serve_fixture.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// Rows as an earlier run would have left them, beside what the program stored itself.
constexpr const char* kRows = R"sql(
INSERT INTO tasks (id, url, source_host, title, kind, engine, format_label, state, position,
                   dest_dir, file_name, created_at, updated_at) VALUES
  ('t1', 'http://127.0.0.1:1/one.mp4', '127.0.0.1', 'One', 'video', 'http', 'MP4', 'paused', 1,
   '/nowhere', 'one.mp4', 1, 1);
INSERT INTO history (task_id, title, source_host, format_label, status, finished_at, url) VALUES
  ('h1', 'Done', 'a.example', 'MP4', 'completed', 10, 'https://a.example/h1'),
  ('h2', 'Broken', 'a.example', 'MP4', 'failed', 11, 'https://a.example/h2');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
INSERT INTO media (path, title, kind, added_at, modified_at)
  SELECT '/elsewhere/' || i || '.mp4', 'Clip ' || i || ' ' || printf('%.*c', 120, 'x'), 'video',
         i, i
  FROM n;
)sql";

class DatabaseRepair : public ServeFixture {
 protected:
  static void stop(std::unique_ptr<RunningProgram>& app) {
    app->send(SIGTERM);
    EXPECT_EQ(app->wait_exit(20s), std::optional<int>(0));
    app.reset();
  }
  fs::path database_ = data_ / "lumeroa.db";
};

TEST_F(DatabaseRepair, DamagedFileIsLeftAloneUntilTheRepairRebuildsIt) {
  auto app = start_app();
  invoke_ok("settings_set_concurrency", R"({"value": 5})");
  stop(app);
  {
    RawDb raw(database_);
    ASSERT_TRUE(raw.exec(kRows));
  }
  ASSERT_NO_FATAL_FAILURE(damage_middle_leaves(database_, "media"));
  const std::string damaged = read_file(database_);

  app = start_app();
  // The write waits for the start-up's check of the file, then is refused.
  const auto refused = invoke("settings_set_concurrency", R"({"value": 2})");
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  const Json error = Json::parse(refused.output);
  EXPECT_EQ(error["code"], "database_damaged");
  EXPECT_NE(error["message"].get<std::string>().find(database_.string()), std::string::npos);
  EXPECT_NE(error["message"].get<std::string>().find("Repair database"), std::string::npos);
  const Json status = invoke_ok("storage_database_status");
  EXPECT_EQ(status["state"], "damaged");
  EXPECT_EQ(status["path"], database_.string());
  EXPECT_EQ(status["message"], error["message"]);
  // Reads of the intact tables go on.
  EXPECT_EQ(invoke_ok("settings_get")["concurrency"], 5);
  EXPECT_EQ(invoke_ok("history_list").size(), 2U);
  EXPECT_EQ(read_file(database_), damaged);
  stop(app);
  EXPECT_EQ(read_file(database_), damaged);

  // A later start does not touch it either; the repair does.
  app = start_app();
  auto events = follow_events();
  const Json report = invoke_ok("storage_repair_database");
  // The screens hear that the file is sound again.
  EXPECT_TRUE(events->wait_for_line(
      [](const std::string& line) {
        return line.find("storage://database") != std::string::npos &&
               line.find("\"healthy\"") != std::string::npos;
      },
      10s));
  EXPECT_EQ(invoke_ok("storage_database_status")["state"], "healthy");
  EXPECT_EQ(report["recoveredTasks"], 1);
  EXPECT_EQ(report["recoveredHistory"], 2);
  EXPECT_GE(report["recoveredSettings"].get<int>(), 2);  // concurrency and download folder
  const auto media = report["recoveredMedia"].get<std::uint64_t>();
  EXPECT_GT(media, 0U);
  EXPECT_LT(media, 400U);
  const fs::path backup = report["backup"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), data_);
  EXPECT_TRUE(backup.filename().string().starts_with("lumeroa.db.damaged-"));
  EXPECT_EQ(read_file(backup), damaged);

  invoke_ok("settings_set_concurrency", R"({"value": 6})");
  EXPECT_EQ(invoke_ok("settings_get")["concurrency"], 6);
  EXPECT_EQ(invoke_ok("history_list").size(), 2U);
  {
    RawDb raw(database_);
    EXPECT_EQ(raw.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(raw.column("SELECT count(*) FROM media"),
              std::vector<std::string>{std::to_string(media)});
    EXPECT_EQ(raw.column("SELECT id FROM tasks"), std::vector<std::string>{"t1"});
  }
  stop(app);
}

TEST_F(DatabaseRepair, DataFolderIsPrivateAndATooOpenOneIsTightened) {
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  ASSERT_EQ(file_mode(data_), 0755U);

  auto app = start_app();
  auto expect_private = [&] {
    EXPECT_EQ(file_mode(data_), 0700U);
    EXPECT_EQ(file_mode(data_ / "thumbnails"), 0700U);
    for (const char* name : {"lumeroa.db", "lumeroa.db-wal", "lumeroa.db-shm", "instance.json"}) {
      EXPECT_EQ(file_mode(data_ / name), 0600U) << name;
    }
  };
  invoke_ok("settings_set_concurrency", R"({"value": 4})");
  expect_private();
  stop(app);

  // Opened up by hand between runs: the next start closes it again.
  fs::permissions(data_,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                      fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(database_, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  app = start_app();
  EXPECT_EQ(invoke_ok("settings_get")["concurrency"], 4);
  expect_private();
  stop(app);
}

}  // namespace
}  // namespace lumeroa::testing
