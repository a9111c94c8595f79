// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings_service.h"

#include "downloads/manager.h"
#include "library/library_service.h"
#include "platform/system.h"
#include "storage/settings_schema.h"

namespace lumeroa::app {

// Carries the stored settings into the running services: they are loaded afresh, handed to the
// download manager and, where there is one, the library, and apply_settings then also sets waiting
// work going.
storage::AppSettings current_settings(const CommandContext& context) {
  return storage::load_settings(*context.storage, context.default_download_dir,
                                platform::cpu_count());
}

storage::AppSettings push_settings(const CommandContext& context) {
  auto settings = current_settings(context);
  context.manager->set_limits(settings.limits);
  // Stored in KiB/s; a number beyond the range an older version may have stored is held to it.
  context.manager->set_speed_limit(storage::kSpeedLimitRange.clamp(settings.speed_limit) * 1024);
  context.manager->set_write_tags(
      settings.values.value(std::string(storage::kWriteTagsSetting), true));
  // The value is held to its range as a 64-bit number before it is narrowed; narrowed first,
  // 4294967297 would wrap to 1.
  context.manager->set_connections(static_cast<std::uint32_t>(storage::kConnectionsRange.clamp(
      settings.values.value(std::string(storage::kConnectionsSetting),
                            static_cast<std::uint64_t>(storage::kDefaultConnections)))));
  if (context.library != nullptr) {
    context.library->set_probe_limits({.concurrency = settings.limits.max_conversions,
                                       .ffmpeg_threads = settings.limits.ffmpeg_threads,
                                       .thumbnail_px = settings.limits.thumbnail_px});
  }
  return settings;
}

storage::AppSettings apply_settings(const CommandContext& context) {
  // The limits must be in place before the scheduling pass, or waiting tasks would be started
  // under the old ones.
  auto settings = push_settings(context);
  context.manager->schedule();
  if (context.library != nullptr) context.library->wake_prober();
  return settings;
}

}  // namespace lumeroa::app
