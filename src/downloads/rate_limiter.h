// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>

namespace lumeroa::downloads {

// The speed cap shared by every running transfer, as a token bucket: together the transfers
// pass at most the limit in bytes per second, and an idle bucket saves up at most one second's
// worth for a burst. Waiters take their turn in the order they came, so a transfer asking for
// small pieces cannot starve one asking for large ones. Thread-safe.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes per second, 0 for no cap. Applies at once: waiters look at the new cap right away,
  // and lifting it lets them all through. A cap set where there was none starts with a full
  // bucket.
  void set_limit(std::uint64_t bytes_per_sec);
  // The cap, which is also the bucket's size; 0 for none.
  std::uint64_t limit() const;

  // Blocks until `bytes` may pass under the cap and takes them. A request larger than the
  // bucket passes in bucket-sized pieces without giving up its turn; callers that want other
  // transfers to interleave ask for pieces no larger than `limit()`. False when `stop` fires
  // first (the bytes already taken for the request are gone).
  bool acquire(std::size_t bytes, std::stop_token stop);

 private:
  // Adds what the time since the last refill earned. Caller holds mutex_.
  void refill(Clock::time_point now);

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;  // notified after every change of version_
  std::uint64_t limit_ = 0;              // guarded by mutex_
  double tokens_ = 0;                    // guarded by mutex_; never above limit_
  Clock::time_point refilled_at_;        // guarded by mutex_
  // Every waiter holds a ticket; the lowest one's turn it is. Guarded by mutex_.
  std::set<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  // Counts the changes a waiter must look at again: the cap, the turn. Guarded by mutex_.
  std::uint64_t version_ = 0;
};

}  // namespace lumeroa::downloads
