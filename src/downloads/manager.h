// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "downloads/cookies.h"
#include "downloads/download_error.h"
#include "downloads/engine.h"
#include "downloads/events.h"
#include "downloads/manager_error.h"
#include "downloads/rate_limiter.h"
#include "links/url.h"
#include "policy/resource_policy.h"
#include "storage/enums.h"
#include "storage/storage.h"

namespace lumeroa::downloads {

struct RetryPolicy {
  std::chrono::nanoseconds base_delay = std::chrono::seconds(2);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(60);
  std::uint32_t max_attempts = 5;
};

// The wait before retry number `attempt` (1-based) of a task: doubling from the base delay,
// capped, with a ±20 % jitter that is the same for the same task and attempt.
std::chrono::nanoseconds retry_delay(const RetryPolicy& policy, std::string_view task_id,
                                     std::uint32_t attempt);

// Network failures and the HTTP statuses that promise a later success (408, 425, 429, 5xx).
bool is_retryable(const DownloadError& error);

enum class StopReason { Pause, Cancel, Shutdown };

// Open tasks allowed in the queue at once (failed ones count, finished ones do not).
inline constexpr std::size_t kQueueLimit = 500;
// Characters of a requested title that go into the file name.
inline constexpr std::size_t kTitleCharsForFileName = 300;

// A download the user asked for, as the screens describe it.
struct NewDownload {
  links::Url link;  // has passed the link check
  std::string title;
  storage::MediaKind kind = storage::MediaKind::Video;
  std::string engine;
  std::optional<std::string> format_id;  // the engine's format choice, when it offered one
  std::string format_label;
  std::string extension;  // of the file to be made, as the screens give it
  std::string dest_dir;   // the download folder at the time of the request
  bool start_now = false;
  // The batch the download was started with, and its name (see storage::Task).
  std::optional<std::string> batch_id;
  std::optional<std::string> batch_name;
  // The page the link was found on and the browser's User-Agent (see storage::Task).
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
};

// Owns every running download: starts queued tasks when slots are free, runs each in a
// worker thread through its engine, retries with back-off, and carries out pause, resume,
// cancel and the other queue operations. Thread-safe; all state changes go through
// `transition` and all news through the event channel.
//
// Stop requests are never lost: starting a worker and deciding that a task has none (pause or
// cancel of an idle task) happen under one control lock, and a worker starts only for a task
// whose stored state, read under that lock, is still queued or waiting. `pause` and `cancel`
// of a running task answer once its worker has carried the stop out (bounded by
// `kStopAnswerWait`), so their answer describes the task as it stays.
//
// Lock order: control, then the running table, then a stop cell; the database lock is taken
// last and never held while taking any of them.
class DownloadManager {
 public:
  // How long `pause` and `cancel` wait for a running worker to act on the stop before they
  // answer anyway (an engine that ignores its stop; the worker still finishes the request).
  static constexpr auto kStopAnswerWait = std::chrono::seconds(5);

  DownloadManager(std::shared_ptr<storage::Storage> storage,
                  std::vector<std::unique_ptr<Engine>> engines, policy::ResourceLimits limits,
                  RetryPolicy policy, EventChannel& events);
  // Stops every worker and waits about a second for them; a worker whose engine ignores its
  // stop is left behind (detached): the process is ending and the next start repairs its row.
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  void set_limits(const policy::ResourceLimits& limits);
  policy::ResourceLimits limits() const;
  // The cap on all downloads together, in bytes per second (0: none). Direct transfers that
  // are running feel a change at once; a yt-dlp run gets the cap in force when it starts.
  void set_speed_limit(std::uint64_t bytes_per_sec);
  std::uint64_t speed_limit() const;
  // Whether the runs started from now on write tags and cover art into the finished files.
  void set_write_tags(bool write) { write_tags_ = write; }
  // How many connections a direct download started from now on may use, and how many fragments
  // an extractor run fetches at once.
  void set_connections(std::uint32_t connections) { connections_ = connections; }
  // The user's sessions: `lookup` gives each run the session of its link's site as the run
  // starts (so a sign-in after a task was queued counts), and `refused` hears of a run for
  // `url` that carried a session and failed. Set once, before the first task starts; both are
  // called on worker threads without any of the manager's locks held.
  struct SessionHooks {
    std::function<SiteSession(const std::string& url)> lookup;
    std::function<void(const std::string& url, const SiteSession& session,
                       const DownloadError& error)>
        refused;
  };
  void set_session_hooks(SessionHooks hooks) { sessions_ = std::move(hooks); }
  Engine* engine(std::string_view name) const;

  // Puts a new download at the end of the queue: its engine checks the format, the title and
  // the extension make the file name, and the task is stored unless `kQueueLimit` open tasks
  // are there already. The new task is announced, the queue scheduled, and with `start_now`
  // the task started at once. Answers the task as it is after all that.
  ManagerResult<storage::Task> add(const NewDownload& download);

