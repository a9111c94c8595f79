// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// `analyze_link`, and the external tools' `components_status` and `components_install`.
void register_extractor_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
