// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "storage/storage.h"
#include "storage/task_store.h"

namespace lumeroa::storage {

// A fresh database file per test.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database(temp_ / "lumeroa.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage_ = std::move(*opened);
  }

  Connection& db() {
    if (!lock_) lock_.emplace(storage_->lock());
    return lock_->connection();
  }

  void exec(const std::string& sql) {
    auto ok = db().exec(sql);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
  }

  // Inserts a queued task the way the download commands do and returns its position.
  std::int64_t add_task(const std::string& id, MediaKind kind = MediaKind::Video) {
    auto position = next_task_position(db());
    EXPECT_TRUE(position.has_value());
    NewTask task{.id = id,
                 .url = "https://example.com/" + id + ".mp4",
                 .source_host = "example.com",
                 .title = "Title " + id,
                 .kind = kind,
                 .engine = "http",
                 .format_id = std::nullopt,
                 .format_label = "MP4",
                 .dest_dir = "/downloads",
                 .file_name = id + ".mp4"};
    auto ok = insert_task(db(), task, *position);
    EXPECT_TRUE(ok.has_value()) << ok.error().message();
    return *position;
  }

  // Puts a task straight into a state, as an earlier run would have left it.
  void force_state(const std::string& id, const std::string& state) {
    exec("UPDATE tasks SET state = '" + state + "' WHERE id = '" + id + "'");
  }

  lumeroa::testing::TempDir temp_;
  std::shared_ptr<Storage> storage_;
  std::optional<Storage::Lock> lock_;
};

}  // namespace lumeroa::storage
