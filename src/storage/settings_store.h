#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "storage/connection.h"

namespace lumeroa::storage {

class Storage;

enum class ResourceMode { Eco, Balanced, Performance };
std::string_view wire_name(ResourceMode mode);
std::optional<ResourceMode> parse_resource_mode(std::string_view wire);

// The scheduling priority of the external programs the application starts.
enum class ChildPriority { Normal, BelowNormal };
std::string_view wire_name(ChildPriority priority);

// The working limits derived from the settings and the processor count.
struct ResourceLimits {
  std::chrono::milliseconds progress_interval{1000};
  std::uint32_t max_downloads = 1;
  std::uint32_t max_conversions = 1;
  std::uint32_t ffmpeg_threads = 1;
  std::uint32_t concurrent_fragments = 1;
  std::uint32_t thumbnail_px = 360;
  ChildPriority child_priority = ChildPriority::Normal;
  bool reduced_motion = false;

  bool operator==(const ResourceLimits&) const = default;
};

struct AppSettings {
  std::string download_dir;       // the effective download folder
  std::uint64_t concurrency = 3;  // as stored, not clamped
  ResourceMode resource_mode = ResourceMode::Balanced;
  ResourceLimits limits;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::string_view kDownloadDirKey = "download_dir";
inline constexpr std::string_view kConcurrencyKey = "concurrency";
inline constexpr std::string_view kResourceModeKey = "resource_mode";
inline constexpr std::uint64_t kDefaultConcurrency = 3;

ResourceLimits derive_limits(ResourceMode mode, std::uint64_t concurrency, unsigned processors);

// Writes one key (its value a JSON text). The caller holds the storage lock.
Result<void> save_setting(Connection& db, std::string_view key, std::string_view json_text);

// The stored text of one key, nothing when absent. The caller holds the storage lock.
Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key);

// Readers of the stored JSON texts; a failure is the `Settings` error with the reason.
Result<std::string> parse_download_dir(std::string_view json_text);
Result<std::uint64_t> parse_concurrency(std::string_view json_text);
Result<ResourceMode> parse_resource_mode_setting(std::string_view json_text);

// Reads the three keys (taking the lock only for that), falls back silently to the defaults
// for anything absent or unreadable, and derives the limits. Never fails.
AppSettings load_settings(Storage& storage, const std::string& default_download_dir,
                          unsigned processors);

core::Json to_json(const ResourceLimits& limits);
core::Json to_json(const AppSettings& settings);

}  // namespace lumeroa::storage
