// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/settings_store.h"

#include <vector>

#include "storage/storage.h"

namespace lumeroa::storage {

// Carries settings between the settings table, the `AppSettings` struct and the JSON shown to the
// screens. Each row holds one value as JSON text under the setting's key. `load_settings` fills
// `values` with an entry for every known setting, stored or default, and then derives the typed
// fields and the limits from it; `to_json` goes from the struct to the answer. `save_setting`
// stores the text as given, so a value has to be checked before it gets there.
Result<void> save_setting(Connection& db, std::string_view key, std::string_view json_text) {
  auto stmt = db.prepare(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, key);
  stmt->bind_text(2, json_text);
  return stmt->run();
}

// Tells two cases apart: an error means the query failed, an empty optional means the key has no
// row. The text is copied out before the statement goes away.
Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->text_at(0));
}

AppSettings load_settings(Storage& storage, const std::string& default_download_dir,
                          unsigned processors) {
  const auto specs = setting_specs();
  std::vector<std::optional<std::string>> stored(specs.size());
  {
    // The lock is held only while the rows are read; parsing works on the copies afterwards.
    auto lock = storage.lock();
    for (std::size_t i = 0; i < specs.size(); ++i) {
      auto text = read_setting(lock.connection(), specs[i].key);
      if (text) stored[i] = std::move(*text);
    }
  }
  // Every problem with a stored value counts as "not stored": settings never block start-up.
  AppSettings settings;
  settings.default_download_dir = default_download_dir;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    Result<core::Json> value = std::unexpected(StorageError::settings("not stored"));
    if (stored[i]) value = read_value(specs[i], *stored[i]);
    settings.values[std::string(specs[i].name)] =
        value ? std::move(*value) : default_value(specs[i], default_download_dir);
  }
  // `at` throws for an unknown name, but the loop above has filled in every setting of the table.
  // The `get` calls below rely on `read_value` and `default_value` giving the type that each spec
  // declares.
  const auto value = [&](std::string_view name) -> const core::Json& {
    return settings.values.at(std::string(name));
  };
  settings.download_dir = value(kDownloadDirSetting).get<std::string>();
  settings.concurrency = value(kConcurrencySetting).get<std::uint64_t>();
  settings.resource_mode = parse_resource_mode(value(kResourceModeSetting).get<std::string>())
                               .value_or(ResourceMode::Balanced);
  settings.check_ytdlp_updates = value(kCheckYtdlpUpdatesSetting).get<bool>();
  settings.resume_interrupted = value(kResumeInterruptedSetting).get<bool>();
  settings.ask_before_quit = value(kAskBeforeQuitSetting).get<bool>();
  settings.speed_limit = value(kSpeedLimitSetting).get<std::uint64_t>();
  // Has to follow the assignments above, as it works from the mode and concurrency just set.
  settings.limits = derive_limits(settings.resource_mode, settings.concurrency, processors);
  return settings;
}

core::Json to_json(const AppSettings& settings) {
  // A setting missing from `values` (settings that were not loaded) shows its default.
  const auto put = [&](core::Json& json, const SettingSpec& spec) {
    const std::string name(spec.name);
    const auto found = settings.values.find(name);
    json[name] = found != settings.values.end()
                     ? *found
                     : default_value(spec, settings.default_download_dir);
  };
  // The first three and the limits keep the places they have always had in the answer.
  core::Json json = core::Json::object();
  for (const std::string_view name :
       {kDownloadDirSetting, kConcurrencySetting, kResourceModeSetting}) {
    put(json, *find_setting(name));
  }
  json["limits"] = to_json(settings.limits);
  json["ranges"] = policy::ranges_json();
  for (const SettingSpec& spec : setting_specs()) {
    // Skips the three already written. A setting must not be called "limits", "ranges" or
    // "schema", since those members share this object.
    if (!json.contains(std::string(spec.name))) put(json, spec);
  }
  json["schema"] = schema_json(settings.default_download_dir);
  return json;
}

}  // namespace lumeroa::storage
