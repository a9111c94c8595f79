// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeroa::shell {

struct ServeArgs {
  int port = 0;  // 0: any free port
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> download_dir;
  std::optional<std::string> open_link;  // analysed in the first page that opens
};

// `lumeroa serve`: starts the application, serves it on the loopback port, prints the address
// to open and runs until SIGINT or SIGTERM; then stops the downloads (about a second at most)
// and returns the process's exit status.
int run_serve(const ServeArgs& args);

}  // namespace lumeroa::shell
