// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/manager.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/unicode.h"
#include "downloads/completion.h"
#include "downloads/part_files.h"
#include "downloads/segments.h"
#include "downloads/task.h"
#include "links/link_check.h"
#include "links/naming.h"
#include "storage/task_store.h"

namespace lumeroa::downloads {

namespace fs = std::filesystem;
using storage::Task;
using storage::TaskState;

namespace {

// Progress reaches the database at most this often per task; events go out for every report.
constexpr auto kPersistInterval = std::chrono::seconds(2);
// schedule() asks for this many rows beyond its free slots, because rows that already have a
// worker or are stalled are skipped. With 2 free slots it reads up to 10 rows, so 8 skipped ones
// still leave 2 to start.
constexpr std::size_t kQueueLookahead = 8;

// Bit mixer on wrapping 64-bit arithmetic. It keeps no state, so equal inputs give equal outputs,
// which makes the jitter in retry_delay repeatable.
std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// States in which a task waits for a worker.
bool is_runnable(TaskState state) {
  return state == TaskState::Queued || state == TaskState::Waiting;
}

// A task's error has one of the download error kinds; a store failure in the worker is
// recorded as an input/output failure with the store's text.
DownloadError store_failure(const storage::StorageError& error) {
  return DownloadError::Io{error.message()};
}

// The first `count` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  // next_code_point moves pos past one whole character, so the cut never falls inside a multi-byte
  // sequence. Text shorter than count comes back whole.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) core::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

// ---- free helpers ---------------------------------------------------------------------------

std::chrono::nanoseconds retry_delay(const RetryPolicy& policy, std::string_view task_id,
                                     std::uint32_t attempt) {
  using std::chrono::nanoseconds;
  // Attempts 0 and 1 both wait the base delay, and each later attempt doubles it, up to 16
  // doublings. With a base of 2 s, attempt 3 gives n = 2 and so 8 s before jitter.
  const std::uint32_t n = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 16);
  nanoseconds d = policy.base_delay;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Doubling saturates at the largest duration, since overflowing the signed tick count would be
    // undefined behaviour.
    d = d > nanoseconds::max() / 2 ? nanoseconds::max() : d * 2;
  }
  d = std::min(d, policy.max_delay);

  // The jitter is derived from the attempt and the task id rather than from a random source: the
  // same pair gets the same delay, while tasks that failed together tend to spread out. For
  // attempt 1 and id "a" the hash is 1 * 31 + 97 = 128.
  std::uint64_t h = attempt;
  for (unsigned char b : task_id) h = h * 31 + b;
  const std::uint64_t r = splitmix64(h) % 401;
  // r lies in 0..400, so the factor runs from 0.8 to 1.2. With r = 100 it is 0.9, which turns 10 s
  // into 9 s.
  const double factor = (static_cast<double>(r) / 1000.0 - 0.2) + 1.0;
  const double seconds = std::chrono::duration<double>(d).count() * factor;
  const auto jittered =
      std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
  // Capped a second time because the jitter can lift a delay that was already at the maximum: 60 s
  // times 1.2 would be 72 s and is cut back to 60 s.
  return std::min(jittered, policy.max_delay);
}

// Decides whether run_engine sleeps and tries again or fails the task at once. Network errors
// qualify, as do the HTTP statuses for a timeout, a too early request, too many requests and
// server errors. Anything else, such as a 404, is final.
bool is_retryable(const DownloadError& error) {
  if (error.is<DownloadError::Network>()) return true;
  if (const auto* http = std::get_if<DownloadError::Http>(&error.kind())) {
    const auto s = http->status;
    return s == 408 || s == 425 || s == 429 || (s >= 500 && s <= 599);
  }
  return false;
}

// ---- progress sink --------------------------------------------------------------------------

// One per worker: persists progress at most every two seconds (and whenever the resume
// support changes), moves the task to processing on the first report that says so, and
// turns every report into a progress event.
class DownloadManager::Sink final : public ProgressSink {
 public:
  Sink(DownloadManager& manager, std::string id, std::stop_token stop)
      : manager_(manager),
        id_(std::move(id)),
        stop_(std::move(stop)),
        last_write_(std::chrono::steady_clock::now()) {}

