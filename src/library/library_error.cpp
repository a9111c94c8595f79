// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/library_error.h"

#include "core/overloaded.h"

namespace lumeroa::library {

// Questions about an error are answered from the variant it holds: is_not_found needs both a Store
// and a NotFound error inside it.
bool LibraryError::is_not_found() const {
  const auto* store = std::get_if<Store>(&kind_);
  return store != nullptr && store->error.kind() == storage::StorageError::Kind::NotFound;
}

// A kind added to the variant without a lambda here does not compile.
std::string LibraryError::message() const {
  return std::visit(
      core::Overloaded{
          [](const Store& e) { return e.error.message(); },
          [](const Io& e) { return "file system error: " + e.message; },
          [](const Metadata& e) { return "metadata could not be read: " + e.reason; },
          [](const Thumbnail& e) { return "thumbnail could not be created: " + e.reason; },
          [](const InvalidName&) { return std::string("invalid name"); },
      },
      kind_);
}

}  // namespace lumeroa::library
