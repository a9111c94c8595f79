#pragma once

#include <functional>

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// storage_usage, storage_clean_temp and storage_repair_database. `after_repair` runs once a
// repair has put the rebuilt database in place (the start-up work it held, a rescan).
void register_storage_commands(CommandTable& table, CommandContext context,
                               std::function<void()> after_repair = {});

}  // namespace lumeroa::app