  // Runs in two steps so that mutex_ is released before control_mutex_ is taken; the two are never
  // held together here. The event at the end goes out even when nothing was written to the store.
  void report(const ProgressReport& report) override {
    bool announce = false;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      // The optional is empty before the first report and so differs from either value: the first
      // report is written at once, without waiting for the interval.
      const bool resume_changed = last_supports_resume_ != report.supports_resume;
      if (resume_changed || now - last_write_ >= kPersistInterval) {
        auto db = manager_.storage_->lock();
        (void)storage::update_task_progress(db.connection(), id_, report.downloaded, report.total);
        if (resume_changed) {
          (void)storage::set_task_supports_resume(db.connection(), id_, report.supports_resume);
        }
        last_write_ = now;
        last_supports_resume_ = report.supports_resume;
      }
      // The flag makes the move to processing a one-time step per sink, however many reports carry
      // the processing mark.
      if (report.processing && !processing_announced_) {
        processing_announced_ = true;
        announce = true;
      }
    }
    if (announce) {
      // A pause refuses a processing task; deciding under the control lock means a pause
      // either saw this move or stopped the worker before it, never a task stuck in between.
      std::lock_guard control(manager_.control_mutex_);
      if (!stop_.stop_requested()) (void)manager_.transition(id_, TaskState::Processing);
    }
    emit_event(manager_.events_, ProgressEvent{id_, report});
  }

 private:
  DownloadManager& manager_;
  const std::string id_;
  const std::stop_token stop_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_write_;  // guarded by mutex_
  std::optional<bool> last_supports_resume_;          // guarded by mutex_
  bool processing_announced_ = false;                 // guarded by mutex_
};

// ---- manager --------------------------------------------------------------------------------

DownloadManager::DownloadManager(std::shared_ptr<storage::Storage> storage,
                                 std::vector<std::unique_ptr<Engine>> engines,
                                 policy::ResourceLimits limits, RetryPolicy policy,
                                 EventChannel& events)
    : storage_(std::move(storage)),
      engines_(std::move(engines)),
      policy_(policy),
      events_(events),
      limits_(limits) {}

// Stops the workers, gives them one second to leave running_, then separates those that did from
// those that did not. Threads of the first kind are joined. A thread still busy after the second
// is detached, so that it cannot block the exit.
DownloadManager::~DownloadManager() {
  close_and_stop_all();
  std::set<std::string> stuck;
  {
    std::unique_lock lock(running_mutex_);
    worker_ended_.wait_for(lock, std::chrono::seconds(1), [&] { return running_.empty(); });
    for (const auto& [id, entry] : running_) stuck.insert(id);
  }
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workers_mutex_);
    // The list is taken out so that joining happens without workers_mutex_. An ending worker calls
    // schedule(), which can reach reap_finished_workers() and need that mutex; joining under it
    // could deadlock.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    // A worker past its engine ends at once; one still inside an engine that ignores its stop
    // would hold the exit without bound.
    if (stuck.contains(worker.id) && !worker.done->load()) {
      std::fprintf(stderr, "download %s did not stop in time\n", worker.id.c_str());
      // Destroying a joinable jthread waits for it, so a stuck thread has to be detached before
      // the list is cleared.
      worker.thread.detach();
    }
  }
  workers.clear();  // joins the others
}

// Setting closing_ and stopping the registered workers happen under one hold of running_mutex_.
// launch_locked checks the flag under the same mutex when it registers a worker, so a new worker
// is either refused or already in the map and stopped here.
void DownloadManager::close_and_stop_all() {
  std::lock_guard lock(running_mutex_);
  closing_ = true;
  for (auto& [id, entry] : running_) {
    {
      std::lock_guard cell(entry.cell->mutex);
      // A pause or cancel that was requested earlier keeps its reason, so the worker still carries
      // it out instead of leaving the row as it is.
      if (!entry.cell->reason) entry.cell->reason = StopReason::Shutdown;
    }
    // The reason is stored before the stop is requested: a worker that sees the stop reads the
    // cell next and must find the reason there.
    entry.stop.request_stop();
  }
}

// Replaces the values without starting or stopping anything. schedule() reads the number of
// downloads on its next pass, and run_engine takes a fresh copy for each attempt, so an attempt
// under way keeps the values it began with.
void DownloadManager::set_limits(const policy::ResourceLimits& limits) {
  std::lock_guard lock(limits_mutex_);
  limits_ = limits;
}

policy::ResourceLimits DownloadManager::limits() const {
  std::lock_guard lock(limits_mutex_);
  return limits_;
}

// This is the limiter run_engine passes to every job, so no worker has to be restarted for a new
// cap.
void DownloadManager::set_speed_limit(std::uint64_t bytes_per_sec) {
  rate_limiter_->set_limit(bytes_per_sec);
}

std::uint64_t DownloadManager::speed_limit() const {
  return rate_limiter_->limit();
}

// Returns null for an unknown name. The pointer is borrowed: engines_ keeps ownership.
Engine* DownloadManager::engine(std::string_view name) const {
  for (const auto& engine : engines_) {
    if (engine->name() == name) return engine.get();
  }
  return nullptr;
}

// Counts workers, not transfers: a task sleeping before a retry keeps its entry in running_ and so
// still occupies a slot.
std::size_t DownloadManager::running_count() const {
  std::lock_guard lock(running_mutex_);
  return running_.size();
}

