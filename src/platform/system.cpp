// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system.h"

#include <unistd.h>

namespace lumeroa::platform {

// Tests sysconf's signed result before the cast, which would turn its -1 into a huge count.
unsigned cpu_count() {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 2U;
}

}  // namespace lumeroa::platform
