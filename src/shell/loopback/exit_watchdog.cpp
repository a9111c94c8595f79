// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/exit_watchdog.h"

#include <unistd.h>

#include <string_view>
#include <thread>

#include "shell/loopback/instance_file.h"

namespace lumeroa::shell {

void arm_exit_watchdog(const std::filesystem::path& data_dir, std::chrono::milliseconds limit,
                       int status) {
  std::thread([data_dir, limit, status] {
    std::this_thread::sleep_for(limit);
    // Another instance may have started on the same data folder once ours let go of it.
    if (auto info = read_instance_file(data_dir); info && info->pid == ::getpid()) {
      remove_instance_file(data_dir);
    }
    constexpr std::string_view kNote =
        "lumeroa: closing took too long; ending without waiting for the rest\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kNote.data(), kNote.size());
    // No destructors and no exit handlers: they could wait for what is stuck.
    ::_exit(status);
  }).detach();
}

}  // namespace lumeroa::shell
