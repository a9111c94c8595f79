// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lumeroa::platform {

// Both functions are safe to call from any thread at the same time (worker threads of the
// thread pool included); neither needs GTK or a running main loop. They return once the
// application has been started or the file manager has answered, not when the user closes it.
// Error texts are GLib's own messages, ready to show to the user.

// Opens a file or folder with the user's default application for its type, as the desktop's
// MIME associations say (a folder opens in the file manager).
std::expected<void, std::string> open_with_default(const std::filesystem::path& path);

// Shows `file` selected in the file manager through the session bus
// (org.freedesktop.FileManager1.ShowItems; an activatable file manager is started). Where no
// file manager answers in time (no session bus, nobody owns the name, an error, a time-out),
// opens the containing folder with open_with_default instead; when that fails too, the error is
// the message of that last failure. Never waits more than a few seconds for the bus.
std::expected<void, std::string> reveal(const std::filesystem::path& file);

}  // namespace lumeroa::platform
