// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <atomic>

#include "app/asset_scope.h"
#include "app/bridge.h"
#include "app/commands/download_commands.h"
#include "app/commands/history_commands.h"
#include "app/commands/library_commands.h"
#include "app/commands/settings_commands.h"
#include "app/commands/storage_commands.h"
#include "downloads/http_engine.h"
#include "downloads/manager.h"
#include "extractor/runner.h"
#include "extractor/tool_locator.h"
#include "fixtures/temp_dir.h"
#include "policy/resource_policy.h"
#include "storage/task_store.h"

namespace lumeroa::app {

// A command table over a fresh database and a manager with the application's engines that
// starts nothing by itself.
class AppTest : public ::testing::Test {
 protected:
  // The steps follow what each object needs: the manager takes the open database, the engines and
  // the event channel, the context points at the manager and the library, and the command groups
  // are registered with the finished context. Access comes last because it is made from the
  // registered names.
  void SetUp() override {
    storage_ = *storage::open_database(temp_ / "lumeroa.db");
    client_ = *downloads::HttpClient::create({});
    std::vector<std::unique_ptr<downloads::Engine>> engines;
    engines.push_back(std::make_unique<downloads::HttpEngine>(*client_));
    engines.push_back(std::make_unique<extractor::YtDlpEngine>(tools_));
    // With no download slots a task keeps the state a command gave it, so tests can compare states
    // without racing a transfer.
    manager_ = std::make_unique<downloads::DownloadManager>(
        storage_, std::move(engines),
        policy::ResourceLimits{.max_downloads = 0},  // nothing starts by itself here
        downloads::RetryPolicy{}, events_);
    library_ = std::make_unique<library::LibraryService>(storage_, temp_ / "thumbnails",
                                                         [this] { ++library_changes_; });
    // The values are positional and must stay in the order of the context's members. The manager,
    // event channel, scope and library are passed as plain pointers, so the fixture keeps
    // ownership.
    context_ = {storage_,
                manager_.get(),
                &events_,
                (temp_ / "dl").string(),
                temp_ / "thumbnails",
                fake_platform(),
                &scope_,
                library_.get()};
    register_download_commands(table_, context_);
    register_settings_commands(table_, context_);
    register_history_commands(table_, context_);
    register_storage_commands(table_, context_);
    register_library_commands(table_, context_, *library_);
    // The capability covers the names in the table at this moment. A command added afterwards is
    // refused to a named view until access is set again.
    table_.set_access(AccessControl({application_capability(table_.names())}));
  }
  // Writes the row directly, so no command's checks run and no position is worked out: each task
  // gets position 1. A failed assertion here leaves only this helper, not the calling test.
  void add_task(const std::string& id, const std::string& state) {
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::insert_task(lock.connection(),
                                     {.id = id,
                                      .url = "http://127.0.0.1:9/a",
                                      .source_host = "e.com",
                                      .title = "A",
                                      .engine = "http",
                                      .format_label = "MP4",
                                      .dest_dir = (temp_ / "dl").string(),
                                      .file_name = "a.mp4"},
                                     1));
    // Both values are pasted into the SQL text, so callers must pass plain words without quotes.
    ASSERT_TRUE(lock->exec("UPDATE tasks SET state = '" + state + "' WHERE id = '" + id + "'"));
  }
  // Desktop services that record what they were asked and answer what the test set.
  PlatformServices fake_platform() {
    // The callbacks read the error and the folder answer when they run, so a test may set them
    // after SetUp. A path is recorded before the error is returned, so refused requests are
    // counted too.
    return {
        .open = [this](const std::filesystem::path& path) -> PlatformServices::Result {
          opened_.push_back(path);
          if (platform_error_) return std::unexpected(*platform_error_);
          return {};
        },
        .reveal = [this](const std::filesystem::path& path) -> PlatformServices::Result {
          revealed_.push_back(path);
          if (platform_error_) return std::unexpected(*platform_error_);
          return {};
        },
        .pick_folder = [this] { return pick_answer_; },
    };
  }
  // Takes the arguments as JSON text. Malformed text throws here, before dispatch, so it cannot be
  // used to test a reply.
  Reply call(std::string_view name, const std::string& args) {
    return table_.dispatch(name, core::Json::parse(args));
  }

  // Declared first, so the folder exists before the tool locator uses it and is removed after
  // everything that keeps files in it.
  lumeroa::testing::TempDir temp_;
  std::shared_ptr<storage::Storage> storage_;
  std::unique_ptr<downloads::HttpClient> client_;
  downloads::EventChannel events_;
  // No tools installed, none on the search path: nothing can run yt-dlp here.
  const extractor::ToolLocator tools_{temp_ / "components", {}, ""};
  std::unique_ptr<downloads::DownloadManager> manager_;
  AssetScope scope_;
  std::atomic<int> library_changes_{0};
  std::unique_ptr<library::LibraryService> library_;
  std::vector<std::filesystem::path> opened_;
  std::vector<std::filesystem::path> revealed_;
  std::optional<std::string> platform_error_;
  // By default this holds success with no folder picked. A test can assign a path or an error
  // instead.
  std::expected<std::optional<std::filesystem::path>, CommandError> pick_answer_;
  // The context and the table are declared last and so destroyed first, before the objects the
  // context points to.
  CommandContext context_;
  CommandTable table_;
};

}  // namespace lumeroa::app
