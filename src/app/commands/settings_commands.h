// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// Sent to every window's pages (the main window's and the browser window's toolbar and layer)
// after any setting changed, with the whole of the settings as settings_get answers them.
inline constexpr char kSettingsChangedEvent[] = "settings://changed";

// settings_get, settings_set (any setting of the table, by name), the older one-setting
// commands (settings_set_concurrency, _resource_mode, _check_ytdlp_updates,
// _resume_interrupted, _ask_before_quit), which take the same path, and
// settings_pick_download_dir.
void register_settings_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
