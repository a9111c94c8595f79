// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/storage_commands.h"

#include <chrono>

#include "app/settings_service.h"
#include "app/storage_maintenance.h"
#include "extractor/preview_image.h"
#include "library/library_service.h"
#include "platform/disk.h"
#include "storage/media_store.h"
#include "storage/repair.h"

namespace lumeroa::app {

// Reports how much room the downloads, pictures and leftover part files take, clears the last two
// on request, and tells the state of the database or repairs it. The folder to look in is read
// from the settings on each call, so a change of folder counts at once. Handlers that only need
// one read take the storage lock themselves, while the clean-up and the repair are given the whole
// storage. The status builder here sits outside the unnamed namespace and touches no lock, working
// from the state and path it is handed.
core::Json database_status(storage::DatabaseHealth::State state,
                           const std::filesystem::path& database) {
  using State = storage::DatabaseHealth::State;
  core::Json status = core::Json::object();
  status["state"] = state == State::Healthy    ? "healthy"
                    : state == State::Checking ? "checking"
                                               : "damaged";
  status["path"] = database.string();
  status["message"] = state == State::Damaged
                          ? core::Json(storage::StorageError::damaged(database.string()).message())
                          : core::Json(nullptr);
  return status;
}

namespace {

// The pictures of analysed pages count among the thumbnails: both are caches the user clears
// together.
std::uint64_t preview_bytes(const CommandContext& context) {
  // The preview cache is optional in the context; without one it counts as 0 bytes.
  return context.previews ? context.previews->bytes() : 0;
}

}  // namespace

void register_storage_commands(CommandTable& table, CommandContext context,
                               std::function<void()> after_repair) {
  table.add("storage_usage", [context](const Args&) -> Answer {
    const auto settings = current_settings(context);
    const auto orphans = find_orphan_temp(*context.storage, settings.download_dir);
    const auto disk = platform::free_space(settings.download_dir);
    auto stats = [&] {
      auto lock = context.storage->lock();
      return storage::media_stats(lock.connection());
    }();
    if (!stats) return fail(to_command_error(stats.error()));

    // Size and number are reported apart: two leftovers of 300 and 700 bytes give 1000 bytes and a
    // count of 2.
    std::uint64_t orphan_bytes = 0;
    for (const auto& orphan : orphans) orphan_bytes += orphan.size;
    core::Json answer = core::Json::object();
    answer["downloadDir"] = settings.download_dir;
    answer["disk"] = disk_json(disk);
    answer["libraryBytes"] = stats->total_bytes;
    answer["thumbnailBytes"] = context.library->thumbnail_bytes() + preview_bytes(context);
    answer["orphanTempBytes"] = orphan_bytes;
    answer["orphanTempCount"] = orphans.size();
    return answer;
  });
  table.add("storage_clean_temp", [context](const Args&) -> Answer {
    const auto settings = current_settings(context);
    // Unsure which part files belong to open downloads, it deletes nothing.
    const auto freed = clean_orphan_temp(*context.storage, settings.download_dir);
    if (!freed) return fail(to_command_error(freed.error()));
    return core::Json(*freed);
  });
  table.add("storage_clear_thumbnails", [context](const Args&) -> Answer {
    auto held = context.library->clear_thumbnails();
    // This return comes before the previews are cleared, so a failure here leaves that cache as it
    // was.
    if (!held) return fail(to_command_error(held.error()));
    const std::uint64_t previews = context.previews ? context.previews->clear() : 0;
    return core::Json(*held + previews);
  });
  // A page opened after the check learns of a damaged file here; later changes come as the
  // `storage://database` event.
  table.add("storage_database_status", [context](const Args&) -> Answer {
    // The lock is held until the answer is built, so the state and the path are read under the
    // same hold.
    auto lock = context.storage->lock();
    return database_status(lock->health()->state(), lock->path());
  });
  // Allowed on a sound database too: it then only makes a fresh copy of every row.
  table.add("storage_repair_database", [context, after_repair](const Args&) -> Answer {
    auto report = storage::repair_database(*context.storage, std::chrono::system_clock::now());
    if (!report) return fail(to_command_error(report.error()));
    // Runs only after a successful repair and before the answer is given. An empty function is
    // allowed and skipped, since calling one would throw.
    if (after_repair) after_repair();
    core::Json answer = core::Json::object();
    answer["recoveredTasks"] = report->tasks;
    answer["recoveredHistory"] = report->history;
    answer["recoveredMedia"] = report->media;
    answer["recoveredSettings"] = report->settings;
    answer["backup"] = report->backup.string();
    return answer;
  });
}

}  // namespace lumeroa::app
