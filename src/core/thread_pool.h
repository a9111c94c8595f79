#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace lumeroa::core {

// A fixed set of worker threads taking jobs first in, first out. Commands and blocking work
// run here; long-lived activities (download workers, the prober) have threads of their own.
// Destruction stops taking new jobs, lets the running ones finish and drops the rest.
// Thread-safe: `submit` may be called from any thread, including from a job.
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool is shutting down and the job was not taken.
  bool submit(std::function<void()> job);

  std::size_t size() const { return workers_.size(); }

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;  // guards jobs_ and closed_
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace lumeroa::core
