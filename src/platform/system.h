// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace lumeroa::platform {

// Processors online as the system reports them; 2 when it reports none or cannot tell.
unsigned cpu_count();

}  // namespace lumeroa::platform
