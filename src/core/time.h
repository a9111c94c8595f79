// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace lumeroa::core {

// Milliseconds since the Unix epoch from the wall clock; a clock set before 1970 gives 0.
// Every stored "_at" column and every time in the JSON records uses this value.
std::int64_t now_ms();

}  // namespace lumeroa::core
