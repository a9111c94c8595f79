// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/connection.h"

#include <limits>
#include <string>
#include <utility>

#include <sqlite3.h>

namespace lumeroa::storage {

namespace {

// Runs SQL on an SQLite file through objects that own their handles and return failures as values.
// A connection compiles and caches statements; each step of one first passes `admit`, which holds
// back writes while the file's health is being checked and refuses them once it is damaged. SQLite
// failures met on an open connection go through `error`, which also records damage in the shared
// health state, so one corrupt page found while reading stops later writes. Statements and
// transactions point back to their connection and must end before it does.
bool is_damage(int rc) {
  // Extended codes keep the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) & 0xFF is
  // 11, SQLITE_CORRUPT.
  return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
}

}  // namespace

// ---- DatabaseHealth -------------------------------------------------------------------------

DatabaseHealth::State DatabaseHealth::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void DatabaseHealth::set_observer(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Applies `next` to the state under the lock, so reading and replacing it is one step. `next` must
// therefore not call back into this object.
void DatabaseHealth::change(const std::function<State(State)>& next) {
  Observer observer;
  State now;
  {
    std::lock_guard lock(mutex_);
    const State before = state_;
    state_ = now = next(before);
    // The observer is copied here and called after the lock is released, so it may itself ask for
    // `state()`. It hears only of real changes: marking a damaged file damaged again stays silent.
    if (now != before) observer = observer_;
  }
  changed_.notify_all();
  if (observer) observer(now);
}

// Starts only from Healthy. With `end_check` acting only on Checking, neither call can bring a
// file back from Damaged.
void DatabaseHealth::begin_check() {
  change([](State s) { return s == State::Healthy ? State::Checking : s; });
}

void DatabaseHealth::end_check(bool healthy) {
  change([healthy](State s) {
    if (s != State::Checking) return s;  // a damage found meanwhile stays
    return healthy ? State::Healthy : State::Damaged;
  });
}

void DatabaseHealth::mark_damaged() {
  change([](State) { return State::Damaged; });
}

// Waits for a running check to end, but no longer than `limit`; the answer may then still be
// Checking, which callers must expect.
DatabaseHealth::State DatabaseHealth::settled(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return state_ != State::Checking; });
  return state_;
}

// ---- Statement ------------------------------------------------------------------------------

Statement::Statement(Connection& connection, sqlite3_stmt* stmt, bool* in_use)
    : connection_(&connection), stmt_(stmt), in_use_(in_use) {}

// The source gives up its handle, so its destructor releases nothing and the statement goes back
// exactly once.
Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      in_use_(other.in_use_),
      bind_error_(other.bind_error_) {}

Statement::~Statement() {
  if (stmt_ != nullptr) connection_->release(stmt_, in_use_);
}

// Keeps the first bind failure for `step` to report, which lets callers bind a whole row without
// testing each call.
void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

void Statement::bind_null(int index) {
  note_bind(sqlite3_bind_null(stmt_, index));
}

void Statement::bind_int(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
}

// SQLite integers are signed 64-bit, so larger values are capped: 9223372036854775808 is stored as
// 9223372036854775807, where a bare cast would make it negative.
void Statement::bind_uint(int index, std::uint64_t value) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  bind_int(index, static_cast<std::int64_t>(value > kMax ? kMax : value));
}