bool DownloadManager::is_running(const std::string& id) const {
  std::lock_guard lock(running_mutex_);
  return running_.contains(id);
}

storage::Result<Task> DownloadManager::transition(const std::string& id, TaskState to) {
  return downloads::transition(*storage_, events_, id, to);
}

storage::Result<Task> DownloadManager::read_task(const std::string& id) {
  auto lock = storage_->lock();
  return storage::get_task(lock.connection(), id);
}

// Checks the engine, the format and the file name before touching the store, so a refused request
// leaves no row behind. Then it inserts the row, announces it, lets the queue run and optionally
// forces a start.
ManagerResult<Task> DownloadManager::add(const NewDownload& download) {
  const Engine* engine = this->engine(download.engine);
  if (engine == nullptr) {
    return std::unexpected(ManagerError::InvalidRequest{std::string(kUnknownEngineOrFormat)});
  }
  if (auto checked = engine->check_format(download.format_id); !checked) {
    return std::unexpected(ManagerError::InvalidRequest{std::move(checked.error())});
  }
  auto file_name = links::safe_file_name(first_chars(download.title, kTitleCharsForFileName),
                                         download.extension);
  if (!file_name) {
    return std::unexpected(
        ManagerError::InvalidRequest{std::string(links::message(file_name.error()))});
  }
  const storage::NewTask task{.id = next_task_id(),
                              .url = download.link.href(),
                              .source_host = links::host_text(download.link),
                              .title = download.title,
                              .kind = download.kind,
                              .engine = download.engine,
                              .format_id = download.format_id,
                              .format_label = download.format_label,
                              .dest_dir = download.dest_dir,
                              .file_name = *file_name,
                              .batch_id = download.batch_id,
                              .batch_name = download.batch_name,
                              .referer = download.referer,
                              .user_agent = download.user_agent};
  const std::string& id = task.id;

  // Counting and inserting under one lock hold: two adds cannot both pass the limit.
  ManagerResult<Task> inserted = [&]() -> ManagerResult<Task> {
    auto lock = storage_->lock();
    auto open = storage::list_open_tasks(lock.connection());
    if (!open) return std::unexpected(open.error());
    // Open tasks include paused ones, so these count towards the limit as well.
    if (open->size() >= kQueueLimit) return std::unexpected(ManagerError::QueueFull{kQueueLimit});
    auto position = storage::next_task_position(lock.connection());
    if (!position) return std::unexpected(position.error());
    if (auto ok = storage::insert_task(lock.connection(), task, *position); !ok) {
      return std::unexpected(ok.error());
    }
    auto row = storage::get_task(lock.connection(), id);
    if (!row) return std::unexpected(row.error());
    return std::move(*row);
  }();
  if (!inserted) return std::unexpected(inserted.error());
  // Announced before schedule(), so that listeners learn of the task before a worker begins to
  // change its state.
  emit_event(events_, TaskEvent{*inserted});
  schedule();
  if (download.start_now) {
    auto started = start_now(id);
    // The scheduling pass above may already have given the task a worker that moved it on
    // (downloading, or even finished): a refusal for that state means the start happened.
    const bool moved_on =
        !started && std::holds_alternative<ManagerError::InvalidAction>(started.error().kind());
    if (!started && !moved_on) return std::unexpected(started.error());
  }
  // Read again because a worker may have moved the task since the insert; the caller gets the
  // state as it is now.
  auto current = read_task(id);
  if (!current) return std::unexpected(current.error());
  return std::move(*current);
}

// Fills the free slots from the runnable rows in the order the store returns them. It takes its
// locks one after another and launch() takes control_mutex_, so callers must hold none of the
// manager's mutexes or the storage lock.
void DownloadManager::schedule() {
  std::size_t count = 0;
  {
    std::lock_guard lock(running_mutex_);
    count = running_.size();
  }
  const std::size_t limit = limits().max_downloads;
  // start_now() does not look at the limit, so count can exceed it. Without this return, 2 - 3
  // would wrap to a huge unsigned number of free slots.
  if (count >= limit) return;
  std::size_t free = limit - count;

  auto runnable = [&] {
    auto lock = storage_->lock();
    return storage::list_runnable_tasks(lock.connection(), free + kQueueLookahead);
  }();
  if (!runnable) return;
  for (const Task& task : *runnable) {
    if (free == 0) break;
    {
      std::lock_guard lock(running_mutex_);
      // Running: for example sleeping before a retry. Stalled: its last worker could not
      // move it, and starting it again at once would only repeat that.
      if (running_.contains(task.id) || stalled_.contains(task.id)) continue;
    }
    launch(task);
    --free;
  }
}

