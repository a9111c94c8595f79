// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// What the main page is told when another start of the program hands over to this one.
inline constexpr char kActivateEvent[] = "app://activate";
inline constexpr char kOpenLinkEvent[] = "app://open-link";  // {url}

// app_activate, app_open_link and app_take_link: a second `lumeroa` (or `lumeroa URL`, as the
// desktop entry passes a link) on this data folder hands over to the running instance instead
// of starting one of its own. The link waits here until the main page takes it, so one handed
// over before the page has loaded (or the link of this start itself, `start_link`) is not lost.
void register_app_commands(CommandTable& table, const CommandContext& context,
                           std::optional<std::string> start_link);

}  // namespace lumeroa::app
