// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/settings_commands.h"

#include <algorithm>

#include "app/asset_scope.h"
#include "app/autostart.h"
#include "app/error_codes.h"
#include "app/event_bus.h"
#include "app/settings_service.h"
#include "library/library_service.h"
#include "storage/settings_schema.h"
#include "storage/storage.h"

namespace lumeroa::app {

namespace {

constexpr std::string_view kLaunchAtStartupSetting = "launchAtStartup";

storage::Result<void> save_value(const CommandContext& context, const storage::SettingSpec& spec,
                                 const core::Json& value) {
  auto lock = context.storage->lock();
  return storage::save_setting(lock.connection(), spec.key, core::json_text(value));
}

// Every window shows the settings it cares about: each one is told of every change, whichever
// window made it, and the answer of the command is the same whole.
core::Json announce(const CommandContext& context, const storage::AppSettings& settings) {
  core::Json json = storage::to_json(settings);
  if (context.bus != nullptr) context.bus->emit(kSettingsChangedEvent, json);
  return json;
}

// The one path of every change by name: checked against the table, saved, pushed into the
// services that read it, announced. A refusal names the setting and what it takes.
Answer set_setting(const CommandContext& context, std::string_view name, const core::Json& value) {
  const storage::SettingSpec* spec = storage::find_setting(name);
  if (spec == nullptr) {
    return fail({error_codes::kInvalidSetting, "unknown setting `" + std::string(name) + "`"});
  }
  if (auto problem = storage::check_value(*spec, value)) {
    return fail({error_codes::kInvalidSetting, std::move(*problem)});
  }
  // The desktop's autostart entry follows the switch; the switch changes only once it has.
  if (name == kLaunchAtStartupSetting) {
    if (auto entry = set_autostart(context.autostart_entry, value.get<bool>(), context.data_dir);
        !entry) {
      return fail({error_codes::kAutostartFailed,
                   "Lumeroa Media could not change its start with the desktop: " + entry.error()});
    }
  }
  if (auto saved = save_value(context, *spec, value); !saved) {
    return fail(to_command_error(saved.error()));
  }
  return announce(context, spec->applies ? apply_settings(context) : current_settings(context));
}

}  // namespace

void register_settings_commands(CommandTable& table, CommandContext context) {
  table.add("settings_get", [context](const Args&) -> Answer {
    return storage::to_json(current_settings(context));
  });
  table.add("settings_set", [context](const Args& args) -> Answer {
    return set_setting(context, args.string("key"), args.any("value"));
  });
  // The older commands of one setting each, kept for the callers that use them.
  table.add("settings_set_concurrency", [context](const Args& args) -> Answer {
    const std::uint64_t value = policy::kConcurrencyRange.clamp(args.u64("value"));
    return set_setting(context, storage::kConcurrencySetting, core::Json(value));
  });
  table.add("settings_set_resource_mode", [context](const Args& args) -> Answer {
    const std::string mode = args.string("mode");
    if (!storage::parse_resource_mode(mode)) {
      args.refuse_value("mode", "unknown variant `" + mode +
                                    "`, expected one of `eco`, `balanced`, `performance`");
    }
    return set_setting(context, storage::kResourceModeSetting, core::Json(mode));
  });
  table.add("settings_set_check_ytdlp_updates", [context](const Args& args) -> Answer {
    return set_setting(context, storage::kCheckYtdlpUpdatesSetting,
                       core::Json(args.boolean("enabled")));
  });
  table.add("settings_set_resume_interrupted", [context](const Args& args) -> Answer {
    return set_setting(context, storage::kResumeInterruptedSetting,
                       core::Json(args.boolean("enabled")));
  });
  table.add("settings_set_ask_before_quit", [context](const Args& args) -> Answer {
    return set_setting(context, storage::kAskBeforeQuitSetting,
                       core::Json(args.boolean("enabled")));
  });
  table.add("settings_pick_download_dir", [context](const Args&) -> Answer {
    auto chosen = context.platform.pick_folder();
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return core::Json(nullptr);
    const std::filesystem::path& folder = **chosen;
    if (!platform::folder_is_writable(folder)) {
      return fail({error_codes::kFolderNotWritable, "Lumeroa Media cannot write to this folder."});
    }
    auto saved = save_value(context, *storage::find_setting(storage::kDownloadDirSetting),
                            core::Json(folder.string()));
    if (!saved) return fail(to_command_error(saved.error()));
    if (context.asset_scope != nullptr) context.asset_scope->allow(folder);
    if (context.library != nullptr) context.library->start_background_scan(folder);
    return announce(context, current_settings(context));
  });
}

}  // namespace lumeroa::app
