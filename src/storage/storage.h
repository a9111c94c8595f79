// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "storage/connection.h"

namespace lumeroa::storage {

// The application's database: one connection behind one mutex, shared (by shared_ptr) by
// everything that stores state. Every store operation takes a `Connection&`, which only a
// held `Lock` hands out, so holding the lock is checked by the compiler.
//
// Hold a lock for one operation (one statement or one transaction) and release it before
// any wait, child process or event emission. A thread that dies by an exception while
// holding it releases it through unwinding; its open transaction is rolled back by
// `Transaction`, so the connection stays usable.
class Storage {
 public:
  class Lock {
   public:
    Connection& connection() { return **connection_; }
    Connection* operator->() { return connection_->get(); }

   private:
    friend class Storage;
    Lock(std::mutex& mutex, std::unique_ptr<Connection>& connection)
        : guard_(mutex), connection_(&connection) {}
    std::unique_lock<std::mutex> guard_;
    std::unique_ptr<Connection>* connection_;
  };

  explicit Storage(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Thread-safe; blocks while another thread holds the lock.
  Lock lock() { return Lock(mutex_, connection_); }

  // Puts another connection in place of the current one while `lock` is held, answering the
  // old one; the lock then reaches the new connection, which the health observer now watches
  // (and is told the state of). Used when the file is rebuilt.
  std::unique_ptr<Connection> replace_connection(Lock& lock, std::unique_ptr<Connection> next) {
    (void)lock;
    if (next && observer_) {
      next->health()->set_observer(observer_);
      observer_(next->health()->state());
    }
    return std::exchange(connection_, std::move(next));
  }

  // Watches the health of the database file, across rebuilds (see `DatabaseHealth`). Set
  // once at start-up, or cleared (empty) before what the observer uses goes away.
  void watch_health(DatabaseHealth::Observer observer) {
    auto lock = this->lock();
    observer_ = observer;
    if (connection_) connection_->health()->set_observer(std::move(observer));
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // guarded by mutex_
  DatabaseHealth::Observer observer_;       // guarded by mutex_
};

// The number of schema migrations this version knows; `user_version` after a successful open.
inline constexpr int kSchemaVersion = 5;

// Opens or creates the database file, configures the connection (busy timeout, WAL,
// synchronous NORMAL, foreign keys) and brings the schema up to date. A file written by a
// newer version is refused before anything is written to it. A new file is created readable
// by the user alone, and an existing one (with its -wal and -shm) is made so.
//
// Opening an existing file of the current version writes nothing to it. A file that SQLite
// finds damaged while opening still opens, with its health marked damaged, so that what can
// be read stays readable and it can be repaired.
Result<std::shared_ptr<Storage>> open_database(const std::filesystem::path& path);
// The same, answering the connection alone.
Result<std::unique_ptr<Connection>> open_connection(const std::filesystem::path& path);

// The migration runner, exposed for tests: applies the migrations after `user_version` in
// one transaction, or fails leaving the file at its old version.
Result<void> migrate(Connection& connection);
Result<int> user_version(Connection& connection);

}  // namespace lumeroa::storage
