// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/media_store.h"

#include <algorithm>

#include <fmt/format.h>

#include <sqlite3.h>

#include "core/time.h"

namespace lumeroa::storage {

namespace {

// Reads and writes the rows of the `media` table and turns them into `Media` values and JSON. Full
// rows are selected with `detail::kMediaColumns` and decoded by `read_media`, so that list's order
// and the decoder's column numbers must change together. A row with `probed = 0` is handed out by
// `next_unprobed_media` until `mark_media_probed` or `store_probe_result` sets the flag;
// `reset_media_thumbnails` clears it again for rows that had a thumbnail. Failures come back as
// the error of the first step that failed.
std::optional<std::uint32_t> opt_u32(const Statement& row, int column) {
  auto value = row.opt_uint_at(column);
  if (!value) return std::nullopt;
  // Clamped before the cast, which would otherwise wrap: a stored 4294967296 reads as 4294967295,
  // not 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, UINT32_MAX));
}

// An absent value stays absent instead of becoming 0.
std::optional<std::uint64_t> widen(const std::optional<std::uint32_t>& value) {
  if (!value) return std::nullopt;
  return *value;
}

// Runs a write aimed at one id and turns "no row matched" into `NotFound`. SQLite counts matched
// rows even when the new values equal the old ones, so repeating an update still succeeds.
Result<void> run_checked(Connection& db, Statement& stmt, std::int64_t id) {
  if (auto ok = stmt.run(); !ok) return ok;
  // The count belongs to the latest INSERT, UPDATE or DELETE on the connection, so it must be read
  // before any other write runs.
  if (db.changes() == 0) return std::unexpected(StorageError::not_found(std::to_string(id)));
  return {};
}

}  // namespace

Result<Media> detail::read_media(const Statement& row) {
  Media media;
  media.id = row.int_at(0);
  media.path = row.text_at(1);
  media.title = row.text_at(2);
  // An unknown kind fails the whole row, and through `collect_rows` the whole list, rather than
  // being shown as some default kind.
  auto kind = parse_media_kind(row.text_at(3));
  if (!kind) return std::unexpected(StorageError::corrupted("media.kind"));
  media.kind = *kind;
  media.source_host = row.opt_text_at(4);
  media.source_url = row.opt_text_at(5);
  media.task_id = row.opt_text_at(6);
  media.size_bytes = row.uint_at(7);
  media.duration_secs = row.opt_double_at(8);
  media.width = opt_u32(row, 9);
  media.height = opt_u32(row, 10);
  media.video_codec = row.opt_text_at(11);
  media.audio_codec = row.opt_text_at(12);
  media.container = row.opt_text_at(13);
  media.thumbnail = row.opt_text_at(14);
  media.probed = row.int_at(15) != 0;
  media.missing = row.int_at(16) != 0;
  media.added_at = row.int_at(17);
  media.modified_at = row.int_at(18);
  media.artist = row.opt_text_at(19);
  media.tag_title = row.opt_text_at(20);
  return media;
}

// Adds a file, or refreshes the row that already has its path. A refreshed row keeps its id,
// title, kind, `added_at` and probe results, and counts as present again. Source and task fields
// are replaced only by values that are given: refreshing with no `source_url` leaves the stored
// link in place.
Result<Media> insert_or_refresh_media(Connection& db, const NewMedia& media) {
  {
    // `?8` is used twice, so a new row starts with equal added and modified times.
    auto stmt = db.prepare(
        "INSERT INTO media (path, title, kind, source_host, source_url, task_id, size_bytes, "
        "added_at, modified_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) ON CONFLICT(path) DO "
        "UPDATE SET size_bytes = excluded.size_bytes, missing = 0, source_host = "
        "coalesce(excluded.source_host, source_host), source_url = coalesce(excluded.source_url, "
        "source_url), task_id = coalesce(excluded.task_id, task_id), modified_at = "
        "excluded.modified_at");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_text(1, media.path);
    stmt->bind_text(2, media.title);
    stmt->bind_text(3, wire_name(media.kind));
    stmt->bind_text(4, media.source_host);
    stmt->bind_text(5, media.source_url);
    stmt->bind_text(6, media.task_id);
    stmt->bind_uint(7, media.size_bytes);
    stmt->bind_int(8, core::now_ms());
    if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  }
  // Read back by path, because `last_insert_rowid` does not name the row when the conflict branch
  // updated an existing one.
  static const std::string kSelect =
      fmt::format("SELECT {} FROM media WHERE path = ?1", detail::kMediaColumns);
  auto stmt = db.prepare(kSelect);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, media.path);
  return read_one(*stmt, detail::read_media, media.path);
}

// Finds missing items too; callers that need the file present must look at `missing`.
Result<Media> get_media(Connection& db, std::int64_t id) {
  static const std::string kSelect =
      fmt::format("SELECT {} FROM media WHERE id = ?1", detail::kMediaColumns);
  auto stmt = db.prepare(kSelect);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, id);
  return read_one(*stmt, detail::read_media, std::to_string(id));
}

