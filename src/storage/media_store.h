// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "storage/connection.h"
#include "storage/enums.h"

// Statements on the `media` table; the caller holds the storage lock.
namespace lumeroa::storage {

struct Media {
  std::int64_t id = 0;
  std::string path;
  std::string title;
  MediaKind kind = MediaKind::Video;
  std::optional<std::string> source_host;
  std::optional<std::string> source_url;
  std::optional<std::string> task_id;
  std::uint64_t size_bytes = 0;
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> container;
  std::optional<std::string> thumbnail;
  bool probed = false;
  bool missing = false;
  std::int64_t added_at = 0;
  std::int64_t modified_at = 0;
  // The title and artist the file's own tags give, when probing found them.
  std::optional<std::string> artist;
  std::optional<std::string> tag_title;

  bool operator==(const Media&) const = default;
};

struct NewMedia {
  std::string path;
  std::string title;
  MediaKind kind = MediaKind::Video;
  std::optional<std::string> source_host;
  std::optional<std::string> source_url;
  std::optional<std::string> task_id;
  std::uint64_t size_bytes = 0;
};

struct MediaPresence {
  std::int64_t id = 0;
  std::string path;
  bool missing = false;
};

// Totals over the rows that are not missing.
struct MediaStats {
  std::uint64_t count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t video_count = 0;
  std::uint64_t video_bytes = 0;
  std::uint64_t audio_count = 0;
  std::uint64_t audio_bytes = 0;

  bool operator==(const MediaStats&) const = default;
};

struct ProbeUpdate {
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> container;
  MediaKind kind = MediaKind::Video;
  std::optional<std::string> thumbnail;  // nothing keeps the stored thumbnail
  // From the file's tags. Unlike the thumbnail they are always replaced: nothing stores none.
  std::optional<std::string> artist;
  std::optional<std::string> tag_title;
};

// Registers a file, or refreshes the row already registered for its path (size, missing
// flag, modification time, and the source values that are given) and returns the row.
Result<Media> insert_or_refresh_media(Connection& db, const NewMedia& media);
Result<Media> get_media(Connection& db, std::int64_t id);
// The newest present item that the download `task_id` became; nothing when there is none.
Result<std::optional<Media>> find_media_by_task(Connection& db, const std::string& task_id);
// The newest present item downloaded from the link `url` (as the link check writes it).
Result<std::optional<Media>> find_media_by_source(Connection& db, const std::string& url);
Result<std::vector<MediaPresence>> list_media_presence(Connection& db);
// The rows whose path lies inside `folder` (the text before "/"), read through the path
// index: a scan of one folder need not read the whole library.
Result<std::vector<MediaPresence>> list_media_presence_under(Connection& db,
                                                             std::string_view folder);
// The distinct folders that hold stored media (each path up to its last "/"), in path order.
// Reads only the path index, not the rows.
Result<std::vector<std::string>> list_media_folders(Connection& db);
// The same on a read-only connection of its own to the file, closed when done: no storage
// lock is held meanwhile, and the index's pages, which lie all over the file, pass through a
// page cache of a few pages and leave nothing allocated or mapped behind. A file found damaged
// fails with `Damaged` (which the caller reports to the application's connection).
Result<std::vector<std::string>> list_media_folders(const std::filesystem::path& database);
Result<void> set_media_missing(Connection& db, std::int64_t id, bool missing);
Result<void> update_media_location(Connection& db, std::int64_t id, const std::string& path,
                                   const std::string& title);
Result<void> delete_media(Connection& db, std::int64_t id);
Result<MediaStats> media_stats(Connection& db);
// The newest `limit` rows that are neither probed nor missing.
Result<std::vector<Media>> next_unprobed_media(Connection& db, std::int64_t limit);
Result<void> mark_media_probed(Connection& db, std::int64_t id);
Result<void> store_probe_result(Connection& db, std::int64_t id, const ProbeUpdate& update);
// Clears every thumbnail and marks those rows for probing again; returns how many.
Result<std::int64_t> reset_media_thumbnails(Connection& db);

core::Json to_json(const Media& media);

namespace detail {
// Shared with the library query: the fixed column list and the row reader.
inline constexpr std::string_view kMediaColumns =
    "id, path, title, kind, source_host, source_url, task_id, size_bytes, duration_secs, "
    "width, height, video_codec, audio_codec, container, thumbnail, probed, missing, "
    "added_at, modified_at, artist, tag_title";
Result<Media> read_media(const Statement& row);
}  // namespace detail

}  // namespace lumeroa::storage
