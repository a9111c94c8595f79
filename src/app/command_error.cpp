#include "app/command_error.h"

#include "core/overloaded.h"

namespace lumeroa::app {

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
      return {"not_found", error.message()};
    case Kind::Damaged:
      return {"database_damaged", error.message()};
    default:
      return {"storage", error.message()};
  }
}

CommandError to_command_error(const downloads::ManagerError& error) {
  using downloads::ManagerError;
  return std::visit(core::Overloaded{
                        [](const storage::StorageError& e) { return to_command_error(e); },
                        [&](const ManagerError::InvalidAction&) {
                          return CommandError{"invalid_action", error.message()};
                        },
                        [&](const ManagerError::QueueFull&) {
                          return CommandError{"queue_full", error.message()};
                        },
                        [&](const ManagerError::UnknownEngine&) {
                          return CommandError{"unknown_engine", error.message()};
                        },
                    },
                    error.kind());
}

CommandError to_command_error(const library::LibraryError& error) {
  // The screens offer the repair for a damaged database whichever command ran into it.
  if (const auto* store = std::get_if<library::LibraryError::Store>(&error.kind());
      store != nullptr && store->error.kind() == storage::StorageError::Kind::Damaged) {
    return to_command_error(store->error);
  }
  if (error.is_not_found()) return {"not_found", "This item is no longer in the library."};
  if (error.is<library::LibraryError::InvalidName>()) {
    return {"invalid_name", "This name cannot be used."};
  }
  return {"library", error.message()};
}

}  // namespace lumeroa::app
