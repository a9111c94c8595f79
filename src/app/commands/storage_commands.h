#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// storage_usage and storage_clean_temp.
void register_storage_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
