// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/bridge.h"
#include "app/command_context.h"
#include "library/library_service.h"

namespace lumeroa::app {

// The library screen's commands: library_query, library_get, library_overview,
// library_rename, library_delete, library_tracks (a video's subtitle sidecars),
// library_reveal, library_open_external and library_rescan.
void register_library_commands(CommandTable& table, CommandContext context,
                               library::LibraryService& library);

}  // namespace lumeroa::app
