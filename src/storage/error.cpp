// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/error.h"

#include <sqlite3.h>

namespace lumeroa::storage {

// Builds the storage layer's errors through one factory per kind and turns them into text for the
// user. The single detail string means something different for each kind, such as a description,
// an id, a column or a path, and message() words it accordingly.
StorageError StorageError::sqlite(int code, std::string description) {
  StorageError error(Kind::Sqlite, std::move(description));
  error.sqlite_code_ = code;
  return error;
}

StorageError StorageError::migration(std::string description) {
  return StorageError(Kind::Migration, std::move(description));
}

StorageError StorageError::not_found(std::string id) {
  return StorageError(Kind::NotFound, std::move(id));
}

// Only this kind sets from_ and to_; in the others both stay at Queued and mean nothing.
StorageError StorageError::transition(TaskState from, TaskState to) {
  StorageError error(Kind::Transition, {});
  error.from_ = from;
  error.to_ = to;
  return error;
}

StorageError StorageError::corrupted(std::string column) {
  return StorageError(Kind::Corrupted, std::move(column));
}

StorageError StorageError::settings(std::string description) {
  return StorageError(Kind::Settings, std::move(description));
}

StorageError StorageError::damaged(std::string path) {
  return StorageError(Kind::Damaged, std::move(path));
}

// The low byte holds the primary code, so extended forms count as well: SQLITE_BUSY_SNAPSHOT is
// 517, and 517 & 0xFF is 5, SQLITE_BUSY.
bool StorageError::is_busy() const {
  return kind_ == Kind::Sqlite &&
         ((sqlite_code_ & 0xFF) == SQLITE_BUSY || (sqlite_code_ & 0xFF) == SQLITE_LOCKED);
}

std::string StorageError::message() const {
  // There is no default case, so a compiler can warn when a new kind is left without a text.
  switch (kind_) {
    case Kind::Sqlite:
      return "database error: " + detail_;
    case Kind::Migration:
      return "migration error: " + detail_;
    case Kind::NotFound:
      return "task " + detail_ + " not found";
    case Kind::Transition:
      return "invalid task transition from " + std::string(display_name(from_)) + " to " +
             std::string(display_name(to_));
    case Kind::Corrupted:
      return "corrupted value in column " + detail_;
    case Kind::Settings:
      return "invalid settings value: " + detail_;
    case Kind::Damaged:
      return "The database " + detail_ +
             " is damaged, and nothing more is saved to it until it is repaired. Choose "
             "Repair database (or run lumeroa invoke storage_repair_database) to rebuild it "
             "from what can still be read; the damaged file is kept beside it.";
  }
  return detail_;
}

}  // namespace lumeroa::storage
