// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace lumeroa::core {

// A first-in first-out queue with a fixed capacity for many senders and one or more
// receivers. Senders never wait: `try_send` drops the value when the queue is full or
// closed, so a slow receiver can never stall a producer. Thread-safe.
template <typename T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}
  BoundedChannel(const BoundedChannel&) = delete;
  BoundedChannel& operator=(const BoundedChannel&) = delete;

  // True when the value was queued.
  bool try_send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Waits for a value. Returns nothing once the channel is closed and drained, or when
  // `stop` is requested.
  std::optional<T> receive(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait(lock, stop, [this] { return !queue_.empty() || closed_; })) {
      return std::nullopt;
    }
    return pop_locked();
  }

  // Like `receive`, but gives up after `timeout`.
  template <typename Rep, typename Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout,
                               std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, stop, timeout, [this] { return !queue_.empty() || closed_; })) {
      return std::nullopt;
    }
    return pop_locked();
  }

  // Senders fail from now on; receivers get what is queued, then nothing.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards queue_ and closed_
  std::condition_variable_any ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace lumeroa::core
