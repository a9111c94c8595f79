// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "policy/resource_policy.h"
#include "storage/connection.h"
#include "storage/settings_schema.h"

namespace lumeroa::storage {

class Storage;

// The policy's names, as the settings store and its readers have always called them.
using policy::ChildPriority;
using policy::derive_limits;
using policy::parse_resource_mode;
using policy::ResourceLimits;
using policy::ResourceMode;
using policy::wire_name;

// Every setting of the table (settings_schema.h) in `values`; the ones the native side reads
// are also typed members, taken from `values` when the settings are loaded.
struct AppSettings {
  std::string download_dir;       // the effective download folder
  std::uint64_t concurrency = 3;  // as stored, not clamped
  ResourceMode resource_mode = ResourceMode::Balanced;
  ResourceLimits limits;
  bool check_ytdlp_updates = true;           // the daily look for a newer yt-dlp
  bool resume_interrupted = true;            // downloads cut by a quit or crash run again at start
  bool ask_before_quit = true;               // closing the window with downloads running asks first
  std::uint64_t speed_limit = 0;             // KiB/s, as stored; 0 is no limit
  std::string default_download_dir;          // used while the user has chosen none
  core::Json values = core::Json::object();  // setting name → its plain value

  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::string_view kDownloadDirKey = "download_dir";
inline constexpr std::string_view kConcurrencyKey = "concurrency";
inline constexpr std::string_view kResourceModeKey = "resource_mode";
inline constexpr std::string_view kCheckYtdlpUpdatesKey = "check_ytdlp_updates";
inline constexpr std::string_view kResumeInterruptedKey = "resume_interrupted_downloads";
inline constexpr std::string_view kAskBeforeQuitKey = "ask_before_quit";
inline constexpr std::string_view kSpeedLimitKey = "speed_limit";
inline constexpr std::uint64_t kDefaultConcurrency = policy::kDefaultConcurrency;

// Writes one key (its value a JSON text). The caller holds the storage lock.
Result<void> save_setting(Connection& db, std::string_view key, std::string_view json_text);

// The stored text of one key, nothing when absent. The caller holds the storage lock.
Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key);

// Reads every setting of the table (taking the lock only for that), falls back silently to
// the default for anything absent or unreadable, and derives the limits. Never fails.
AppSettings load_settings(Storage& storage, const std::string& default_download_dir,
                          unsigned processors);

// The settings as the screens read them: every setting by its name, the limits derived from
// them, the ranges of the numbers a user sets and the table itself (`schema`).
core::Json to_json(const AppSettings& settings);

}  // namespace lumeroa::storage
