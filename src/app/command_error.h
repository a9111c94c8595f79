// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/json.h"
#include "downloads/manager_error.h"
#include "library/library_error.h"
#include "storage/error.h"

namespace lumeroa::app {

// The one error shape of the commands: a fixed snake_case code the screens branch on and a
// sentence for the user.
struct CommandError {
  std::string code;
  std::string message;

  core::Json to_json() const;
  bool operator==(const CommandError&) const = default;
};

// Storage and download-manager errors, as the download, history, settings and storage
// commands report them: NotFound → "not_found", a damaged database → "database_damaged",
// other storage errors → "storage", the manager's own refusals by their kind (a request it
// cannot plan → "invalid_request"); the message is always the error's own text. The codes are
// those of app/error_codes.h.
CommandError to_command_error(const storage::StorageError& error);
CommandError to_command_error(const downloads::ManagerError& error);

// Library errors, as the library commands report them: a row that is gone → "not_found" with
// a sentence for the user, an unusable name → "invalid_name", a damaged database →
// "database_damaged", anything else → "library" with the error's own text.
CommandError to_command_error(const library::LibraryError& error);

}  // namespace lumeroa::app
