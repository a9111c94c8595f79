// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/bridge.h"
#include "browser/controller.h"

namespace lumeroa::app {

// browser_open, browser_navigate, browser_nav, browser_state, browser_show_in_app,
// browser_sheet and browser_fab_size.
void register_browser_commands(CommandTable& table, browser::BrowserController& browser);

}  // namespace lumeroa::app
