// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/folders.h"

namespace lumeroa::app {

// "Launch at startup": the desktop's autostart entry, $XDG_CONFIG_HOME/autostart/
// org.lumeroa.media.desktop (~/.config when the variable is unset or relative). Empty when
// neither is known.
std::filesystem::path autostart_entry_path(const platform::Environment& env);

// The entry's text: it starts `program` on `data_dir`, so that an instance started with its own
// data folder comes back with it.
std::string autostart_entry(const std::filesystem::path& program,
                            const std::filesystem::path& data_dir);

// One argument of an Exec line as the desktop entry format reads it: quoted when it holds
// anything but plain characters, with the format's escapes.
std::string exec_argument(std::string_view argument);

// Writes (atomically) or removes the entry. The error is a sentence for the user.
std::expected<void, std::string> set_autostart(const std::filesystem::path& entry, bool on,
                                               const std::filesystem::path& data_dir);

}  // namespace lumeroa::app
