// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_error.h"

#include "app/error_codes.h"
#include "core/overloaded.h"

namespace lumeroa::app {

// Reduces storage, download manager and library errors to a code and a message, which to_json
// writes out as one object. The manager overload passes a wrapped storage error on to the storage
// overload; the library overload does so only for a damaged database, so that damage carries the
// same code by each route.
core::Json CommandError::to_json() const {
  core::Json json = core::Json::object();
  json["code"] = code;
  json["message"] = message;
  return json;
}

CommandError to_command_error(const storage::StorageError& error) {
  using Kind = storage::StorageError::Kind;
  switch (error.kind()) {
    case Kind::NotFound:
      return {error_codes::kNotFound, error.message()};
    case Kind::Damaged:
      return {error_codes::kDatabaseDamaged, error.message()};
    // A kind without a case of its own lands here, so one added later is reported as general
    // storage trouble until it gets a case.
    default:
      return {error_codes::kStorage, error.message()};
  }
}

CommandError to_command_error(const downloads::ManagerError& error) {
  using downloads::ManagerError;
  // The visit needs a handler for each alternative, so a new kind of manager error has to be given
  // its code here. The alternatives only choose the code; the text comes from the enclosing error.
  return std::visit(core::Overloaded{
                        [](const storage::StorageError& e) { return to_command_error(e); },
                        [&](const ManagerError::InvalidAction&) {
                          return CommandError{error_codes::kInvalidAction, error.message()};
                        },
                        [&](const ManagerError::QueueFull&) {
                          return CommandError{error_codes::kQueueFull, error.message()};
                        },
                        [&](const ManagerError::UnknownEngine&) {
                          return CommandError{error_codes::kUnknownEngine, error.message()};
                        },
                        [&](const ManagerError::InvalidRequest&) {
                          return CommandError{error_codes::kInvalidRequest, error.message()};
                        },
                    },
                    error.kind());
}

CommandError to_command_error(const library::LibraryError& error) {
  // The screens offer the repair for a damaged database whichever command ran into it.
  if (const auto* store = std::get_if<library::LibraryError::Store>(&error.kind());
      store != nullptr && store->error.kind() == storage::StorageError::Kind::Damaged) {
    // Store errors of other kinds go on to the checks below and end as kLibrary unless one of
    // those matches.
    return to_command_error(store->error);
  }
  if (error.is_not_found()) {
    return {error_codes::kNotFound, "This item is no longer in the library."};
  }
  if (error.is<library::LibraryError::InvalidName>()) {
    return {error_codes::kInvalidName, "This name cannot be used."};
  }
  return {error_codes::kLibrary, error.message()};
}

}  // namespace lumeroa::app
