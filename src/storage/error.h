// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <string>

#include "storage/enums.h"

namespace lumeroa::storage {

// The error of every storage operation. `message()` is the text the user sees (it becomes
// the message of a command error).
class StorageError {
 public:
  // `Damaged`: the database file is damaged (SQLite found it corrupt or not a database), or
  // a write was refused because it is; the detail is the file's path.
  enum class Kind { Sqlite, Migration, NotFound, Transition, Corrupted, Settings, Damaged };

  static StorageError sqlite(int code, std::string description);
  static StorageError migration(std::string description);
  static StorageError not_found(std::string id);
  static StorageError transition(TaskState from, TaskState to);
  static StorageError corrupted(std::string column);  // "table.column"
  static StorageError settings(std::string description);
  static StorageError damaged(std::string path);

  Kind kind() const { return kind_; }
  // The SQLite extended result code of a `Sqlite` error (0 for other kinds).
  int sqlite_code() const { return sqlite_code_; }
  bool is_busy() const;
  // What the error carries: the description, the id or the column.
  const std::string& detail() const { return detail_; }
  TaskState from() const { return from_; }
  TaskState to() const { return to_; }

  std::string message() const;

 private:
  StorageError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  int sqlite_code_ = 0;
  TaskState from_ = TaskState::Queued;
  TaskState to_ = TaskState::Queued;
};

template <typename T>
using Result = std::expected<T, StorageError>;

}  // namespace lumeroa::storage
