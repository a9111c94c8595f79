// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.h"
#include "policy/resource_policy.h"
#include "storage/error.h"

namespace lumeroa::storage {

// "Write tags and cover art": downloads carry their title, source and a cover inside.
inline constexpr std::string_view kWriteTagsSetting = "writeTags";
inline constexpr std::string_view kConnectionsSetting = "connectionsPerDownload";

// What a setting holds, as settings_get shows it and settings_set takes it.
enum class SettingType { Boolean, Integer, Choice, Text };

// The windows whose pages show or follow a setting (a bit set).
inline constexpr unsigned kMainWindow = 1u << 0;
inline constexpr unsigned kBrowserWindow = 1u << 1;

// One setting, declared once: the screens read its name and its kind from settings_get's
// `schema`, settings_set checks a value against it, and loading reads the stored row with it.
struct SettingSpec {
  std::string_view name;  // lowerCamelCase: settings_get's member, settings_set's `key`
  std::string_view key;   // the row of the settings table
  SettingType type = SettingType::Boolean;
  bool default_flag = false;                  // Boolean
  std::uint64_t default_number = 0;           // Integer
  policy::Range range{0, 0};                  // Integer, both ends included
  std::span<const std::string_view> choices;  // Choice, in the order the screens offer them
  std::string_view default_choice;            // Choice
  unsigned windows = kMainWindow;
  // The download folder is only ever chosen through the folder dialog, which checks that the
  // folder can be written; settings_set refuses it.
  bool settable = true;
  // The running services read it (the download manager, the library's prober): a change is
  // pushed into them at once instead of waiting for the next start.
  bool applies = false;
};

// The names the native side reads a value by.
inline constexpr std::string_view kDownloadDirSetting = "downloadDir";
inline constexpr std::string_view kConcurrencySetting = "concurrency";
inline constexpr std::string_view kResourceModeSetting = "resourceMode";
inline constexpr std::string_view kCheckYtdlpUpdatesSetting = "checkYtdlpUpdates";
inline constexpr std::string_view kResumeInterruptedSetting = "resumeInterruptedDownloads";
inline constexpr std::string_view kAskBeforeQuitSetting = "askBeforeQuit";
inline constexpr std::string_view kSpeedLimitSetting = "speedLimit";

// The download speed cap in KiB/s; 0 is none.
inline constexpr policy::Range kSpeedLimitRange{0, 1048576};
// Connections one direct download may use at once (and fragments one extractor run fetches at
// once); 1 is a single stream.
inline constexpr policy::Range kConnectionsRange{1, 16};
inline constexpr std::uint32_t kDefaultConnections = 4;

// Every setting, in the order settings_get lists them.
std::span<const SettingSpec> setting_specs();

// The setting of that name; nothing for a name the table does not have.
const SettingSpec* find_setting(std::string_view name);

// The default as a plain JSON value. A text setting's default is only known at run time (the
// download folder follows the user's home): `default_text` is it.
core::Json default_value(const SettingSpec& spec, std::string_view default_text = {});

// Why settings_set cannot take `value` for the setting, as a sentence that names the setting
// and what it takes ("`theme` must be one of `dark`, `light`, `system`"); nothing when it can.
std::optional<std::string> check_value(const SettingSpec& spec, const core::Json& value);

// The value of a stored row (a JSON text), or the `Settings` error with the reason. Reading is
// more lenient than setting: any whole number that is not negative is read as stored, because
// an earlier version may have allowed more, and whoever uses the number clamps it to its range.
Result<core::Json> read_value(const SettingSpec& spec, std::string_view json_text);

// The table as the screens read it: name → {type, default, min/max or values, windows,
// settable}.
core::Json schema_json(std::string_view default_download_dir);

}  // namespace lumeroa::storage
