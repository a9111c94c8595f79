// SPDX-License-Identifier: GPL-3.0-or-later
#include "policy/resource_policy.h"

#include <algorithm>
#include <array>

#include "core/wire_names.h"

namespace lumeroa::policy {

namespace {

// Turns a resource mode, the concurrency setting and the processor count into working limits, and
// writes limits, ranges and names for the wire. The mode table serves both writing and parsing, so
// the two directions cannot drift apart. derive_limits depends on its arguments and constants
// alone.
constexpr std::array<core::WireName<ResourceMode>, 3> kModeNames{{
    {ResourceMode::Eco, "eco"},
    {ResourceMode::Balanced, "balanced"},
    {ResourceMode::Performance, "performance"},
}};

constexpr std::array<core::WireName<ChildPriority>, 2> kPriorityNames{{
    {ChildPriority::Normal, "normal"},
    {ChildPriority::BelowNormal, "below_normal"},
}};

}  // namespace

std::string_view wire_name(ResourceMode mode) {
  return core::wire_of(kModeNames, mode);
}

std::optional<ResourceMode> parse_resource_mode(std::string_view wire) {
  return core::parse_wire(kModeNames, wire);
}

std::string_view wire_name(ChildPriority priority) {
  return core::wire_of(kPriorityNames, priority);
}

// With concurrency 5 and 8 processors, Balanced gives 3 downloads and 4 ffmpeg threads;
// Performance gives 5 downloads, 2 conversions and 8 threads.
ResourceLimits derive_limits(ResourceMode mode, std::uint64_t concurrency, unsigned processors) {
  // Clamped before narrowing, so a huge stored value becomes 8 instead of wrapping.
  const auto c = static_cast<std::uint32_t>(kConcurrencyRange.clamp(concurrency));
  const std::uint32_t p = processors == 0 ? 1 : processors;
  using std::chrono::milliseconds;
  switch (mode) {
    case ResourceMode::Eco:
      // The values are positional and must follow the field order of ResourceLimits.
      return {milliseconds(2000), 1, 1, 1, 1, 240, ChildPriority::BelowNormal, true};
    case ResourceMode::Balanced:
      return {milliseconds(1000),
              std::min<std::uint32_t>(c, 3),
              1,
              std::max<std::uint32_t>(p / 2, 1),
              2,
              360,
              ChildPriority::Normal,
              false};
    case ResourceMode::Performance:
      return {milliseconds(1000),    c,    std::min<std::uint32_t>(p, 2), p, 4, 480,
              ChildPriority::Normal, false};
  }
  // Reached only by a value outside the enumerators, which gets the field defaults.
  return {};
}

core::Json to_json(const ResourceLimits& limits) {
  core::Json json = core::Json::object();
  json["maxDownloads"] = limits.max_downloads;
  json["maxConversions"] = limits.max_conversions;
  json["ffmpegThreads"] = limits.ffmpeg_threads;
  json["concurrentFragments"] = limits.concurrent_fragments;
  json["progressInterval"] = limits.progress_interval.count();
  json["thumbnailPx"] = limits.thumbnail_px;
  json["childPriority"] = wire_name(limits.child_priority);
  json["reducedMotion"] = limits.reduced_motion;
  return json;
}

core::Json ranges_json() {
  core::Json json = core::Json::object();
  json["concurrency"] = {{"min", kConcurrencyRange.min}, {"max", kConcurrencyRange.max}};
  return json;
}

}  // namespace lumeroa::policy