void DownloadManager::reap_finished_workers() {
  std::lock_guard lock(workers_mutex_);
  // Erasing a Worker joins its thread. That is brief, because done is set as the last step after
  // work(). A worker that gets here through its own schedule() still has done == false, so it
  // never tries to join itself.
  std::erase_if(workers_, [](Worker& worker) { return worker.done->load(); });
}

void DownloadManager::launch(const Task& task) {
  reap_finished_workers();
  std::lock_guard control(control_mutex_);
  launch_locked(task.id);
}

// The caller must hold control_mutex_. Does nothing, without an error, when the manager is closing
// or held, the task already has a worker, or its stored state is no longer runnable.
void DownloadManager::launch_locked(const std::string& id) {
  {
    std::lock_guard lock(running_mutex_);
    if (closing_ || held_ || running_.contains(id)) return;
  }
  // The caller's record may predate a pause or cancel; under the control lock the stored
  // state is the one that counts.
  auto current = read_task(id);
  if (!current || !is_runnable(current->state)) return;

  auto cell = std::make_shared<StopCell>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::stop_source stop;
  // Held from the registration in running_ until the thread is in workers_. The destructor takes
  // the list under the same mutex, so it cannot slip in between and miss a thread that is about to
  // start.
  std::lock_guard workers(workers_mutex_);
  {
    std::lock_guard lock(running_mutex_);
    // Checked again because running_mutex_ was free while the row was read, and a shutdown may
    // have begun in that time.
    if (closing_ || running_.contains(id)) return;
    // Registered before the thread exists: work() erases this entry at its end, and a quick worker
    // could otherwise finish first and leave a dead entry behind. The serial tells this worker
    // from a later one for the same id.
    running_.emplace(id, Running{stop, cell, ++next_serial_});
    stalled_.erase(id);
  }
  // The worker listens to the separate stop source kept in running_, not to the one built into
  // jthread, so stopping it has to go through that entry. done is set after work() returns, when
  // the thread needs no more locks.
  workers_.push_back(Worker{id, std::jthread([this, task = std::move(*current), stop, cell, done] {
                              work(task, stop.get_token(), cell);
                              done->store(true);
                            }),
                            done});
}

