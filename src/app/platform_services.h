// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/command_error.h"

namespace lumeroa::app {

// The desktop facilities command handlers use, as plain functions so that tests (and a
// machine without a desktop) can stand in for them. Each is called on a command thread
// without any lock held and may block.
struct PlatformServices {
  using Result = std::expected<void, std::string>;  // the platform's own error text

  // Opens a file or folder with the user's default application.
  std::function<Result(const std::filesystem::path&)> open;
  // Shows a file selected in the file manager.
  std::function<Result(const std::filesystem::path&)> reveal;
  // Lets the user choose a folder: the folder, nothing when the user cancels, or the command
  // error to answer ("dialog_failed" or "invalid_folder").
  std::function<std::expected<std::optional<std::filesystem::path>, CommandError>()> pick_folder;
  // Brings the main window forward (un-minimised, focused) without waiting for it; empty in a
  // shell without a window of its own.
  std::function<void()> present;
};

}  // namespace lumeroa::app
