#include "downloads/manager.h"

#include <cmath>
#include <condition_variable>
#include <limits>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "downloads/completion.h"
#include "downloads/task.h"
#include "links/link_check.h"
#include "storage/task_store.h"

namespace lumeroa::downloads {

namespace fs = std::filesystem;
using storage::Task;
using storage::TaskState;

namespace {

// Progress reaches the database at most this often per task; events go out for every report.
constexpr auto kPersistInterval = std::chrono::seconds(2);
constexpr std::size_t kQueueLookahead = 8;

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

std::optional<std::uint64_t> size_on_disk(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

}  // namespace

// ---- free helpers ---------------------------------------------------------------------------

std::chrono::nanoseconds retry_delay(const RetryPolicy& policy, std::string_view task_id,
                                     std::uint32_t attempt) {
  using std::chrono::nanoseconds;
  const std::uint32_t n = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 16);
  nanoseconds d = policy.base_delay;
  for (std::uint32_t i = 0; i < n; ++i) {
    d = d > nanoseconds::max() / 2 ? nanoseconds::max() : d * 2;
  }
  d = std::min(d, policy.max_delay);

  std::uint64_t h = attempt;
  for (unsigned char b : task_id) h = h * 31 + b;
  const std::uint64_t r = splitmix64(h) % 401;
  const double factor = (static_cast<double>(r) / 1000.0 - 0.2) + 1.0;
  const double seconds = std::chrono::duration<double>(d).count() * factor;
  const auto jittered =
      std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(seconds));
  return std::min(jittered, policy.max_delay);
}

bool is_retryable(const DownloadError& error) {
  if (error.is<DownloadError::Network>()) return true;
  if (const auto* http = std::get_if<DownloadError::Http>(&error.kind())) {
    const auto s = http->status;
    return s == 408 || s == 425 || s == 429 || (s >= 500 && s <= 599);
  }
  return false;
}

fs::path part_path_for(const Task& task) {
  std::string id12;
  for (char c : task.id) {
    if (id12.size() == 12) break;
    if (std::isalnum(static_cast<unsigned char>(c))) id12.push_back(c);
  }
  return fs::path(task.dest_dir) / (task.file_name + "." + id12 + ".part");
}

void discard_partial_data(const Task& task) {
  if (!task.part_path) return;
  std::error_code ec;
  fs::remove(*task.part_path, ec);
  fs::remove_all(*task.part_path + ".d", ec);
}

std::string ManagerError::message() const {
  return std::visit(
      core::Overloaded{
          [](const storage::StorageError& e) { return e.message(); },
          [](const InvalidAction& e) {
            return fmt::format("this action is not possible while the task is {}",
                               storage::display_name(e.state));
          },
          [](const QueueFull& e) { return fmt::format("the queue is full ({} tasks)", e.limit); },
          [](const UnknownEngine& e) { return fmt::format("no engine named {}", e.name); },
      },
      kind_);
}

// ---- progress sink --------------------------------------------------------------------------

// One per worker: persists progress at most every two seconds (and whenever the resume
// support changes), moves the task to processing on the first report that says so, and
// turns every report into a progress event.
class DownloadManager::Sink final : public ProgressSink {
 public:
  Sink(DownloadManager& manager, std::string id)
      : manager_(manager), id_(std::move(id)), last_write_(std::chrono::steady_clock::now()) {}

  void report(const ProgressReport& report) override {
    bool announce = false;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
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
      if (report.processing && !processing_announced_) {
        processing_announced_ = true;
        announce = true;
      }
    }
    if (announce) (void)manager_.transition(id_, TaskState::Processing);
    emit_event(manager_.events_, ProgressEvent{id_, report});
  }

 private:
  DownloadManager& manager_;
  const std::string id_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_write_;  // guarded by mutex_
  std::optional<bool> last_supports_resume_;          // guarded by mutex_
  bool processing_announced_ = false;                 // guarded by mutex_
};

// ---- manager --------------------------------------------------------------------------------

DownloadManager::DownloadManager(std::shared_ptr<storage::Storage> storage,
                                 std::vector<std::unique_ptr<Engine>> engines,
                                 storage::ResourceLimits limits, RetryPolicy policy,
                                 EventChannel& events)
    : storage_(std::move(storage)),
      engines_(std::move(engines)),
      policy_(policy),
      events_(events),
      limits_(limits) {}

DownloadManager::~DownloadManager() {
  close_and_stop_all();
  std::vector<Worker> workers;
  {
    std::lock_guard lock(workers_mutex_);
    workers.swap(workers_);
  }
  workers.clear();  // joins
}

void DownloadManager::close_and_stop_all() {
  std::lock_guard lock(running_mutex_);
  closing_ = true;
  for (auto& [id, entry] : running_) {
    {
      std::lock_guard cell(entry.cell->mutex);
      if (!entry.cell->reason) entry.cell->reason = StopReason::Shutdown;
    }
    entry.stop.request_stop();
  }
}