// Requests the stop and returns at once with the worker's serial, or with nothing if the task has
// no worker. Unlike a shutdown it overwrites an earlier reason, so a cancel that follows a pause
// wins if the worker has not read the cell yet.
std::optional<std::uint64_t> DownloadManager::stop_worker(const std::string& id,
                                                          StopReason reason) {
  std::lock_guard lock(running_mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return std::nullopt;
  {
    std::lock_guard cell(it->second.cell->mutex);
    it->second.cell->reason = reason;
  }
  it->second.stop.request_stop();
  return it->second.serial;
}

bool DownloadManager::stop_task(const std::string& id, StopReason reason) {
  std::lock_guard control(control_mutex_);
  return stop_worker(id, reason).has_value();
}

// Returns false if the deadline passes first. The serial matters because a task can get a new
// worker right after the old one ends: when waiting for serial 7, finding serial 8 under the same
// id also means that 7 is gone.
bool DownloadManager::wait_worker_end(const std::string& id, std::uint64_t serial,
                                      std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(running_mutex_);
  return worker_ended_.wait_until(lock, deadline, [&] {
    auto it = running_.find(id);
    return it == running_.end() || it->second.serial != serial;
  });
}

// Turns the state found after the wait into the caller's answer. A pause that finds the task
// completed is refused with that state, while a cancel that finds it canceled succeeds. A worker
// still busy at the deadline also counts as success, since its stop stays requested.
ManagerResult<> DownloadManager::answer_after_stop(const std::string& id, TaskState wanted) {
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  // The worker ran into the end of the transfer first (completed, or a final failure).
  if (storage::is_terminal(task->state) && task->state != wanted) {
    return std::unexpected(ManagerError::InvalidAction{task->state});
  }
  return {};
}

// Once a stop is requested, a setup error is treated as that stop, so a paused task does not end
// up failed.
void DownloadManager::fail_before_transfer(const std::string& id, const DownloadError& error,
                                           const std::stop_token& stop,
                                           const std::shared_ptr<StopCell>& cell) {
  if (stop.stop_requested()) return handle_stop(id, cell);
  fail_task(id, error);
}

// Body of a worker thread: prepares the task, runs the engine and then gives up the slot. The
// snapshot was read under the control lock just before the launch; state changes go through
// transition(), which can refuse if the row has moved on since.
void DownloadManager::work(const Task& snapshot, std::stop_token stop,
                           std::shared_ptr<StopCell> cell) {
  const std::string& id = snapshot.id;
  // The steps sit in a lambda so that every early return still reaches the clean-up below. Without
  // it a failed setup would leave the entry in running_ and its slot taken for good.
  [&] {
    if (stop.stop_requested()) return handle_stop(id, cell);
    Engine* engine = this->engine(snapshot.engine);
    if (engine == nullptr) {
      return fail_before_transfer(id, DownloadError::Unsupported{"engine " + snapshot.engine}, stop,
                                  cell);
    }
    if (auto link = links::validate_link(snapshot.url); !link) {
      return fail_before_transfer(
          id, DownloadError::Unsupported{std::string(links::message(link.error()))}, stop, cell);
    }
    // Queued tasks pass through waiting on their way to downloading; a task launched as waiting
    // skips this step.
    if (snapshot.state == TaskState::Queued) {
      if (auto moved = transition(id, TaskState::Waiting); !moved) {
        // Refused: another actor moved the task. A store failure: the task cannot go on.
        if (moved.error().kind() == storage::StorageError::Kind::Transition) return;
        return fail_before_transfer(id, store_failure(moved.error()), stop, cell);
      }
    }

    std::error_code ec;
    fs::create_directories(snapshot.dest_dir, ec);
    if (ec) return fail_before_transfer(id, DownloadError::from_file_error(ec), stop, cell);

    const fs::path part = part_path_for(snapshot);
    // The part path is recorded before any data arrives, so that recover() can find the file after
    // a crash.
    auto recorded = [&] {
      auto lock = storage_->lock();
      return storage::set_task_paths(lock.connection(), id, part.string(), std::nullopt);
    }();
    if (!recorded) return fail_before_transfer(id, store_failure(recorded.error()), stop, cell);
    if (stop.stop_requested()) return handle_stop(id, cell);
    if (auto moved = transition(id, TaskState::Downloading); !moved) {
      if (moved.error().kind() == storage::StorageError::Kind::Transition) return;
      return fail_before_transfer(id, store_failure(moved.error()), stop, cell);
    }
    run_engine(snapshot, *engine, part, stop, cell);
  }();

  // A worker that leaves its task queued or waiting without having been stopped could not
  // move it (the store failed under it); it is not started again until something changes.
  bool stalled = false;
  if (!stop.stop_requested()) {
    auto now = read_task(id);
    stalled = !now || is_runnable(now->state);
  }
  {
    // Leaving running_ and entering stalled_ happen under one hold, so a scheduling pass cannot
    // find the task in neither set and start it again.
    std::lock_guard lock(running_mutex_);
    running_.erase(id);
    if (stalled) stalled_.insert(id);
  }
  worker_ended_.notify_all();
  // Runs on this worker's own thread, after its entry is gone, so the freed slot counts as
  // available for the next task.
  schedule();
}

// Each pass of the loop is one attempt. It ends by returning on success, stop, final failure or a
// refused transition; a retryable error sleeps and goes round again. The sink outlives the
// attempts, so its write timing carries over.
void DownloadManager::run_engine(const Task& task, Engine& engine, const fs::path& part,
                                 std::stop_token stop, const std::shared_ptr<StopCell>& cell) {
  const std::string& id = task.id;
  Sink sink(*this, id, stop);
  for (;;) {
    // Limits and site session are fetched anew for each attempt, so a retry picks up changes made
    // while it slept.
    const auto limits = this->limits();
    const SiteSession session = sessions_.lookup ? sessions_.lookup(task.url) : SiteSession{};
    const DownloadJob job{
        .url = task.url,
        .part_path = part,
        .dest_dir = task.dest_dir,
        .file_name = task.file_name,
        .title = task.title,
        .format_id = task.format_id,
        .progress_interval = limits.progress_interval,
        .connections = std::max<std::uint32_t>(1, connections_),
        .ffmpeg_threads = limits.ffmpeg_threads,
        .below_normal_priority = limits.child_priority == policy::ChildPriority::BelowNormal,
        .write_tags = write_tags_,
        .rate_limiter = rate_limiter_,
        .request = {.cookies = session.cookies,
                    .referer = task.referer,
                    .user_agent = task.user_agent},
        .cookies_from_browser = session.cookies_from_browser};
    auto result = engine.download(job, sink, stop);

    if (result) {
      {
        auto lock = storage_->lock();
        (void)storage::update_task_progress(lock.connection(), id, result->size, result->size);
        (void)storage::set_task_paths(lock.connection(), id, std::nullopt,
                                      result->final_path.string());
        (void)storage::set_task_note(lock.connection(), id, result->note);
      }
      // Success is not checked against the stop token: a transfer that finished first stays
      // finished, and answer_after_stop() reports that to whoever asked for the pause or cancel.
      // History is written only if the move was accepted.
      if (auto done = transition(id, TaskState::Completed)) {
        record_history(*storage_, events_, *done, storage::HistoryStatus::Completed, std::nullopt);
      }
      return;
    }

    // Whatever happened, the row learns how much data is on disk.
    if (auto size = bytes_on_disk(part)) {
      auto lock = storage_->lock();
      (void)storage::update_task_progress(lock.connection(), id, *size, std::nullopt);
    }
    const DownloadError& error = result.error();
    // A failure that comes with a stop request is the stop: a pause or cancel that was
    // answered must be what happens to the task.
    if (error.is<DownloadError::Canceled>() || stop.stop_requested()) {
      return handle_stop(id, cell);
    }
    if (session.used() && sessions_.refused) sessions_.refused(task.url, session, error);
    if (!is_retryable(error)) return fail_task(id, error);

    storage::Result<Task> current = [&] {
      auto lock = storage_->lock();
      (void)storage::increment_task_attempts(lock.connection(), id);
      return storage::get_task(lock.connection(), id);
    }();
    // The count lives in the row, and max_attempts limits the retries rather than the tries.
    // Starting from zero with a maximum of 3, the first three failures are retried and the fourth
    // makes 4 > 3 and fails the task.
    if (!current || current->attempts > policy_.max_attempts) return fail_task(id, error);
    // The task shows as waiting while it sleeps, yet it stays in running_, so schedule() will not
    // give it a second worker.
    if (auto moved = transition(id, TaskState::Waiting); !moved) {
      if (moved.error().kind() != storage::StorageError::Kind::Transition) fail_task(id, error);
      return;
    }

    const auto delay = retry_delay(policy_, id, current->attempts);
    // Whole seconds for display, rounded down but at least 1: 2.9 s is announced as 2 and 0.8 s as
    // 1. The sleep itself uses the exact delay.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    emit_event(events_, RetryingEvent{id, current->attempts,
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(1, whole)),
                                      error.message()});
    // The mutex and condition variable are local and nobody notifies them. The predicate is always
    // false, so spurious wake-ups do not end the sleep; only the delay or the stop token does.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    if (wake.wait_for(lock, stop, delay, [] { return false; }), stop.stop_requested()) {
      return handle_stop(id, cell);
    }
    lock.unlock();
    if (auto moved = transition(id, TaskState::Downloading); !moved) {
      if (moved.error().kind() != storage::StorageError::Kind::Transition) fail_task(id, error);
      return;
    }
  }
}

