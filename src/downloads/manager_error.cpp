// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/manager_error.h"

#include <fmt/format.h>

#include "core/overloaded.h"

namespace lumeroa::downloads {

// Gives each reason a manager operation can be refused its sentence for the user. The visitor has
// no catch-all, so a new alternative in ManagerError::Kind needs its own handler here.
std::string ManagerError::message() const {
  return std::visit(
      core::Overloaded{
          [](const storage::StorageError& e) { return e.message(); },
          [](const InvalidAction& e) {
            // The state is the one stored in the error, so the sentence names that one even if the
            // task has moved on since.
            return fmt::format("this action is not possible while the task is {}",
                               storage::display_name(e.state));
          },
          [](const QueueFull& e) { return fmt::format("the queue is full ({} tasks)", e.limit); },
          [](const UnknownEngine& e) { return fmt::format("no engine named {}", e.name); },
          [](const InvalidRequest& e) { return e.message; },
      },
      kind_);
}

}  // namespace lumeroa::downloads
