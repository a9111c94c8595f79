// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "downloads/http_engine.h"
#include "downloads/manager.h"
#include "downloads/part_files.h"
#include "downloads/task.h"
#include "fixtures/temp_dir.h"
#include "storage/history_store.h"
#include "storage/task_store.h"

namespace lumeroa::downloads {

using namespace std::chrono_literals;

// Collects every event the manager sends, in order.
class EventLog {
 public:
  // The channel is held by reference and read on the log's own thread, so it has to outlive the
  // log; ManagerTest gets this by declaring events_ before log_.
  explicit EventLog(EventChannel& channel)
      : thread_([this, &channel](std::stop_token stop) {
          // The loop ends at the first empty result. The stop token passed in here is the one the
          // jthread's destructor triggers.
          while (auto event = channel.receive(stop)) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(*event));
          }
        }) {}

  // Returns copies in arrival order; an empty id matches every event of type T. The log fills on
  // another thread, so a test that needs an event just sent should poll with wait_for instead of
  // reading once.
  template <typename T>
  std::vector<T> all(const std::string& id = {}) const {
    std::lock_guard lock(mutex_);
    std::vector<T> out;
    for (const auto& event : events_) {
      if (const auto* e = std::get_if<T>(&event)) {
        if (id.empty() || event_id(*e) == id) out.push_back(*e);
      }
    }
    return out;
  }

 private:
  // One overload per event type that all() can be asked for: TaskEvent and HistoryEvent carry the
  // task id one level down. A new event type needs its own overload before all() compiles for it.
  static std::string event_id(const ProgressEvent& e) { return e.id; }
  static std::string event_id(const TaskEvent& e) { return e.task.id; }
  static std::string event_id(const RemovedEvent& e) { return e.id; }
  static std::string event_id(const RetryingEvent& e) { return e.id; }
  static std::string event_id(const HistoryEvent& e) { return e.entry.task_id; }

  mutable std::mutex mutex_;
  std::vector<EngineEvent> events_;
  // Declared last so that the thread starts after the mutex and the vector exist, and is joined
  // before they are destroyed.
  std::jthread thread_;
};

// An engine whose every run is decided by the test.
class ScriptedEngine final : public Engine {
 public:
  using Script = std::function<std::expected<DownloadOutcome, DownloadError>(
      const DownloadJob&, ProgressSink&, std::stop_token)>;
  // One engine object serves all scripted tasks, so the script can run on several workers at once
  // and must synchronize whatever it shares.
  explicit ScriptedEngine(Script script) : script_(std::move(script)) {}
  std::string_view name() const override { return "scripted"; }
  // Takes any format id: what a run does is the script's business.
  std::expected<void, std::string> check_format(const std::optional<std::string>&) const override {
    return {};
  }
  std::expected<DownloadOutcome, DownloadError> download(const DownloadJob& job, ProgressSink& sink,
                                                         std::stop_token stop) override {
    return script_(job, sink, stop);
  }

 private:
  Script script_;
};

// Blocks until the stop token fires; a well-behaved engine's answer to a stop.
inline std::expected<DownloadOutcome, DownloadError> wait_for_stop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is constantly false, so a notification or spurious wakeup goes back to waiting
  // and a stop request alone ends it. A stop requested earlier returns at once.
  cv.wait(lock, stop, [] { return false; });
  return std::unexpected(DownloadError::Canceled{});
}

class ManagerTest : public ::testing::Test {
 protected:
  // Five retries after the first run, so a task that keeps failing makes six runs.
  static constexpr RetryPolicy kFastRetries{20ms, 200ms, 5};

  // Leaves manager_ empty: each test calls start() with the limit, script and retry policy it
  // needs.
  void SetUp() override {
    storage_ = *storage::open_database(temp_ / "lumeroa.db");
    client_ = *HttpClient::create({.read_timeout = 5s});
  }
  // Runs after the test body's locals are gone, so a script that still uses one of them then needs
  // a manager_.reset() in the body itself.
  void TearDown() override { manager_.reset(); }

  void start(std::uint32_t max_downloads = 3, ScriptedEngine::Script script = {},
             RetryPolicy policy = kFastRetries) {
    std::vector<std::unique_ptr<Engine>> engines;
    engines.push_back(std::make_unique<HttpEngine>(*client_));
    // An empty std::function tests false, so without a script no engine named "scripted" is
    // registered.
    if (script) engines.push_back(std::make_unique<ScriptedEngine>(std::move(script)));
    auto limits = policy::derive_limits(policy::ResourceMode::Performance, max_downloads, 4);
    manager_ =
        std::make_unique<DownloadManager>(storage_, std::move(engines), limits, policy, events_);
  }

  // Writes the row straight to the store without telling the manager, so the task stays queued
  // until a scheduling pass. Position and insert share one lock, which keeps another writer from
  // taking the same position in between.
  std::string add(const std::string& url, const std::string& engine = "http",
                  const std::string& file = "clip.mp4") {
    const std::string id = next_task_id();
    auto lock = storage_->lock();
    auto position = storage::next_task_position(lock.connection());
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
    EXPECT_TRUE(storage::insert_task(lock.connection(),
                                     {.id = id,
                                      .url = url,
                                      .source_host = "127.0.0.1",
                                      .title = "T",
                                      .engine = engine,
                                      .format_label = "MP4",
                                      .dest_dir = (temp_ / "out").string(),
                                      .file_name = file},
                                     *position));
    return id;
  }

  storage::Task task(const std::string& id) {
    auto lock = storage_->lock();
    return *storage::get_task(lock.connection(), id);
  }
  // The SQL is pasted in as it stands, so text values bring their own quotes. It goes round the
  // manager: no event, no history row, no worker. A failed ASSERT leaves this helper but not the
  // calling test.
  void force(const std::string& id, const std::string& sql_set) {
    auto lock = storage_->lock();
    ASSERT_TRUE(lock->exec("UPDATE tasks SET " + sql_set + " WHERE id = '" + id + "'"));
  }
  std::vector<storage::HistoryEntry> history() {
    auto lock = storage_->lock();
    return *storage::list_history(lock.connection(), 100);
  }
  // Both halves matter: the row can already show its final state while the worker is still
  // finishing, and checks on files or history should wait until it has gone.
  bool reaches(const std::string& id, storage::TaskState state,
               std::chrono::milliseconds timeout = 10s) {
    return lumeroa::testing::wait_for(
        [&] { return task(id).state == state && !manager_->is_running(id); }, timeout);
  }

  // Members are destroyed in reverse order: the manager goes first, while the storage, client and
  // channel it uses still exist, and the directory holding the database goes last.
  lumeroa::testing::TempDir temp_;
  std::shared_ptr<storage::Storage> storage_;
  std::unique_ptr<HttpClient> client_;
  EventChannel events_;
  EventLog log_{events_};
  std::unique_ptr<DownloadManager> manager_;
};

}  // namespace lumeroa::downloads
