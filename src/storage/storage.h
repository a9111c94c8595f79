#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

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
    Connection& connection() { return *connection_; }
    Connection* operator->() { return connection_; }

   private:
    friend class Storage;
    Lock(std::mutex& mutex, Connection& connection) : guard_(mutex), connection_(&connection) {}
    std::unique_lock<std::mutex> guard_;
    Connection* connection_;
  };

  explicit Storage(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // Thread-safe; blocks while another thread holds the lock.
  Lock lock() { return Lock(mutex_, *connection_); }

 private:
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // guarded by mutex_
};

// The number of schema migrations this version knows; `user_version` after a successful open.
inline constexpr int kSchemaVersion = 2;

// Opens or creates the database file, configures the connection (busy timeout, WAL,
// synchronous NORMAL, foreign keys) and brings the schema up to date. A file written by a
// newer version is refused before anything is written to it.
Result<std::shared_ptr<Storage>> open_database(const std::filesystem::path& path);

// The migration runner, exposed for tests: applies the migrations after `user_version` in
// one transaction, or fails leaving the file at its old version.
Result<void> migrate(Connection& connection);
Result<int> user_version(Connection& connection);

}  // namespace lumeroa::storage
