// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeroa::shell {

struct DesktopArgs {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> download_dir;
  // Pages from the front-end's development server instead of the embedded ones.
  bool development = false;
  // Tests and benchmarks only: see test_driver.h.
  std::optional<std::filesystem::path> test_script;
  // Started with the desktop session: the window may wait in the tray (see MainWindow).
  bool autostart = false;
  // A link (already checked) whose analysis the main page opens once it has loaded.
  std::optional<std::string> open_link;
};

// Initialises GTK on the calling thread, which must be the program's main thread; false when
// no display can be reached (then nothing else of GTK may be used).
bool open_display();

// `lumeroa` on a desktop, after open_display: starts the application and the loopback server
// (the asset endpoint, `lumeroa invoke` and `lumeroa events`), shows the main window and runs
// the main loop until the window is closed (or SIGINT/SIGTERM arrive); then stops the
// downloads (about a second at most) and returns the process's exit status.
int run_desktop(const DesktopArgs& args);

}  // namespace lumeroa::shell
