// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumeroa::storage {

// The most of the database file read through a memory map (an upper bound, not an allocation).
inline constexpr long long kMmapBytes = 256LL * 1024 * 1024;

class Connection;

// Whether the database file can be trusted with writes. Shared by a connection and whoever
// checks its file in the background; thread-safe.
//
// A file found damaged is left exactly as it is, so that the user can still have it repaired
// from everything in it: the connection refuses every statement that would write and skips
// the checkpoint at close. While a check is under way, writes wait for its verdict.
class DatabaseHealth {
 public:
  enum class State { Healthy, Checking, Damaged };
  using Observer = std::function<void(State)>;

  State state() const;
  // Told of every change of state, on the thread that made it (which may hold the storage
  // lock: the observer must not take it, nor wait).
  void set_observer(Observer observer);
  // A check of the file has begun (only a healthy state changes).
  void begin_check();
  // The verdict of the check: a damaged state found meanwhile stays damaged.
  void end_check(bool healthy);
  void mark_damaged();
  // The state once no check is under way, or `Checking` when `limit` passes first.
  State settled(std::chrono::milliseconds limit) const;

 private:
  // Sets the state and tells the observer when it changed.
  void change(const std::function<State(State)>& next);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_ = State::Healthy;  // guarded by mutex_
  Observer observer_;             // guarded by mutex_
};

// How long a write waits for a running check before it goes ahead regardless.
inline constexpr std::chrono::milliseconds kCheckWait{3000};

// One prepared statement in use. Prepared statements are cached per connection; the
// destructor resets the statement and clears its bindings so that it is ready for the next
// use. Binding errors are remembered and reported by the next `step`.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  void bind_null(int index);
  void bind_int(int index, std::int64_t value);
  void bind_uint(int index, std::uint64_t value);  // saturates at the largest signed value
  void bind_double(int index, double value);
  void bind_text(int index, std::string_view value);
  void bind_text(int index, const std::string& value) { bind_text(index, std::string_view(value)); }
  void bind_text(int index, const char* value) { bind_text(index, std::string_view(value)); }
  void bind_text(int index, const std::optional<std::string>& value);
  void bind_int(int index, const std::optional<std::int64_t>& value);
  void bind_uint(int index, const std::optional<std::uint64_t>& value);
  void bind_double(int index, const std::optional<double>& value);

  // Advances by one row: true when a row is available, false when the statement is done.
  Result<bool> step();
  // Runs a statement that returns no rows to its end.
  Result<void> run();

  // Columns are numbered from 0.
  bool is_null(int column) const;
  std::int64_t int_at(int column) const;
  // A negative stored value reads as 0.
  std::uint64_t uint_at(int column) const;
  double double_at(int column) const;
  std::string text_at(int column) const;
  // The text without a copy; valid until the next step, reset or column read of this row.
  std::string_view text_view_at(int column) const;
  std::optional<std::string> opt_text_at(int column) const;
  std::optional<std::int64_t> opt_int_at(int column) const;
  std::optional<std::uint64_t> opt_uint_at(int column) const;
  std::optional<double> opt_double_at(int column) const;

 private:
  friend class Connection;
  // `in_use` is the cache slot's flag, or null for a private statement finalised at the end.
  Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use);
  void note_bind(int rc);

  Connection* connection_;
  sqlite3_stmt* stmt_;
  bool* in_use_;
  int bind_error_ = 0;
};

// The single SQLite connection. Not thread-safe: reached only through `Storage::Lock`.
class Connection {
 public:
  // Opens (creating when absent) a database file read-write with extended result codes and
  // without SQLite's own connection mutex.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path);
  // Opens a file read-only (for checking or salvaging it); the file is never written.
  static Result<std::unique_ptr<Connection>> open_read_only(const std::filesystem::path& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Prepares (or takes from the cache) one statement.
  Result<Statement> prepare(std::string_view sql);
  // Runs one or more statements that return no rows we need.
  Result<void> exec(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Rows changed since the connection opened, including those of triggers.
  std::int64_t total_changes() const;

  // Changes whenever the database content may have changed: through this connection (any
  // row written, triggers included) or through another connection to the file.
  struct DataVersion {
    std::int64_t own_changes = -1;
    std::int64_t file_version = -1;
    bool operator==(const DataVersion&) const = default;
  };
  Result<DataVersion> data_version();

  // A small memo of row counts keyed by statement and parameters, valid for one
  // DataVersion. Counting the matches of a broad search is a pass over the table; paging
  // through the same result asks for the same count again and again.
  std::optional<std::uint64_t> cached_count(const std::string& key,
                                            const DataVersion& version) const;
  void remember_count(std::string key, const DataVersion& version, std::uint64_t count);

  // Reads the file through a memory map from now on (idempotent). The library's passes over
  // the whole media table (its query and statistics) ask for it: mapped, a pass reads the
  // pages where they lie instead of copying each into the page cache. Until then, and so
  // during the start-up's own reads, there is no map: pages spread over the file (the tasks,
  // the path index) read through it would each bring their neighbours along, since the kernel
  // maps the pages around a fault, and all of them would stay resident.
  Result<void> map_for_passes();

  // The error for the latest failure on this connection: `Damaged` for a corrupt file (which
  // marks the health damaged), else `Sqlite`.
  StorageError error(int rc) const;

  // Lets a statement run: one that would write is refused with `Damaged` while the file is
  // damaged, and waits for a check under way.
  Result<void> admit(sqlite3_stmt* stmt) const;

  sqlite3* handle() const { return db_; }
  const std::filesystem::path& path() const { return path_; }
  const std::shared_ptr<DatabaseHealth>& health() const { return health_; }

 private:
  friend class Statement;
  Connection(sqlite3* db, std::filesystem::path path)
      : db_(db), path_(std::move(path)), health_(std::make_shared<DatabaseHealth>()) {}
  static Result<std::unique_ptr<Connection>> open_with(const std::filesystem::path& path,
                                                       int flags);
  void release(sqlite3_stmt* stmt, bool* in_use);

  sqlite3* db_;
  std::filesystem::path path_;
  std::shared_ptr<DatabaseHealth> health_;
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  std::unordered_map<std::string, CachedStatement> cache_;
  std::unordered_map<std::string, std::pair<DataVersion, std::uint64_t>> counts_;
  bool mapped_ = false;
};

// Steps through every row of `stmt`, turning each into a value with `read` (a function of
// `const Statement&` returning `Result<T>`). A failure discards the rows read so far.
template <typename Read>
auto collect_rows(Statement& stmt, Read read)
    -> Result<std::vector<typename std::invoke_result_t<Read, const Statement&>::value_type>> {
  std::vector<typename std::invoke_result_t<Read, const Statement&>::value_type> rows;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    auto value = read(std::as_const(stmt));
    if (!value) return std::unexpected(value.error());
    rows.push_back(std::move(*value));
  }
}

// Reads the single row a lookup by id finds; no row is `NotFound` with `id`.
template <typename Read>
auto read_one(Statement& stmt, Read read, const std::string& id)
    -> std::invoke_result_t<Read, const Statement&> {
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(StorageError::not_found(id));
  return read(std::as_const(stmt));
}

// A "BEGIN DEFERRED" transaction that rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
};

}  // namespace lumeroa::storage
