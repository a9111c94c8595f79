// SPDX-License-Identifier: GPL-3.0-or-later
#include "policy/resource_policy.h"

#include <gtest/gtest.h>

namespace lumeroa::policy {
namespace {

// Fixes the numbers that a resource mode turns into, and the names and JSON under which modes,
// limits and ranges leave the program. The limits are derived from three plain values, so a table
// of rows covers them; the remaining tests compare exact text, which makes spelling and member
// order part of what is promised.
TEST(DeriveLimits, FollowsTheModeTable) {
  using std::chrono::milliseconds;
  struct Case {
    ResourceMode mode;
    std::uint64_t concurrency;
    unsigned processors;
    ResourceLimits expected;
  };
  const auto below = ChildPriority::BelowNormal;
  const auto normal = ChildPriority::Normal;
  // Balanced caps the first count at 3 (5 and 20 give 3, 2 stays 2, 0 becomes 1) and makes the
  // third half the processors, at least 1: 8 gives 4, 3 gives 1. Performance caps the first count
  // at 8, and its third equals the processors, with 0 taken as 1.
  const Case cases[] = {
      {ResourceMode::Balanced, 5, 8, {milliseconds(1000), 3, 1, 4, 2, 360, normal, false}},
      {ResourceMode::Performance, 5, 8, {milliseconds(1000), 5, 2, 8, 4, 480, normal, false}},
      {ResourceMode::Eco, 5, 8, {milliseconds(2000), 1, 1, 1, 1, 240, below, true}},
      {ResourceMode::Eco, 1, 1, {milliseconds(2000), 1, 1, 1, 1, 240, below, true}},
      {ResourceMode::Balanced, 20, 8, {milliseconds(1000), 3, 1, 4, 2, 360, normal, false}},
      {ResourceMode::Performance, 20, 8, {milliseconds(1000), 8, 2, 8, 4, 480, normal, false}},
      {ResourceMode::Balanced, 0, 1, {milliseconds(1000), 1, 1, 1, 2, 360, normal, false}},
      {ResourceMode::Balanced, 2, 3, {milliseconds(1000), 2, 1, 1, 2, 360, normal, false}},
      {ResourceMode::Performance, 0, 0, {milliseconds(1000), 1, 1, 1, 4, 480, normal, false}},
      {ResourceMode::Performance, 3, 1, {milliseconds(1000), 3, 1, 1, 4, 480, normal, false}},
      {ResourceMode::Performance, 3, 2, {milliseconds(1000), 3, 2, 2, 4, 480, normal, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_limits(c.mode, c.concurrency, c.processors), c.expected)
        << wire_name(c.mode) << " c=" << c.concurrency << " p=" << c.processors;
  }
}

TEST(DeriveLimits, JsonMembersInOrder) {
  // Comparing the dumped text, not parsed JSON, is what makes a changed member order fail.
  EXPECT_EQ(to_json(derive_limits(ResourceMode::Eco, 3, 4)).dump(),
            R"({"maxDownloads":1,"maxConversions":1,"ffmpegThreads":1,"concurrentFragments":1,)"
            R"("progressInterval":2000,"thumbnailPx":240,"childPriority":"below_normal",)"
            R"("reducedMotion":true})");
}

TEST(SettingRanges, ClampAndReachTheScreensAsDeclared) {
  EXPECT_EQ(kConcurrencyRange.clamp(0), 1u);
  EXPECT_EQ(kConcurrencyRange.clamp(5), 5u);
  // Values past either end move to the nearest bound: 0 becomes 1 and 12 becomes 8.
  EXPECT_EQ(kConcurrencyRange.clamp(12), 8u);
  EXPECT_EQ(ranges_json().dump(), R"({"concurrency":{"min":1,"max":8}})");
}

TEST(ResourceModeNames, BothWaysFromOneTable) {
  for (const ResourceMode mode :
       {ResourceMode::Eco, ResourceMode::Balanced, ResourceMode::Performance}) {
    EXPECT_EQ(parse_resource_mode(wire_name(mode)), mode);
  }
  // Matching is case-sensitive, and unknown text gives nullopt, not a default mode.
  EXPECT_EQ(parse_resource_mode("ECO"), std::nullopt);
  EXPECT_EQ(parse_resource_mode(""), std::nullopt);
  EXPECT_EQ(wire_name(ChildPriority::BelowNormal), "below_normal");
}

}  // namespace
}  // namespace lumeroa::policy
