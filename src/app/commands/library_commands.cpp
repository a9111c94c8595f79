#include "app/commands/library_commands.h"

#include <filesystem>
#include <system_error>

#include "app/reveal.h"
#include "app/settings_service.h"
#include "app/storage_maintenance.h"
#include "core/unicode.h"
#include "library/media_files.h"
#include "links/naming.h"
#include "platform/disk.h"
#include "storage/media_query.h"
#include "storage/media_store.h"

namespace lumeroa::app {

namespace fs = std::filesystem;

namespace {

using library::LibraryError;
using library::LibraryService;

constexpr std::size_t kTitleChars = 200;

Answer library_fail(const LibraryError& error) {
  return fail(to_command_error(error));
}

// Decodes the "query" argument; unknown members are ignored, wrong values refused.
storage::MediaQuery decode_query(const Args& args) {
  const Args query = args.nested("query");
  storage::MediaQuery decoded;
  decoded.search = query.optional_string("search").value_or("");
  if (auto kind = query.optional_string("kind")) {
    auto parsed = storage::parse_media_kind(*kind);
    if (!parsed) {
      query.refuse_value("kind", "unknown variant `" + *kind + "`, expected `video` or `audio`");
    }
    decoded.kind = *parsed;
  }
  if (auto sort = query.optional_string("sort")) {
    auto parsed = storage::parse_media_sort(*sort);
    if (!parsed) {
      query.refuse_value("sort", "unknown variant `" + *sort +
                                     "`, expected one of `added`, `title`, `size`, `duration`");
    }
    decoded.sort = *parsed;
  }
  decoded.limit = query.optional_u32("limit").value_or(0);
  decoded.offset = query.optional_u32("offset").value_or(0);
  return decoded;
}

// The row as stored, with its missing flag brought in line with the disk first. A change of
// the flag is announced once (after the lock is released), and the row read again.
std::expected<storage::Media, LibraryError> get_media_fresh(LibraryService& library,
                                                            std::int64_t id) {
  bool changed = false;
  {
    auto lock = library.storage().lock();
    auto row = storage::get_media(lock.connection(), id);
    if (!row) return std::unexpected(LibraryError(row.error()));
    std::error_code ec;
    const bool exists = fs::exists(row->path, ec);
    if (exists == !row->missing) return std::move(*row);
    auto marked = storage::set_media_missing(lock.connection(), id, !exists);
    if (!marked) return std::unexpected(LibraryError(marked.error()));
    changed = true;
  }
  if (changed) library.notify_changed();
  auto lock = library.storage().lock();
  auto row = storage::get_media(lock.connection(), id);
  if (!row) return std::unexpected(LibraryError(row.error()));
  return std::move(*row);
}

std::expected<storage::Media, LibraryError> rename_media(LibraryService& library, std::int64_t id,
                                                         std::string_view title) {
  std::size_t cut = 0;
  for (std::size_t n = 0; n < kTitleChars && cut < title.size(); ++n) {
    core::next_code_point(title, cut);
  }
  const std::string shortened(title.substr(0, cut));
  auto row = [&] {
    auto lock = library.storage().lock();
    return storage::get_media(lock.connection(), id);
  }();
  if (!row) return std::unexpected(LibraryError(row.error()));

  const fs::path current(row->path);
  std::string extension = current.extension().string();
  if (extension.size() < 2 || core::to_valid_utf8(extension) != extension) {
    return std::unexpected(LibraryError::InvalidName{});
  }
  extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto file_name = links::safe_file_name(shortened, extension);
  if (!file_name || !current.has_parent_path() || current.parent_path() == current) {
    return std::unexpected(LibraryError::InvalidName{});
  }
  if (*file_name == current.filename().string()) return std::move(*row);

  auto placed = links::place_unique(current, current.parent_path(), *file_name);
  if (!placed) return std::unexpected(LibraryError::Io{placed.error().message()});
  const std::string final_path = core::to_valid_utf8(placed->string());
  auto updated = [&]() -> storage::Result<storage::Media> {
    auto lock = library.storage().lock();
    auto moved = storage::update_media_location(lock.connection(), id, final_path,
                                                library::title_from_file_name(*placed));
    if (!moved) return std::unexpected(moved.error());
    return storage::get_media(lock.connection(), id);
  }();
  if (!updated) return std::unexpected(LibraryError(updated.error()));
  library.notify_changed();
  return std::move(*updated);
}

std::expected<void, LibraryError> delete_media(LibraryService& library, std::int64_t id) {
  auto row = [&] {
    auto lock = library.storage().lock();
    return storage::get_media(lock.connection(), id);
  }();
  if (!row) return std::unexpected(LibraryError(row.error()));
  std::error_code ec;
  if (!fs::remove(row->path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(LibraryError::io(ec));
  }
  if (row->thumbnail) fs::remove(*row->thumbnail, ec);
  auto deleted = [&] {
    auto lock = library.storage().lock();
    return storage::delete_media(lock.connection(), id);
  }();
  if (!deleted) return std::unexpected(LibraryError(deleted.error()));
  library.notify_changed();
  return {};
}

std::expected<std::uint64_t, LibraryError> clear_thumbnails(LibraryService& library) {
  const fs::path& folder = library.thumbnails_dir();
  const std::uint64_t held = direct_file_bytes(folder);
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(LibraryError::io(ec));
  }
  auto reset = [&] {
    auto lock = library.storage().lock();
    return storage::reset_media_thumbnails(lock.connection());
  }();
  if (!reset) return std::unexpected(LibraryError(reset.error()));
  library.notify_changed();
  library.wake_prober();
  return held;
}

core::Json stats_json(const storage::MediaStats& stats) {
  core::Json json = core::Json::object();
  json["count"] = stats.count;
  json["totalBytes"] = stats.total_bytes;
  json["videoCount"] = stats.video_count;
  json["videoBytes"] = stats.video_bytes;
  json["audioCount"] = stats.audio_count;
  json["audioBytes"] = stats.audio_bytes;
  return json;
}

}  // namespace

void register_library_commands(CommandTable& table, CommandContext context,
                               LibraryService& service) {
  // The handlers outlive this call: they hold the service's address, not the parameter.
  LibraryService* const shelf = &service;
  table.add("library_query", [context](const Args& args) -> Answer {
    const auto query = decode_query(args);
    auto page = [&] {
      auto lock = context.storage->lock();
      return storage::query_media(lock.connection(), query);
    }();
    if (!page) return fail(to_command_error(page.error()));
    return storage::to_json(*page);
  });
  table.add("library_get", [shelf](const Args& args) -> Answer {
    auto row = get_media_fresh(*shelf, args.integer("id"));
    if (!row) return library_fail(row.error());
    return storage::to_json(*row);
  });
  table.add("library_overview", [context](const Args&) -> Answer {
    const auto settings = current_settings(context);
    auto stats = [&] {
      auto lock = context.storage->lock();
      return storage::media_stats(lock.connection());
    }();
    if (!stats) return fail(to_command_error(stats.error()));
    core::Json answer = core::Json::object();
    answer["stats"] = stats_json(*stats);
    answer["disk"] = disk_json(platform::free_space(settings.download_dir));
    answer["downloadDir"] = settings.download_dir;
    return answer;
  });
  table.add("library_rename", [shelf](const Args& args) -> Answer {
    const std::int64_t id = args.integer("id");
    auto renamed = rename_media(*shelf, id, args.string("title"));
    if (!renamed) return library_fail(renamed.error());
    return storage::to_json(*renamed);
  });
  table.add("library_delete", [shelf](const Args& args) -> Answer {
    auto deleted = delete_media(*shelf, args.integer("id"));
    if (!deleted) return library_fail(deleted.error());
    return core::Json(nullptr);
  });
  table.add("library_reveal", [context](const Args& args) -> Answer {
    const std::int64_t id = args.integer("id");
    auto row = [&] {
      auto lock = context.storage->lock();
      return storage::get_media(lock.connection(), id);
    }();
    if (!row) return fail(to_command_error(row.error()));
    return reveal_step(context.platform, row->path);
  });
  table.add("library_open_external", [context, shelf](const Args& args) -> Answer {
    auto row = get_media_fresh(*shelf, args.integer("id"));
    if (!row) return library_fail(row.error());
    if (row->missing) return fail({"file_missing", "The file is no longer on disk."});
    if (auto opened = context.platform.open(row->path); !opened) {
      return fail({"open_failed", opened.error()});
    }
    return core::Json(nullptr);
  });
  table.add("library_rescan", [context, shelf](const Args&) -> Answer {
    auto report = shelf->scan(current_settings(context).download_dir);
    if (!report) return library_fail(report.error());
    return library::to_json(*report);
  });
  table.add("storage_clear_thumbnails", [shelf](const Args&) -> Answer {
    auto held = clear_thumbnails(*shelf);
    if (!held) return library_fail(held.error());
    return core::Json(*held);
  });
}

}  // namespace lumeroa::app
