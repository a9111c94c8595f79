// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/time.h"

#include <chrono>

namespace lumeroa::core {

// Reads the system clock, cuts its offset from the epoch to whole milliseconds and raises negative
// results to zero.
std::int64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace lumeroa::core
