// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// history_list, history_clear and history_reveal.
void register_history_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