void DownloadManager::set_limits(const storage::ResourceLimits& limits) {
  std::lock_guard lock(limits_mutex_);
  limits_ = limits;
}

storage::ResourceLimits DownloadManager::limits() const {
  std::lock_guard lock(limits_mutex_);
  return limits_;
}

Engine* DownloadManager::engine(std::string_view name) const {
  for (const auto& engine : engines_) {
    if (engine->name() == name) return engine.get();
  }
  return nullptr;
}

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

void DownloadManager::schedule() {
  std::size_t count = 0;
  {
    std::lock_guard lock(running_mutex_);
    count = running_.size();
  }
  const std::size_t limit = limits().max_downloads;
  if (count >= limit) return;
  std::size_t free = limit - count;

  auto runnable = [&] {
    auto lock = storage_->lock();
    return storage::list_runnable_tasks(lock.connection(), free + kQueueLookahead);
  }();
  if (!runnable) return;
  for (const Task& task : *runnable) {
    if (free == 0) break;
    if (is_running(task.id)) continue;  // for example sleeping before a retry
    launch(task);
    --free;
  }
}

void DownloadManager::reap_finished_workers() {
  std::lock_guard lock(workers_mutex_);
  std::erase_if(workers_, [](Worker& worker) { return worker.done->load(); });
}

void DownloadManager::launch(const Task& task) {
  reap_finished_workers();
  auto cell = std::make_shared<StopCell>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard workers(workers_mutex_);
  std::stop_source stop;
  {
    std::lock_guard lock(running_mutex_);
    if (closing_ || running_.contains(task.id)) return;
    running_.emplace(task.id, Running{stop, cell});
  }
  workers_.push_back(Worker{std::jthread([this, task, stop, cell, done] {
                              work(task, stop.get_token(), cell);
                              done->store(true);
                            }),
                            done});
}

bool DownloadManager::stop_task(const std::string& id, StopReason reason) {
  std::lock_guard lock(running_mutex_);
  auto it = running_.find(id);
  if (it == running_.end()) return false;
  {
    std::lock_guard cell(it->second.cell->mutex);
    it->second.cell->reason = reason;
  }
  it->second.stop.request_stop();
  return true;
}

void DownloadManager::work(const Task& snapshot, std::stop_token stop,
                           std::shared_ptr<StopCell> cell) {
  const std::string& id = snapshot.id;
  [&] {
    Engine* engine = this->engine(snapshot.engine);
    if (engine == nullptr) {
      return fail_task(id, DownloadError::Unsupported{"engine " + snapshot.engine});
    }
    if (auto link = links::validate_link(snapshot.url); !link) {
      return fail_task(id, DownloadError::Unsupported{std::string(links::message(link.error()))});
    }
    if (snapshot.state == TaskState::Queued && !transition(id, TaskState::Waiting)) return;

    std::error_code ec;
    fs::create_directories(snapshot.dest_dir, ec);
    if (ec) return fail_task(id, DownloadError::from_file_error(ec));

    const fs::path part = part_path_for(snapshot);
    {
      auto lock = storage_->lock();
      if (!storage::set_task_paths(lock.connection(), id, part.string(), std::nullopt)) return;
    }
    if (!transition(id, TaskState::Downloading)) return;
    run_engine(snapshot, *engine, part, stop, cell);
  }();

  {
    std::lock_guard lock(running_mutex_);
    running_.erase(id);
  }
  schedule();
}

void DownloadManager::run_engine(const Task& task, Engine& engine, const fs::path& part,
                                 std::stop_token stop, const std::shared_ptr<StopCell>& cell) {
  const std::string& id = task.id;
  Sink sink(*this, id);
  for (;;) {
    const auto limits = this->limits();
    const DownloadJob job{
        .url = task.url,
        .part_path = part,
        .dest_dir = task.dest_dir,
        .file_name = task.file_name,
        .format_id = task.format_id,
        .progress_interval = limits.progress_interval,
        .concurrent_fragments = limits.concurrent_fragments,
        .ffmpeg_threads = limits.ffmpeg_threads,
        .below_normal_priority = limits.child_priority == storage::ChildPriority::BelowNormal};
    auto result = engine.download(job, sink, stop);

    if (result) {
      {
        auto lock = storage_->lock();
        (void)storage::update_task_progress(lock.connection(), id, result->size, result->size);
        (void)storage::set_task_paths(lock.connection(), id, std::nullopt,
                                      result->final_path.string());
      }
      if (auto done = transition(id, TaskState::Completed)) {
        record_history(*storage_, events_, *done, storage::HistoryStatus::Completed, std::nullopt);
      }
      return;
    }

    // Whatever happened, the row learns how much data is on disk.
    if (auto size = size_on_disk(part)) {
      auto lock = storage_->lock();
      (void)storage::update_task_progress(lock.connection(), id, *size, std::nullopt);
    }
    const DownloadError& error = result.error();
    if (error.is<DownloadError::Canceled>()) return handle_stop(id, cell);
    if (!is_retryable(error)) return fail_task(id, error);

    storage::Result<Task> current = [&] {
      auto lock = storage_->lock();
      (void)storage::increment_task_attempts(lock.connection(), id);
      return storage::get_task(lock.connection(), id);
    }();
    if (!current) return;
    if (current->attempts > policy_.max_attempts) return fail_task(id, error);
    if (!transition(id, TaskState::Waiting)) return;

    const auto delay = retry_delay(policy_, id, current->attempts);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
    emit_event(events_, RetryingEvent{id, current->attempts,
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(1, whole)),
                                      error.message()});
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    if (wake.wait_for(lock, stop, delay, [] { return false; }), stop.stop_requested()) {
      return handle_stop(id, cell);
    }
    lock.unlock();
    if (!transition(id, TaskState::Downloading)) return;
  }
}

