// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace lumeroa::library {

// A single stored permit: a notify while nobody waits is kept for the next wait, and several
// notifies collapse into one. (A std::binary_semaphore released twice would be undefined.)
// Thread-safe.
class WakeUp {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    ready_.notify_all();
  }

  // Waits for a permit and takes it. False when `stop` was requested first.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait(lock, stop, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  bool pending_ = false;  // guarded by mutex_
};

// How hard the prober may work; copied from the resource limits whenever they change.
struct ProbeLimits {
  unsigned concurrency = 1;     // files probed at the same time (0 counts as 1)
  unsigned ffmpeg_threads = 1;  // ffmpeg's -threads (0 counts as 1)
  unsigned thumbnail_px = 360;  // longest side of a thumbnail
};

}  // namespace lumeroa::library
