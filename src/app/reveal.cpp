// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/reveal.h"

#include <filesystem>
#include <system_error>

#include "app/error_codes.h"

namespace lumeroa::app {

// Checks that the file exists before asking the platform to show it, so a missing file gets its
// own error code; an existence check that fails sets ec instead of throwing and counts as missing.
Answer reveal_step(const PlatformServices& platform, const std::optional<std::string>& path) {
  std::error_code ec;
  if (!path || path->empty() || !std::filesystem::exists(*path, ec)) {
    return fail({error_codes::kFileMissing, "The file is no longer on disk."});
  }
  if (auto shown = platform.reveal(*path); !shown) {
    return fail({error_codes::kRevealFailed, shown.error()});
  }
  return core::Json(nullptr);
}

}  // namespace lumeroa::app