void DownloadManager::handle_stop(const std::string& id, const std::shared_ptr<StopCell>& cell) {
  // The reason is copied out and the cell released before the store and file work. stop_worker()
  // locks the cell while holding running_mutex_, so keeping it longer could stall the whole
  // manager.
  std::optional<StopReason> reason;
  {
    std::lock_guard lock(cell->mutex);
    reason = cell->reason;
  }
  if (reason == StopReason::Pause) {
    finish_pause(id);
  } else if (reason == StopReason::Cancel) {
    (void)finish_cancel(id);
  }
  // Shutdown (or no reason): the row keeps its state for the next recover.
}

// Stores the error before the move to failed, so the row already carries it when the change is
// made. A refused move writes no history.
void DownloadManager::fail_task(const std::string& id, const DownloadError& error) {
  auto task = [&] {
    auto lock = storage_->lock();
    (void)storage::set_task_error(lock.connection(), id, std::string(error.code()),
                                  error.message());
    return storage::get_task(lock.connection(), id);
  }();
  // Data that can be resumed is kept, so that a later retry() continues from it; otherwise it
  // would be of no use and is removed.
  if (task && !task->supports_resume) discard_partial_data(*task);
  auto failed = transition(id, TaskState::Failed);
  if (!failed) return;
  record_history(*storage_, events_, *failed, storage::HistoryStatus::Failed, error.message());
}

// The worker's side of a pause. Without resume support the partial data goes and the progress
// returns to zero, because the next run has to begin again.
void DownloadManager::finish_pause(const std::string& id) {
  auto task = read_task(id);
  if (task && !task->supports_resume) {
    discard_partial_data(*task);
    auto lock = storage_->lock();
    (void)storage::update_task_progress(lock.connection(), id, 0, std::nullopt);
  }
  // A worker stopped before it moved its task out of queued goes through waiting.
  if (task && task->state == TaskState::Queued) (void)transition(id, TaskState::Waiting);
  (void)transition(id, TaskState::Paused);
}

// Used by a stopped worker and, for a task without one, directly by cancel(). Partial data is
// removed whether or not it could be resumed. Only cancel() passes the error on.
storage::Result<void> DownloadManager::finish_cancel(const std::string& id) {
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  discard_partial_data(*task);
  auto canceled = transition(id, TaskState::Canceled);
  if (!canceled) return std::unexpected(canceled.error());
  record_history(*storage_, events_, *canceled, storage::HistoryStatus::Canceled, std::nullopt);
  return {};
}

