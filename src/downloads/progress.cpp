// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/progress.h"

#include <cmath>

namespace lumeroa::downloads {

// Smooths a transfer's rate over uneven intervals and spaces out its reports, both against times
// the caller passes in.
double SpeedMeter::update(std::uint64_t bytes, SteadyTime now) {
  const double dt = std::max(0.0, std::chrono::duration<double>(now - at_).count());
  if (dt < 0.25) return rate_;
  const double delta = bytes > bytes_ ? static_cast<double>(bytes - bytes_) : 0.0;
  const double instant = delta / dt;
  // After one second the new sample weighs 1 - exp(-1/5), about 0.18; a zero rate takes it whole.
  rate_ = rate_ == 0 ? instant : rate_ + (instant - rate_) * (1 - std::exp(-dt / 5));
  bytes_ = bytes;
  at_ = now;
  return rate_;
}

bool ProgressGate::pass(SteadyTime now) {
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

}  // namespace lumeroa::downloads
