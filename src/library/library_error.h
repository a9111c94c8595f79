// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <string>
#include <system_error>
#include <variant>

#include "storage/error.h"

namespace lumeroa::library {

// The error of the library service: scans, registration, probing, thumbnails and the file
// operations behind the library commands. `message()` is the text the user reads.
class LibraryError {
 public:
  struct Store {
    storage::StorageError error;
  };
  struct Io {
    std::string message;  // the operating system's message
  };
  struct Metadata {
    std::string reason;
  };
  struct Thumbnail {
    std::string reason;
  };
  struct InvalidName {};
  using Kind = std::variant<Store, Io, Metadata, Thumbnail, InvalidName>;

  // Implicit from any of the kinds, so that `return LibraryError::Metadata{"..."};` reads well.
  template <typename T>
    requires std::constructible_from<Kind, T>
  LibraryError(T kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)
  // A storage failure passes through as `Store`.
  LibraryError(storage::StorageError error)  // NOLINT(google-explicit-constructor)
      : kind_(Store{std::move(error)}) {}

  static LibraryError io(const std::error_code& error) { return Io{error.message()}; }

  const Kind& kind() const { return kind_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind_);
  }
  // A row that is no longer there: the commands answer it differently from other failures.
  bool is_not_found() const;

  std::string message() const;

 private:
  Kind kind_;
};

}  // namespace lumeroa::library