namespace {

// The newest present item whose `column` holds `value`.
Result<std::optional<Media>> newest_present_media(Connection& db, std::string_view column,
                                                  const std::string& value) {
  // A column name cannot be a bound parameter, so it becomes part of the SQL text: pass only fixed
  // names, as the two callers below do. Newest means the highest id here, not the latest
  // `added_at`.
  const std::string select =
      fmt::format("SELECT {} FROM media WHERE {} = ?1 AND missing = 0 ORDER BY id DESC LIMIT 1",
                  detail::kMediaColumns, column);
  auto stmt = db.prepare(select);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, value);
  auto rows = collect_rows(*stmt, detail::read_media);
  if (!rows) return std::unexpected(rows.error());
  // No match is a normal outcome here, unlike in `get_media`, where it is `NotFound`.
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

}  // namespace

Result<std::optional<Media>> find_media_by_task(Connection& db, const std::string& task_id) {
  return newest_present_media(db, "task_id", task_id);
}

Result<std::optional<Media>> find_media_by_source(Connection& db, const std::string& url) {
  return newest_present_media(db, "source_url", url);
}

// Includes rows already marked missing, so that a file that has come back can be noticed.
Result<std::vector<MediaPresence>> list_media_presence(Connection& db) {
  auto stmt = db.prepare("SELECT id, path, missing FROM media");
  if (!stmt) return std::unexpected(stmt.error());
  return collect_rows(*stmt, [](const Statement& row) -> Result<MediaPresence> {
    return MediaPresence{row.int_at(0), row.text_at(1), row.int_at(2) != 0};
  });
}

Result<std::vector<MediaPresence>> list_media_presence_under(Connection& db,
                                                             std::string_view folder) {
  // Every path inside starts with "folder/"; in byte order they lie below "folder0", the
  // character after "/".
  std::string low(folder);
  // An empty folder becomes "/", and a trailing slash is not doubled.
  if (low.empty() || low.back() != '/') low += '/';
  std::string high = low;
  // For "/media/tv" the range runs from "/media/tv/" up to "/media/tv0": "/media/tv/a/b.mkv" is
  // inside at any depth, while "/media/tv-old/x" sorts below it and "/media/tv2/x" above. Unlike a
  // LIKE pattern, "%" and "_" in folder names need no escaping.
  high.back() = '0';
  auto stmt = db.prepare("SELECT id, path, missing FROM media WHERE path >= ?1 AND path < ?2");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, low);
  stmt->bind_text(2, high);
  return collect_rows(*stmt, [](const Statement& row) -> Result<MediaPresence> {
    return MediaPresence{row.int_at(0), row.text_at(1), row.int_at(2) != 0};
  });
}

Result<std::vector<std::string>> list_media_folders(Connection& db) {
  // In path order the files of one folder mostly come together, so most rows cost one
  // comparison with the previous folder.
  auto stmt = db.prepare("SELECT path FROM media ORDER BY path");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::string> folders;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // The view is valid only until the next step, so a folder that is kept must be copied, as
    // `emplace_back` does.
    const std::string_view path = stmt->text_view_at(0);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) continue;
    // The root keeps its slash: "/a.mp4" gives "/", while "/v/a.mp4" gives "/v".
    const std::string_view folder = path.substr(0, slash == 0 ? 1 : slash);
    if (folders.empty() || folders.back() != folder) folders.emplace_back(folder);
  }
  // Folders interleave when names sort between them ("a/x", "a-b/y", "a/z"): drop repeats.
  std::sort(folders.begin(), folders.end());
  // `unique` drops only neighbouring repeats, hence the sort before it.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

// Does the same walk on a read-only connection of its own, closed on return, so the shared
// connection is not used.
Result<std::vector<std::string>> list_media_folders(const std::filesystem::path& database) {
  auto connection = Connection::open_read_only(database);
  if (!connection) return std::unexpected(connection.error());
  Connection& db = **connection;
  // Waits up to five seconds for a lock held by another connection before failing as busy.
  sqlite3_busy_timeout(db.handle(), 5000);
  // The walk reads each page of the path index once, in key order: a few pages of cache
  // (the path from the root to the current leaf) are all it can use.
  if (auto ok = db.exec("PRAGMA cache_size = 16"); !ok) return std::unexpected(ok.error());
  return list_media_folders(db);
}

