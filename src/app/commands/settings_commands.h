#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// settings_get, settings_set_concurrency and settings_set_resource_mode.
void register_settings_commands(CommandTable& table, CommandContext context);

// history_list and history_clear.
void register_history_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
