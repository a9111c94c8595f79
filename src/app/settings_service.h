// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "app/command_context.h"
#include "platform/files.h"
#include "storage/settings_store.h"

namespace lumeroa::app {

// The stored settings with their defaults and derived limits; never fails.
storage::AppSettings current_settings(const CommandContext& context);

// Loads the settings and pushes the derived limits into the running services: the download
// manager gets them and schedules at once, so that a raised limit starts waiting tasks; the
// library gets its probe limits and its prober is woken.
storage::AppSettings apply_settings(const CommandContext& context);

// The same without the scheduling pass and the prober's wake-up: for the start-up, where both
// wait until the database is known to be sound.
storage::AppSettings push_settings(const CommandContext& context);

}  // namespace lumeroa::app
