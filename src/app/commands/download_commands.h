// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// `downloads_start`, `downloads_start_batch` (many links under one quality preset, as one
// batch) and the commands on a whole batch, the queue commands that are thin wrappers around
// the manager, `downloads_reveal`, `downloads_open_folder` and the link field's check
// `validate_media_url`.
void register_download_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
