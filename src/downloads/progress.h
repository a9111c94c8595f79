// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumeroa::downloads {

using SteadyTime = std::chrono::steady_clock::time_point;

// Transfer rate as an exponential average with a five-second time constant, resampled at
// most every 250 ms so that reports close together carry the same rate.
class SpeedMeter {
 public:
  SpeedMeter(std::uint64_t bytes, SteadyTime now) : bytes_(bytes), at_(now) {}
  // Bytes transferred so far at `now`; returns the rate in bytes per second.
  double update(std::uint64_t bytes, SteadyTime now);
  double rate() const { return rate_; }

 private:
  std::uint64_t bytes_;
  SteadyTime at_;
  double rate_ = 0;
};

// Lets a report through when none passed yet or the interval has passed since the last one.
class ProgressGate {
 public:
  explicit ProgressGate(std::chrono::milliseconds interval) : interval_(interval) {}
  bool pass(SteadyTime now);

 private:
  std::chrono::milliseconds interval_;
  std::optional<SteadyTime> last_;
};

}  // namespace lumeroa::downloads