  void schedule();
  void launch(const storage::Task& task);
  bool stop_task(const std::string& id, StopReason reason);

  ManagerResult<> pause(const std::string& id);
  ManagerResult<> resume(const std::string& id);
  ManagerResult<> start_now(const std::string& id);
  ManagerResult<> cancel(const std::string& id);
  ManagerResult<> retry(const std::string& id);
  void pause_all();
  void resume_all();
  ManagerResult<> move(const std::string& id, std::size_t index);
  // Repairs what the previous run left half-done (a resumable task's byte count is read from
  // its part file), then fills the free slots. Also gives tasks whose worker could not move
  // them (see `schedule`) a new chance. With `resume_interrupted`, transfers that keep their
  // data run again at once instead of waiting paused.
  storage::Result<void> recover(bool resume_interrupted = false);
  // Starts no worker until `recover` has run: the recovery must only ever see the rows the
  // previous run left, never a download this run has just started. For an application that
  // recovers after a check of its database that runs in the background.
  void hold_until_recovered();
  // Stops every worker, leaving their rows for the next recover, and waits up to a second.
  // True when every worker has ended.
  bool shutdown();

  std::size_t running_count() const;
  bool is_running(const std::string& id) const;

 private:
  struct StopCell {
    std::mutex mutex;
    std::optional<StopReason> reason;  // guarded by mutex
  };
  struct Running {
    std::stop_source stop;
    std::shared_ptr<StopCell> cell;
    std::uint64_t serial;  // tells this worker from a later one of the same task
  };
  struct Worker {
    std::string id;
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  class Sink;

  // `launch` with the control lock held.
  void launch_locked(const std::string& id);
  // Sets the stop reason of a running worker and fires its token; its serial, or nothing when
  // no worker runs. Caller holds the control lock or knows no worker can start meanwhile.
  std::optional<std::uint64_t> stop_worker(const std::string& id, StopReason reason);
  // Waits (bounded) until the worker with `serial` has ended.
  bool wait_worker_end(const std::string& id, std::uint64_t serial,
                       std::chrono::steady_clock::time_point deadline);
  // The answer of a pause or cancel of a running task, read once its worker has ended.
  ManagerResult<> answer_after_stop(const std::string& id, storage::TaskState wanted);
  ManagerResult<> pause_idle(const std::string& id);
  void work(const storage::Task& snapshot, std::stop_token stop, std::shared_ptr<StopCell> cell);
  // A failure before the engine runs: carried out as the stop when one was asked for.
  void fail_before_transfer(const std::string& id, const DownloadError& error,
                            const std::stop_token& stop, const std::shared_ptr<StopCell>& cell);
  // Runs the engine until the task completes, fails, or is stopped.
  void run_engine(const storage::Task& task, Engine& engine, const std::filesystem::path& part,
                  std::stop_token stop, const std::shared_ptr<StopCell>& cell);
  void handle_stop(const std::string& id, const std::shared_ptr<StopCell>& cell);
  void fail_task(const std::string& id, const DownloadError& error);
  void finish_pause(const std::string& id);
  storage::Result<void> finish_cancel(const std::string& id);
  storage::Result<storage::Task> transition(const std::string& id, storage::TaskState to);
  storage::Result<storage::Task> read_task(const std::string& id);
  void reap_finished_workers();
  // Refuses new workers from now on and stops the running ones with `reason` unless they
  // already have one.
  void close_and_stop_all();

  const std::shared_ptr<storage::Storage> storage_;
  const std::vector<std::unique_ptr<Engine>> engines_;
  const RetryPolicy policy_;
  EventChannel& events_;

  mutable std::mutex limits_mutex_;
  policy::ResourceLimits limits_;  // guarded by limits_mutex_
  std::atomic<bool> write_tags_{false};
  std::atomic<std::uint32_t> connections_{1};
  SessionHooks sessions_;  // set before the first worker starts, read-only after
  // Every job holds it too: the cap lives as long as any transfer it paces.
  const std::shared_ptr<RateLimiter> rate_limiter_ = std::make_shared<RateLimiter>();

  // Held while a worker is started and while pause or cancel decide that none runs.
  std::mutex control_mutex_;

  mutable std::mutex running_mutex_;
  std::condition_variable worker_ended_;    // notified under running_mutex_
  std::map<std::string, Running> running_;  // guarded by running_mutex_; one entry per live worker
  // Tasks whose worker ended leaving them queued or waiting (the store failed under it):
  // `schedule` passes them over, so a failing task is not relaunched in a loop. Guarded by
  // running_mutex_; a command on the task or `recover` clears the mark.
  std::set<std::string> stalled_;
  std::uint64_t next_serial_ = 0;  // guarded by running_mutex_
  bool closing_ = false;           // guarded by running_mutex_; after shutdown nothing new starts
  bool held_ = false;              // guarded by running_mutex_; until `recover`, nothing starts

  std::mutex workers_mutex_;
  std::vector<Worker> workers_;  // guarded by workers_mutex_
};

}  // namespace lumeroa::downloads