void Statement::bind_double(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the call. A view with
// a null data pointer binds NULL, not empty text.
void Statement::bind_text(int index, std::string_view value) {
  note_bind(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_text(int index, const std::optional<std::string>& value) {
  // The explicit view selects the overload above; a plain std::string would convert equally well
  // to either parameter type.
  value ? bind_text(index, std::string_view(*value)) : bind_null(index);
}

void Statement::bind_int(int index, const std::optional<std::int64_t>& value) {
  value ? bind_int(index, *value) : bind_null(index);
}

void Statement::bind_uint(int index, const std::optional<std::uint64_t>& value) {
  value ? bind_uint(index, *value) : bind_null(index);
}

void Statement::bind_double(int index, const std::optional<double>& value) {
  value ? bind_double(index, *value) : bind_null(index);
}

// True means a row is ready for the column readers, false that the statement has finished. A
// failed bind is reported before anything runs, so no row is written with a parameter missing.
Result<bool> Statement::step() {
  if (bind_error_ != 0) return std::unexpected(connection_->error(bind_error_));
  if (auto admitted = connection_->admit(stmt_); !admitted) {
    return std::unexpected(admitted.error());
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(connection_->error(rc));
}

// Steps to the end and drops any rows, as a statement with a RETURNING clause may produce some.
Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int_at(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// A negative stored value reads as 0, so -5 does not turn into a huge unsigned number.
std::uint64_t Statement::uint_at(int column) const {
  const std::int64_t value = int_at(column);
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

double Statement::double_at(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::string Statement::text_at(int column) const {
  return std::string(text_view_at(column));
}

// The view points into SQLite's own memory and lasts only until the next step, the release of the
// statement or a conversion of the column; `text_at` copies it. NULL and empty text both come back
// empty; `opt_text_at` tells them apart.
std::string_view Statement::text_view_at(int column) const {
  // The text is fetched before its size, because this call may convert the value to UTF-8 and the
  // size must be that of the converted text.
  const auto* text = sqlite3_column_text(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::optional<std::string> Statement::opt_text_at(int column) const {
  // NULL is tested before the value is read: SQLite leaves the column type undefined once a read
  // has converted it.
  if (is_null(column)) return std::nullopt;
  return text_at(column);
}

std::optional<std::int64_t> Statement::opt_int_at(int column) const {
  if (is_null(column)) return std::nullopt;
  return int_at(column);
}

std::optional<std::uint64_t> Statement::opt_uint_at(int column) const {
  if (is_null(column)) return std::nullopt;
  return uint_at(column);
}

std::optional<double> Statement::opt_double_at(int column) const {
  if (is_null(column)) return std::nullopt;
  return double_at(column);
}

// ---- Connection -----------------------------------------------------------------------------

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path) {
  // NOMUTEX turns off SQLite's own locking of the connection, so no two threads may use it at the
  // same time.
  return open_with(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<std::unique_ptr<Connection>> Connection::open_read_only(const std::filesystem::path& path) {
  return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

Result<std::unique_ptr<Connection>> Connection::open_with(const std::filesystem::path& path,
                                                          int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message and must be closed, so
    // the text is copied first. Without a handle, the code's generic text serves.
    std::string description = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected(StorageError::sqlite(rc, std::move(description)));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db, path));
}

Connection::~Connection() {
  // sqlite3_close refuses to close while statements remain, so the cached ones are finalized
  // first.
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  // The last connection to close copies the write-ahead log into the file. A file that is
  // damaged, or not yet known to be sound, must stay as it is: the log stays beside it.
  const int keep_log = health_->state() == DatabaseHealth::State::Healthy ? 0 : 1;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep_log, nullptr);
  sqlite3_close(db_);
}

Result<void> Connection::admit(sqlite3_stmt* stmt) const {
  // Reading stays possible on a damaged file. SQLite also counts BEGIN DEFERRED, COMMIT and
  // ROLLBACK as read-only, so an open transaction can still be ended.
  if (sqlite3_stmt_readonly(stmt) != 0) return {};
  auto state = health_->state();
  // A check that outlasts `kCheckWait` no longer holds the write back; only Damaged refuses it.
  if (state == DatabaseHealth::State::Checking) state = health_->settled(kCheckWait);
  if (state == DatabaseHealth::State::Damaged) {
    return std::unexpected(StorageError::damaged(path_.string()));
  }
  return {};
}

// Compiles only the first statement in `sql`; `exec` takes several. The cache is keyed by the
// exact text, so changing values belong in bindings, or each one adds an entry.
Result<Statement> Connection::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Statement(*this, it->second.stmt, &it->second.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  if (it == cache_.end()) {
    auto& entry = cache_[std::string(sql)];
    entry = CachedStatement{stmt, true};
    // The statement keeps a pointer into the cache entry, so entries must not move or disappear
    // while it lives.
    return Statement(*this, stmt, &entry.in_use);
  }
  // The cached copy is busy (a statement used while another use of it is open): use a
  // private one for this time.
  return Statement(*this, stmt, nullptr);
}

void Connection::release(sqlite3_stmt* stmt, bool* in_use) {
  if (in_use == nullptr) {
    sqlite3_finalize(stmt);
    return;
  }
  sqlite3_reset(stmt);
  // A reset keeps the bindings; without this, a parameter left unbound next time would silently
  // reuse the old value.
  sqlite3_clear_bindings(stmt);
  *in_use = false;
}

Result<void> Connection::exec(std::string_view sql) {
  // One statement at a time, so that each is admitted on its own.
  const char* next = sql.data();
  const char* const end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* stmt = nullptr;
    // Moves `next` past the statement just compiled. The following one is compiled only after this
    // one has run, so a CREATE INDEX can name a table created just before it.
    int rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &stmt, &next);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    if (stmt == nullptr) continue;  // only blanks or a comment
    Result<void> outcome = admit(stmt);
    if (outcome) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) outcome = std::unexpected(error(rc));
    }
    sqlite3_finalize(stmt);
    // Stops at the first failure; earlier statements keep their effect unless a surrounding
    // transaction is rolled back.
    if (!outcome) return outcome;
  }
  return {};
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

std::int64_t Connection::total_changes() const {
  return sqlite3_total_changes64(db_);
}

Result<Connection::DataVersion> Connection::data_version() {
  auto stmt = prepare("PRAGMA data_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  return DataVersion{total_changes(), *row ? stmt->int_at(0) : -1};
}

Result<void> Connection::map_for_passes() {
  if (mapped_) return {};
  auto stmt = prepare("PRAGMA mmap_size = " + std::to_string(kMmapBytes));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto row = stmt->step(); !row) return std::unexpected(row.error());
  // Set only on success, so a failed call is tried again next time.
  mapped_ = true;
  return {};
}

// A count holds only while both counters are unchanged; an outdated entry is a miss and stays
// until replaced or cleared.
std::optional<std::uint64_t> Connection::cached_count(const std::string& key,
                                                      const DataVersion& version) const {
  auto it = counts_.find(key);
  if (it == counts_.end() || !(it->second.first == version)) return std::nullopt;
  return it->second.second;
}

void Connection::remember_count(std::string key, const DataVersion& version, std::uint64_t count) {
  constexpr std::size_t kMaxCounts = 32;
  // With 32 counts stored, the next call empties the map first and leaves one, even if its key was
  // already there.
  if (counts_.size() >= kMaxCounts) counts_.clear();
  counts_[std::move(key)] = {version, count};
}

StorageError Connection::error(int rc) const {
  // sqlite3_errmsg describes the latest failed call; for a failure that did not come from a
  // call on the connection (a bind range error, say) the generic text of the code is used.
  const int latest = sqlite3_extended_errcode(db_);
  // Compares primary codes, so the more detailed one wins: for `rc` 5 (SQLITE_BUSY) and `latest`
  // 261 (SQLITE_BUSY_RECOVERY), 261 is reported with its message.
  const bool same = (latest & 0xFF) == (rc & 0xFF);
  if (is_damage(rc)) {
    health_->mark_damaged();
    return StorageError::damaged(path_.string());
  }
  return StorageError::sqlite(same ? latest : rc, same ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
}

// ---- Transaction ----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection) {
  // DEFERRED takes no lock yet, so a busy database shows up at a later statement, not here.
  if (auto ok = connection.exec("BEGIN DEFERRED"); !ok) return std::unexpected(ok.error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ != nullptr) (void)connection_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  // Cleared first, so the destructor does not roll back again. Call this once, and not on a
  // moved-from transaction: the pointer is used without a test.
  Connection* connection = std::exchange(connection_, nullptr);
  // A COMMIT refused as busy leaves the transaction open, so it is rolled back to free the
  // connection; the caller gets the COMMIT's error.
  if (auto ok = connection->exec("COMMIT"); !ok) {
    (void)connection->exec("ROLLBACK");
    return ok;
  }
  return {};
}

}  // namespace lumeroa::storage