ManagerResult<> DownloadManager::pause(const std::string& id) {
  std::optional<std::uint64_t> stopped;
  {
    std::lock_guard control(control_mutex_);
    auto task = read_task(id);
    if (!task) return std::unexpected(task.error());
    if (task->state == TaskState::Processing) {
      return std::unexpected(ManagerError::InvalidAction{task->state});
    }
    stopped = stop_worker(id, StopReason::Pause);
    // Still under the control lock, so no worker can be launched between finding none and moving
    // the row.
    if (!stopped) return pause_idle(id);
  }
  // The control lock is released by now. The worker may need it inside Sink::report, and waiting
  // with it held would block both until the deadline.
  wait_worker_end(id, *stopped, std::chrono::steady_clock::now() + kStopAnswerWait);
  return answer_after_stop(id, TaskState::Paused);
}

// Expects control_mutex_ to be held. A queued task takes two moves, through waiting to paused, and
// one that is already paused succeeds unchanged. Other states are refused.
ManagerResult<> DownloadManager::pause_idle(const std::string& id) {
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  switch (task->state) {
    case TaskState::Queued:
      if (auto moved = transition(id, TaskState::Waiting); !moved) {
        return std::unexpected(moved.error());
      }
      [[fallthrough]];
    case TaskState::Waiting:
      if (auto moved = transition(id, TaskState::Paused); !moved) {
        return std::unexpected(moved.error());
      }
      return {};
    case TaskState::Paused:
      return {};
    default:
      return std::unexpected(ManagerError::InvalidAction{task->state});
  }
}

// Succeeds without a state change for a task that is queued, waiting or downloading, so repeating
// the call does no harm.
ManagerResult<> DownloadManager::resume(const std::string& id) {
  bool again = false;
  {
    std::lock_guard control(control_mutex_);
    auto task = read_task(id);
    if (!task) return std::unexpected(task.error());
    switch (task->state) {
      case TaskState::Queued:
      case TaskState::Waiting:
      case TaskState::Downloading:
        break;
      case TaskState::Paused:
        if (auto moved = transition(id, TaskState::Waiting); !moved) {
          return std::unexpected(moved.error());
        }
        again = true;
        break;
      default:
        return std::unexpected(ManagerError::InvalidAction{task->state});
    }
    // A task whose last worker could not move it gets its chance again.
    std::lock_guard lock(running_mutex_);
    // The erase stands on the left so that it runs even when again is already true; the other way
    // round, || would skip it and leave the task stalled.
    again = stalled_.erase(id) > 0 || again;
  }
  // Called after both locks are released, since schedule() and launch() take the same mutexes
  // themselves.
  if (again) schedule();
  return {};
}

// Starts the task regardless of max_downloads and of a stalled mark, which launch_locked() clears.
// While the manager is held, the call succeeds but starts nothing; the task stays runnable for a
// later scheduling pass.
ManagerResult<> DownloadManager::start_now(const std::string& id) {
  reap_finished_workers();
  std::lock_guard control(control_mutex_);
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  const TaskState state = task->state;
  if (state != TaskState::Paused && state != TaskState::Queued && state != TaskState::Waiting) {
    return std::unexpected(ManagerError::InvalidAction{state});
  }
  if (state == TaskState::Paused) {
    if (auto moved = transition(id, TaskState::Waiting); !moved) {
      return std::unexpected(moved.error());
    }
  }
  launch_locked(id);  // a task that already has a worker is left alone
  return {};
}

// Unlike pause(), this also stops a task that is processing. With a worker, the worker does the
// clean-up and this call waits for it; without one, the clean-up happens here under the control
// lock.
ManagerResult<> DownloadManager::cancel(const std::string& id) {
  std::optional<std::uint64_t> stopped;
  {
    std::lock_guard control(control_mutex_);
    stopped = stop_worker(id, StopReason::Cancel);
    if (!stopped) {
      auto task = read_task(id);
      if (!task) return std::unexpected(task.error());
      if (storage::is_terminal(task->state)) {
        return std::unexpected(ManagerError::InvalidAction{task->state});
      }
      if (auto done = finish_cancel(id); !done) return std::unexpected(done.error());
      return {};
    }
  }
  wait_worker_end(id, *stopped, std::chrono::steady_clock::now() + kStopAnswerWait);
  return answer_after_stop(id, TaskState::Canceled);
}

ManagerResult<> DownloadManager::retry(const std::string& id) {
  {
    std::lock_guard control(control_mutex_);
    auto task = read_task(id);
    if (!task) return std::unexpected(task.error());
    if (task->state != TaskState::Failed) {
      return std::unexpected(ManagerError::InvalidAction{task->state});
    }
    {
      auto lock = storage_->lock();
      // The attempts must be cleared before the new run: with the old count still above the
      // maximum, its first retryable error would fail the task at once.
      if (auto ok = storage::reset_task_attempts(lock.connection(), id); !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ok = storage::set_task_error(lock.connection(), id, std::nullopt, std::nullopt);
          !ok) {
        return std::unexpected(ok.error());
      }
    }
    if (auto moved = transition(id, TaskState::Queued); !moved) {
      return std::unexpected(moved.error());
    }
    std::lock_guard lock(running_mutex_);
    stalled_.erase(id);
  }
  schedule();
  return {};
}

