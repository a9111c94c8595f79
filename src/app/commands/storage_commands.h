// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>

#include "app/bridge.h"
#include "app/command_context.h"
#include "core/json.h"
#include "storage/connection.h"

namespace lumeroa::app {

// What `storage_database_status` answers and the `storage://database` event carries:
// {"state": "healthy" | "checking" | "damaged", "path", "message"} (the message, telling how
// to repair, only while damaged; null otherwise).
core::Json database_status(storage::DatabaseHealth::State state,
                           const std::filesystem::path& database);

// storage_usage, storage_clean_temp, storage_clear_thumbnails, storage_database_status and
// storage_repair_database. The thumbnails are the library's (`context.library`, which must be
// set) and the pictures of analysed pages (`context.previews`, when set). `after_repair` runs
// once a repair has put the rebuilt database in place (the start-up work it held, a rescan).
void register_storage_commands(CommandTable& table, CommandContext context,
                               std::function<void()> after_repair = {});

}  // namespace lumeroa::app
