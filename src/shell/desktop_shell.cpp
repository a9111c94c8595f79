// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop_shell.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace lumeroa::shell {

namespace fs = std::filesystem;

std::expected<DesktopShell, std::string> load_desktop_shell() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(fmt::format("the program's own file is unknown: {}", ec.message()));
  }
  const fs::path beside = program.parent_path() / LUMEROA_DESKTOP_MODULE;
  const fs::path installed =
      (program.parent_path() / LUMEROA_DESKTOP_MODULE_FROM_BINDIR / LUMEROA_DESKTOP_MODULE)
          .lexically_normal();
  std::string reason;
  for (const fs::path& candidate : {beside, installed}) {
    if (!fs::exists(candidate, ec)) continue;
    // Every symbol is bound now, so a library that does not fit fails here with its name
    // rather than later in the middle of the window's start.
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      reason = ::dlerror();
      break;
    }
    const auto* shell = static_cast<const DesktopShell*>(::dlsym(module, kDesktopShellSymbol));
    if (shell == nullptr) {
      reason = fmt::format("{} does not export {}", candidate.string(), kDesktopShellSymbol);
      break;
    }
    return *shell;
  }
  if (reason.empty()) reason = fmt::format("{} is missing", installed.string());
  return std::unexpected(fmt::format("the desktop shell cannot be loaded: {}", reason));
}

}  // namespace lumeroa::shell
