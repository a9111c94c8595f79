// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>

namespace lumeroa::shell {

// From the moment closing begins (the window closed, SIGINT or SIGTERM) to the end of the
// process: a little less than the second and a half the user is promised.
inline constexpr std::chrono::milliseconds kExitLimit{1200};

// Ends the process with `status` if it is still running `limit` from now. Closing waits for
// the downloads, the commands and the scans only as long as they stop cooperatively; one stuck
// in a call that does not return (a listing on a hung mount, a handler blocked in the kernel)
// must not hold the program open. The instance file of `data_dir` is removed first when it
// still names this process, so `lumeroa invoke` sees at once that nothing runs. What was cut
// short is repaired by the next start: the database is in WAL mode and interrupted downloads
// are recovered. Call it once, when closing begins.
void arm_exit_watchdog(const std::filesystem::path& data_dir,
                       std::chrono::milliseconds limit = kExitLimit, int status = 0);

}  // namespace lumeroa::shell
