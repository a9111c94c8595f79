#include "app/commands/settings_commands.h"

#include <algorithm>

#include "app/asset_scope.h"
#include "app/error_codes.h"
#include "app/settings_service.h"
#include "library/library_service.h"
#include "storage/storage.h"

namespace lumeroa::app {

namespace {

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
    const std::uint64_t value = policy::kConcurrencyRange.clamp(args.u64("value"));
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
  table.add("settings_set_check_ytdlp_updates", [context](const Args& args) -> Answer {
    return save_and_apply(context, storage::kCheckYtdlpUpdatesKey,
                          core::Json(args.boolean("enabled")));
  });
  table.add("settings_set_resume_interrupted", [context](const Args& args) -> Answer {
    return save_and_apply(context, storage::kResumeInterruptedKey,
                          core::Json(args.boolean("enabled")));
  });
  table.add("settings_set_ask_before_quit", [context](const Args& args) -> Answer {
    return save_and_apply(context, storage::kAskBeforeQuitKey, core::Json(args.boolean("enabled")));
  });
  table.add("settings_pick_download_dir", [context](const Args&) -> Answer {
    auto chosen = context.platform.pick_folder();
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return core::Json(nullptr);
    const std::filesystem::path& folder = **chosen;
    if (!platform::folder_is_writable(folder)) {
      return fail({error_codes::kFolderNotWritable, "Lumeroa Media cannot write to this folder."});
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

}  // namespace lumeroa::app
