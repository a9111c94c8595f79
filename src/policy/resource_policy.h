// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"

// How much of the machine the application may use: the resource modes, the limits derived
// from a mode, the concurrency setting and the processor count, and the allowed range of
// each number a user sets. Below the download manager (which works within the limits), the
// settings store (which keeps the choices) and the commands (which check them), so that each
// rule is written here once.
namespace lumeroa::policy {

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

// The whole numbers a setting may take, both ends included.
struct Range {
  std::uint64_t min;
  std::uint64_t max;

  std::uint64_t clamp(std::uint64_t value) const {
    return value < min ? min : value > max ? max : value;
  }
};

// "Simultaneous downloads".
inline constexpr Range kConcurrencyRange{1, 8};
inline constexpr std::uint64_t kDefaultConcurrency = 3;

// `concurrency` is taken as stored and clamped to its range here.
ResourceLimits derive_limits(ResourceMode mode, std::uint64_t concurrency, unsigned processors);

core::Json to_json(const ResourceLimits& limits);
// The ranges of the settings, for the screens: {"concurrency": {"min": 1, "max": 8}}.
core::Json ranges_json();

}  // namespace lumeroa::policy
