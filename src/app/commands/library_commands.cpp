// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/library_commands.h"

#include "app/error_codes.h"
#include "app/reveal.h"
#include "app/settings_service.h"
#include "app/storage_maintenance.h"
#include "platform/disk.h"
#include "storage/media_query.h"
#include "storage/media_store.h"

namespace lumeroa::app {

namespace {

using library::LibraryError;
using library::LibraryService;

// Turns requests about the media library into JSON answers. Some handlers read rows straight from
// the store, holding the storage lock for that one call, while others go through the library
// service, which they keep by address. Arguments are decoded first, so a wrong value is refused
// before the store or the service is touched. A failure from either side is turned into a command
// error, and rows become JSON only after the lock has been released.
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
    // An absent kind leaves the default of MediaQuery in place; a present one has to parse. The
    // value is dereferenced right after this block with no further check, so refuse_value must not
    // return.
    if (!parsed) {
      query.refuse_value("kind", "unknown variant `" + *kind + "`, expected `video` or `audio`");
    }
    decoded.kind = *parsed;
  }
  if (auto sort = query.optional_string("sort")) {
    auto parsed = storage::parse_media_sort(*sort);
    if (!parsed) {
      query.refuse_value("sort", "unknown variant `" + *sort +
                                     "`, expected one of `added`, `title`, `size`, `duration`, "
                                     "`artist`");
    }
    decoded.sort = *parsed;
  }
  // An absent limit or offset is passed on as 0, the same as an explicit 0, so query_media cannot
  // tell the two apart.
  decoded.limit = query.optional_u32("limit").value_or(0);
  decoded.offset = query.optional_u32("offset").value_or(0);
  return decoded;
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

core::Json track_json(const library::SubtitleTrack& track) {
  core::Json json = core::Json::object();
  json["language"] = track.language;
  json["label"] = track.label;
  // In lower case whatever the file name says: what the page compares it with.
  std::string ext = track.ext;
  // Only the ASCII letters A to Z are changed, whatever the locale: "SRT" becomes "srt", and "Vtt"
  // becomes "vtt". For 'S' the sum is 18 + 'a', which is 's'. Digits and other bytes stay as they
  // are.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  json["ext"] = std::move(ext);
  json["path"] = track.path;
  return json;
}

}  // namespace

// Handlers copy the context, so it may be a temporary of the caller, but the service is kept by
// address and has to outlive the table's use of them.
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
    auto row = shelf->get_media_fresh(args.integer("id"));
    if (!row) return library_fail(row.error());
    return storage::to_json(*row);
  });
  table.add("library_by_task", [context](const Args& args) -> Answer {
    const std::string task_id = args.string("taskId");
    auto found = [&] {
      auto lock = context.storage->lock();
      return storage::find_media_by_task(lock.connection(), task_id);
    }();
    if (!found) return fail(to_command_error(found.error()));
    // No item for this task is not an error: the answer is null, and a failed lookup has already
    // returned above. The first dereference opens the result, the second the optional row.
    return *found ? storage::to_json(**found) : core::Json(nullptr);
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
    // The free space is that of the disk holding the current download folder, while the stats come
    // from the database, so the two need not speak of the same disk.
    answer["disk"] = disk_json(platform::free_space(settings.download_dir));
    answer["downloadDir"] = settings.download_dir;
    return answer;
  });
  table.add("library_rename", [shelf](const Args& args) -> Answer {
    const std::int64_t id = args.integer("id");
    auto renamed = shelf->rename_media(id, args.string("title"));
    if (!renamed) return library_fail(renamed.error());
    return storage::to_json(*renamed);
  });
  table.add("library_delete", [shelf](const Args& args) -> Answer {
    auto deleted = shelf->delete_media(args.integer("id"));
    if (!deleted) return library_fail(deleted.error());
    return core::Json(nullptr);
  });
  table.add("library_tracks", [shelf](const Args& args) -> Answer {
    auto tracks = shelf->subtitle_tracks(args.integer("id"));
    if (!tracks) return library_fail(tracks.error());
    core::Json answer = core::Json::array();
    for (const auto& track : *tracks) answer.push_back(track_json(track));
    return answer;
  });
  // Works from the stored row alone, without the fresh read that library_open_external asks for;
  // the path goes to reveal_step as it was saved.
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
    auto row = shelf->get_media_fresh(args.integer("id"));
    if (!row) return library_fail(row.error());
    // Checked before the desktop is asked to open the path, so that a vanished file gets its own
    // error code and not the general one for a failed open.
    if (row->missing) return fail({error_codes::kFileMissing, "The file is no longer on disk."});
    if (auto opened = context.platform.open(row->path); !opened) {
      return fail({error_codes::kOpenFailed, opened.error()});
    }
    return core::Json(nullptr);
  });
  // Scans the download folder as set at the time of the call, and within the command itself: the
  // answer is the finished report.
  table.add("library_rescan", [context, shelf](const Args&) -> Answer {
    auto report = shelf->scan(current_settings(context).download_dir);
    if (!report) return library_fail(report.error());
    return library::to_json(*report);
  });
}

}  // namespace lumeroa::app