Result<void> set_media_missing(Connection& db, std::int64_t id, bool missing) {
  auto stmt = db.prepare("UPDATE media SET missing = ?2 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, id);
  stmt->bind_int(2, missing ? 1 : 0);
  return run_checked(db, *stmt, id);
}

// The upsert above relies on `path` being unique, so moving an item to a path that another row
// holds fails with an SQLite error. The `missing` flag is left as it was.
Result<void> update_media_location(Connection& db, std::int64_t id, const std::string& path,
                                   const std::string& title) {
  auto stmt = db.prepare("UPDATE media SET path = ?2, title = ?3, modified_at = ?4 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, id);
  stmt->bind_text(2, path);
  stmt->bind_text(3, title);
  stmt->bind_int(4, core::now_ms());
  return run_checked(db, *stmt, id);
}

// Removes only the row; the file on disk is not touched. Deleting the same id again gives
// `NotFound`.
Result<void> delete_media(Connection& db, std::int64_t id) {
  auto stmt = db.prepare("DELETE FROM media WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, id);
  return run_checked(db, *stmt, id);
}

Result<MediaStats> media_stats(Connection& db) {
  if (auto mapped = db.map_for_passes(); !mapped) return std::unexpected(mapped.error());
  // One pass yields all six numbers. A sum over no rows is NULL, hence the `coalesce`. Present
  // videos of 100 and 50 bytes and one audio of 10 give 3, 160, 2, 150, 1, 10.
  auto stmt = db.prepare(
      "SELECT count(*), coalesce(sum(size_bytes), 0), count(*) FILTER (WHERE kind = 'video'), "
      "coalesce(sum(size_bytes) FILTER (WHERE kind = 'video'), 0), count(*) FILTER (WHERE kind "
      "= 'audio'), coalesce(sum(size_bytes) FILTER (WHERE kind = 'audio'), 0) FROM media WHERE "
      "missing = 0");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return MediaStats{};
  // Filled by position: the SELECT order and the field order of `MediaStats` must agree.
  return MediaStats{stmt->uint_at(0), stmt->uint_at(1), stmt->uint_at(2),
                    stmt->uint_at(3), stmt->uint_at(4), stmt->uint_at(5)};
}

// Returns the same rows again until they are marked probed. SQLite takes a negative limit as no
// limit.
Result<std::vector<Media>> next_unprobed_media(Connection& db, std::int64_t limit) {
  static const std::string kSelect = fmt::format(
      "SELECT {} FROM media WHERE probed = 0 AND missing = 0 ORDER BY added_at DESC LIMIT ?1",
      detail::kMediaColumns);
  auto stmt = db.prepare(kSelect);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, limit);
  return collect_rows(*stmt, detail::read_media);
}

// Takes an item out of the unprobed list without changing its media details. An id that no longer
// exists is not an error, since the change count is not checked.
Result<void> mark_media_probed(Connection& db, std::int64_t id) {
  auto stmt = db.prepare("UPDATE media SET probed = 1 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, id);
  return stmt->run();
}

// Replaces the earlier probe details, so a value absent from `update` erases the stored one. The
// thumbnail is the exception: without a new one the old stays. As in `mark_media_probed`, an id
// that is gone passes silently.
Result<void> store_probe_result(Connection& db, std::int64_t id, const ProbeUpdate& update) {
  auto stmt = db.prepare(
      "UPDATE media SET duration_secs = ?2, width = ?3, height = ?4, video_codec = ?5, "
      "audio_codec = ?6, container = ?7, kind = ?8, thumbnail = coalesce(?9, thumbnail), artist "
      "= ?10, tag_title = ?11, probed = 1 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_int(1, id);
  stmt->bind_double(2, update.duration_secs);
  stmt->bind_uint(3, widen(update.width));
  stmt->bind_uint(4, widen(update.height));
  stmt->bind_text(5, update.video_codec);
  stmt->bind_text(6, update.audio_codec);
  stmt->bind_text(7, update.container);
  stmt->bind_text(8, wire_name(update.kind));
  stmt->bind_text(9, update.thumbnail);
  stmt->bind_text(10, update.artist);
  stmt->bind_text(11, update.tag_title);
  return stmt->run();
}

// Forgets every stored thumbnail and queues those items for another probe; rows without one keep
// their `probed` flag. Returns how many were reset, so a second call straight after gives 0.
Result<std::int64_t> reset_media_thumbnails(Connection& db) {
  auto stmt =
      db.prepare("UPDATE media SET thumbnail = NULL, probed = 0 WHERE thumbnail IS NOT NULL");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto ok = stmt->run(); !ok) return std::unexpected(ok.error());
  return db.changes();
}

core::Json to_json(const Media& media) {
  core::Json json = core::Json::object();
  json["id"] = media.id;
  json["path"] = media.path;
  json["title"] = media.title;
  json["kind"] = wire_name(media.kind);
  json["sourceHost"] = core::json_or_null(media.source_host);
  json["sourceUrl"] = core::json_or_null(media.source_url);
  json["taskId"] = core::json_or_null(media.task_id);
  json["sizeBytes"] = media.size_bytes;
  // JSON has no number for infinity, which a stored double can hold, so the duration goes through
  // its own helper.
  json["durationSecs"] = core::finite_or_null(media.duration_secs);
  json["width"] = core::json_or_null(media.width);
  json["height"] = core::json_or_null(media.height);
  json["videoCodec"] = core::json_or_null(media.video_codec);
  json["audioCodec"] = core::json_or_null(media.audio_codec);
  json["container"] = core::json_or_null(media.container);
  json["thumbnail"] = core::json_or_null(media.thumbnail);
  json["probed"] = media.probed;
  json["missing"] = media.missing;
  json["addedAt"] = media.added_at;
  json["modifiedAt"] = media.modified_at;
  json["artist"] = core::json_or_null(media.artist);
  json["tagTitle"] = core::json_or_null(media.tag_title);
  return json;
}

}  // namespace lumeroa::storage
