// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <variant>

#include "storage/enums.h"
#include "storage/error.h"

namespace lumeroa::downloads {

// Why a manager operation was refused.
class ManagerError {
 public:
  struct InvalidAction {
    storage::TaskState state;
  };
  struct QueueFull {
    std::size_t limit;
  };
  struct UnknownEngine {
    std::string name;
  };
  // A new download that cannot be planned: no such engine, a format its engine refuses, an
  // unusable file extension. The message is the sentence for the user.
  struct InvalidRequest {
    std::string message;
  };
  using Kind =
      std::variant<storage::StorageError, InvalidAction, QueueFull, UnknownEngine, InvalidRequest>;

  template <typename T>
    requires std::constructible_from<Kind, T>
  ManagerError(T kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
};

template <typename T = void>
using ManagerResult = std::expected<T, ManagerError>;

}  // namespace lumeroa::downloads
