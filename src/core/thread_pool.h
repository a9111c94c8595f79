// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace lumeroa::core {

// A fixed set of worker threads taking jobs first in, first out. Commands and blocking work
// run here; long-lived activities (download workers, the prober) have threads of their own.
// Thread-safe: `submit` may be called from any thread, including from a job.
//
// Destruction stops taking new jobs, drops the queued ones and waits up to `grace` for the
// running ones. Closing must not hang on a job stuck in a call that never returns (a listing
// on a hung mount): its worker is left behind and ends with the process. Such a worker keeps
// the pool's own state alive, but whatever its job uses is the job's owner's concern.
class ThreadPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultGrace{500};

  explicit ThreadPool(std::size_t threads, std::chrono::milliseconds grace = kDefaultGrace);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False when the pool is shutting down and the job was not taken.
  bool submit(std::function<void()> job);

  std::size_t size() const { return size_; }

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::size_t size_;
  std::chrono::milliseconds grace_;
};

}  // namespace lumeroa::core
