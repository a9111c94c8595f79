// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/rate_limiter.h"

#include <algorithm>

namespace lumeroa::downloads {

void RateLimiter::set_limit(std::uint64_t bytes_per_sec) {
  {
    std::lock_guard lock(mutex_);
    if (bytes_per_sec == limit_) return;
    refill(Clock::now());
    // Without a cap the bucket counts nothing; an idle bucket is a full one.
    if (limit_ == 0) tokens_ = static_cast<double>(bytes_per_sec);
    limit_ = bytes_per_sec;
    tokens_ = std::min(tokens_, static_cast<double>(limit_));
    ++version_;
  }
  changed_.notify_all();
}

std::uint64_t RateLimiter::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

void RateLimiter::refill(Clock::time_point now) {
  if (limit_ > 0 && now > refilled_at_) {
    const double earned =
        static_cast<double>(limit_) * std::chrono::duration<double>(now - refilled_at_).count();
    tokens_ = std::min(tokens_ + earned, static_cast<double>(limit_));
  }
  refilled_at_ = std::max(refilled_at_, now);
}

bool RateLimiter::acquire(std::size_t bytes, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested()) return false;
  if (limit_ == 0 || bytes == 0) return true;

  const std::uint64_t ticket = next_ticket_++;
  waiting_.insert(ticket);
  // Leaving the line passes the turn on: the next waiter must look again.
  const auto leave = [&](bool granted) {
    waiting_.erase(ticket);
    ++version_;
    lock.unlock();
    changed_.notify_all();
    return granted;
  };

  std::uint64_t left = bytes;
  for (;;) {
    if (stop.stop_requested()) return leave(false);
    if (limit_ == 0) return leave(true);
    const std::uint64_t seen = version_;
    const auto moved = [&] { return version_ != seen; };
    if (*waiting_.begin() != ticket) {
      changed_.wait(lock, stop, moved);
      continue;
    }
    const auto now = Clock::now();
    refill(now);
    // Never more than the bucket holds at once, or a large request would wait forever.
    const std::uint64_t piece = std::min(left, limit_);
    const double wanted = static_cast<double>(piece);
    if (tokens_ >= wanted) {
      tokens_ -= wanted;
      left -= piece;
      if (left == 0) return leave(true);
      continue;
    }
    const std::chrono::duration<double> missing((wanted - tokens_) / static_cast<double>(limit_));
    const auto until = now + std::chrono::ceil<Clock::duration>(missing);
    changed_.wait_until(lock, stop, until, moved);
  }
}

}  // namespace lumeroa::downloads