void DownloadManager::handle_stop(const std::string& id, const std::shared_ptr<StopCell>& cell) {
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

void DownloadManager::fail_task(const std::string& id, const DownloadError& error) {
  auto task = [&] {
    auto lock = storage_->lock();
    (void)storage::set_task_error(lock.connection(), id, std::string(error.code()),
                                  error.message());
    return storage::get_task(lock.connection(), id);
  }();
  if (task && !task->supports_resume) discard_partial_data(*task);
  auto failed = transition(id, TaskState::Failed);
  if (!failed) return;
  record_history(*storage_, events_, *failed, storage::HistoryStatus::Failed, error.message());
}

void DownloadManager::finish_pause(const std::string& id) {
  auto task = read_task(id);
  if (task && !task->supports_resume) {
    discard_partial_data(*task);
    auto lock = storage_->lock();
    (void)storage::update_task_progress(lock.connection(), id, 0, std::nullopt);
  }
  (void)transition(id, TaskState::Paused);
}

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
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  if (task->state == TaskState::Processing) {
    return std::unexpected(ManagerError::InvalidAction{task->state});
  }
  if (stop_task(id, StopReason::Pause)) return {};
  task = read_task(id);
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

ManagerResult<> DownloadManager::resume(const std::string& id) {
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  switch (task->state) {
    case TaskState::Queued:
    case TaskState::Waiting:
    case TaskState::Downloading:
      return {};
    case TaskState::Paused:
      if (auto moved = transition(id, TaskState::Waiting); !moved) {
        return std::unexpected(moved.error());
      }
      schedule();
      return {};
    default:
      return std::unexpected(ManagerError::InvalidAction{task->state});
  }
}

ManagerResult<> DownloadManager::start_now(const std::string& id) {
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
  task = read_task(id);
  if (!task) return std::unexpected(task.error());
  launch(*task);  // a task that already has a worker is left alone
  return {};
}

ManagerResult<> DownloadManager::cancel(const std::string& id) {
  if (stop_task(id, StopReason::Cancel)) return {};
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  if (storage::is_terminal(task->state)) {
    return std::unexpected(ManagerError::InvalidAction{task->state});
  }
  if (auto done = finish_cancel(id); !done) return std::unexpected(done.error());
  return {};
}

ManagerResult<> DownloadManager::retry(const std::string& id) {
  auto task = read_task(id);
  if (!task) return std::unexpected(task.error());
  if (task->state != TaskState::Failed) {
    return std::unexpected(ManagerError::InvalidAction{task->state});
  }
  {
    auto lock = storage_->lock();
    if (auto ok = storage::reset_task_attempts(lock.connection(), id); !ok) {
      return std::unexpected(ok.error());
    }
    if (auto ok = storage::set_task_error(lock.connection(), id, std::nullopt, std::nullopt); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto moved = transition(id, TaskState::Queued); !moved) {
    return std::unexpected(moved.error());
  }
  schedule();
  return {};
}

void DownloadManager::pause_all() {
  std::vector<std::string> running;
  {
    std::lock_guard lock(running_mutex_);
    for (const auto& [id, entry] : running_) running.push_back(id);
  }
  for (const auto& id : running) {
    auto task = read_task(id);
    if (task && task->state != TaskState::Processing) stop_task(id, StopReason::Pause);
  }
  auto open = [&] {
    auto lock = storage_->lock();
    return storage::list_open_tasks(lock.connection());
  }();
  if (!open) return;
  for (const Task& task : *open) {
    if (task.state == TaskState::Queued || task.state == TaskState::Waiting) (void)pause(task.id);
  }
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

ManagerResult<> DownloadManager::move(const std::string& id, std::size_t index) {
  auto lock = storage_->lock();
  if (auto ok = storage::reorder_tasks(lock.connection(), id, index); !ok) {
    return std::unexpected(ok.error());
  }
  return {};
}

storage::Result<void> DownloadManager::recover() {
  {
    auto lock = storage_->lock();
    if (auto ok = storage::recover_interrupted(lock.connection()); !ok) return ok;
  }
  schedule();
  return {};
}

void DownloadManager::shutdown() {
  // Workers that end schedule the queue; at exit that must not start anything new.
  close_and_stop_all();
  for (int i = 0; i < 50 && running_count() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace lumeroa::downloads
