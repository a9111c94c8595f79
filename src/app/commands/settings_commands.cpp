#include "app/commands/settings_commands.h"

#include <algorithm>

#include "app/reveal.h"
#include "app/settings_service.h"
#include "downloads/events.h"
#include "storage/history_store.h"

namespace lumeroa::app {

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 200;
// Only the newest entries can be shown in the file manager.
constexpr std::uint32_t kRevealableHistory = 500;

// Saves one key; on success the new limits take effect and the settings are the answer.
Answer save_and_apply(const CommandContext& context, std::string_view key,
                      const core::Json& value) {
  auto saved = [&] {
    auto lock = context.storage->lock();
    return storage::save_setting(lock.connection(), key, core::json_text(value));
  }();
  if (!saved) return fail(to_command_error(saved.error()));
  return storage::to_json(apply_settings(context));
}

}  // namespace

void register_settings_commands(CommandTable& table, CommandContext context) {
  table.add("settings_get", [context](const Args&) -> Answer {
    return storage::to_json(current_settings(context));
  });
  table.add("settings_set_concurrency", [context](const Args& args) -> Answer {
    const std::uint64_t value = std::clamp<std::uint64_t>(args.u64("value"), 1, 8);
    return save_and_apply(context, storage::kConcurrencyKey, core::Json(value));
  });
  table.add("settings_set_resource_mode", [context](const Args& args) -> Answer {
    const std::string mode = args.string("mode");
    if (!storage::parse_resource_mode(mode)) {
      args.refuse_value("mode", "unknown variant `" + mode +
                                    "`, expected one of `eco`, `balanced`, `performance`");
    }
    return save_and_apply(context, storage::kResourceModeKey, core::Json(mode));
  });
  table.add("settings_pick_download_dir", [context](const Args&) -> Answer {
    auto chosen = context.platform.pick_folder();
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return core::Json(nullptr);
    const std::filesystem::path& folder = **chosen;
    if (!folder_is_writable(folder)) {
      return fail({"folder_not_writable", "Lumeroa Media cannot write to this folder."});
    }
    auto saved = [&] {
      auto lock = context.storage->lock();
      return storage::save_setting(lock.connection(), storage::kDownloadDirKey,
                                   core::json_text(core::Json(folder.string())));
    }();
    if (!saved) return fail(to_command_error(saved.error()));
    if (context.asset_scope != nullptr) context.asset_scope->allow(folder);
    if (context.library != nullptr) context.library->start_background_scan(folder);
    return storage::to_json(current_settings(context));
  });
}

void register_history_commands(CommandTable& table, CommandContext context) {
  table.add("history_list", [context](const Args& args) -> Answer {
    const std::uint32_t limit = args.optional_u32("limit").value_or(kDefaultHistoryLimit);
    auto entries = [&] {
      auto lock = context.storage->lock();
      return storage::list_history(lock.connection(), limit);
    }();
    if (!entries) return fail(to_command_error(entries.error()));
    core::Json answer = core::Json::array();
    for (const auto& entry : *entries) answer.push_back(downloads::to_json(entry));
    return answer;
  });
  table.add("history_clear", [context](const Args&) -> Answer {
    auto removed = [&] {
      auto lock = context.storage->lock();
      return storage::clear_history(lock.connection());
    }();
    if (!removed) return fail(to_command_error(removed.error()));
    return core::Json(*removed);
  });
  table.add("history_reveal", [context](const Args& args) -> Answer {
    const std::int64_t id = args.integer("id");
    auto entries = [&] {
      auto lock = context.storage->lock();
      return storage::list_history(lock.connection(), kRevealableHistory);
    }();
    if (!entries) return fail(to_command_error(entries.error()));
    std::optional<std::string> path;
    for (const auto& entry : *entries) {
      if (entry.id == id) path = entry.final_path;
    }
    return reveal_step(context.platform, path);
  });
}

}  // namespace lumeroa::app
