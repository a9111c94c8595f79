// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <string>

#include "shell/desktop/desktop_main.h"

// The desktop shell is a module of its own (`lumeroa-desktop.so`), loaded only by a start
// that opens a window: WebKitGTK and the libraries it brings along are most of what a start
// would load and touch otherwise, and `lumeroa serve`, `invoke` and `events` never use them.
// The module holds the shell's code alone and calls into the program for everything else, so
// the program keeps and exports every function of the application (see src/CMakeLists.txt).
namespace lumeroa::shell {

// The entry points the module exports under the C name `lumeroa_desktop_shell`.
struct DesktopShell {
  bool (*open_display)();
  int (*run_desktop)(const DesktopArgs& args);
};

inline constexpr const char* kDesktopShellSymbol = "lumeroa_desktop_shell";

// Loads the module from beside the program (a build folder) or from its installed place
// (relative to the program, as `cmake --install` lays it out). Loading it twice is harmless.
// Fails with a sentence naming the reason, such as a WebKitGTK library that is not installed.
std::expected<DesktopShell, std::string> load_desktop_shell();

}  // namespace lumeroa::shell
