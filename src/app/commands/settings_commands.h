#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// settings_get, settings_set_concurrency, settings_set_resource_mode and
// settings_pick_download_dir.
void register_settings_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