void DownloadManager::pause_all() {
  std::vector<std::pair<std::string, std::uint64_t>> stopped;
  {
    std::lock_guard control(control_mutex_);
    std::vector<std::string> running;
    {
      std::lock_guard lock(running_mutex_);
      for (const auto& [id, entry] : running_) running.push_back(id);
    }
    for (const auto& id : running) {
      auto task = read_task(id);
      // Processing tasks run on, just as pause() would refuse them.
      if (!task || task->state == TaskState::Processing) continue;
      if (auto serial = stop_worker(id, StopReason::Pause)) stopped.emplace_back(id, *serial);
    }
  }
  auto open = [&] {
    auto lock = storage_->lock();
    return storage::list_open_tasks(lock.connection());
  }();
  if (open) {
    for (const Task& task : *open) {
      if (task.state == TaskState::Queued || task.state == TaskState::Waiting) (void)pause(task.id);
    }
  }
  // One deadline serves all the workers stopped in the first step, so waiting for ten of them
  // takes no longer than waiting for one.
  const auto deadline = std::chrono::steady_clock::now() + kStopAnswerWait;
  for (const auto& [id, serial] : stopped) wait_worker_end(id, serial, deadline);
}

void DownloadManager::resume_all() {
  auto open = [&] {
    auto lock = storage_->lock();
    return storage::list_open_tasks(lock.connection());
  }();
  if (!open) return;
  for (const Task& task : *open) {
    if (task.state == TaskState::Paused) (void)resume(task.id);
  }
}

// Changes only the stored order. Running workers are untouched, and the new order counts from the
// next scheduling pass.
ManagerResult<> DownloadManager::move(const std::string& id, std::size_t index) {
  auto lock = storage_->lock();
  if (auto ok = storage::reorder_tasks(lock.connection(), id, index); !ok) {
    return std::unexpected(ok.error());
  }
  return {};
}

storage::Result<void> DownloadManager::recover(bool resume_interrupted) {
  {
    auto lock = storage_->lock();
    // Read before recover_interrupted() runs, because the loop below judges each task by the state
    // it had when the program ended.
    auto open = storage::list_open_tasks(lock.connection());
    if (!open) return std::unexpected(open.error());
    if (auto ok = storage::recover_interrupted(lock.connection(), resume_interrupted); !ok) {
      return ok;
    }
    // Progress reaches the row only every two seconds, so after a crash the part file knows
    // better: it is what the next run resumes from. A task with no part file starts afresh.
    for (const Task& task : *open) {
      const bool interrupted = task.state == TaskState::Downloading ||
                               task.state == TaskState::Processing ||
                               task.state == TaskState::Analyzing;
      if (!interrupted || !task.supports_resume || task.engine != "http") continue;
      const fs::path part = task.part_path ? fs::path(*task.part_path) : part_path_for(task);
      // A missing part file counts as zero bytes. A file larger than the known total is capped at
      // it: 105 bytes on disk with a total of 100 are recorded as 100.
      std::uint64_t on_disk = bytes_on_disk(part).value_or(0);
      if (task.total_bytes) on_disk = std::min(on_disk, *task.total_bytes);
      if (on_disk == task.downloaded_bytes) continue;
      if (auto ok =
              storage::update_task_progress(lock.connection(), task.id, on_disk, std::nullopt);
          !ok) {
        return ok;
      }
    }
  }
  {
    // The hold must be lifted before schedule(), as launch_locked() refuses every task while it is
    // set. An error return above leaves it in place.
    std::lock_guard lock(running_mutex_);
    stalled_.clear();
    held_ = false;
  }
  schedule();
  return {};
}

// Keeps new workers from starting until recover() succeeds, so none works on a row that is still
// to be corrected. Workers already running are not stopped.
void DownloadManager::hold_until_recovered() {
  std::lock_guard lock(running_mutex_);
  held_ = true;
}

bool DownloadManager::shutdown() {
  // Workers that end schedule the queue; at exit that must not start anything new.
  close_and_stop_all();
  // Returns true if every worker ended within the second. Threads are not joined here; that is
  // left to the destructor, which also deals with any that are still busy.
  std::unique_lock lock(running_mutex_);
  return worker_ended_.wait_for(lock, std::chrono::seconds(1), [&] { return running_.empty(); });
}

}  // namespace lumeroa::downloads
