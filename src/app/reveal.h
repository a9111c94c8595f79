// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "app/bridge.h"
#include "app/platform_services.h"

namespace lumeroa::app {

// The step every "show in folder" command ends with: no path, or no file at the path →
// "file_missing"; otherwise the file manager shows the file, and its failure is
// "reveal_failed" with the platform's text. Answers null.
Answer reveal_step(const PlatformServices& platform, const std::optional<std::string>& path);

}  // namespace lumeroa::app
