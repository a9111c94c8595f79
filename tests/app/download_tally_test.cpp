// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/download_tally.h"

#include <gtest/gtest.h>

namespace lumeroa::app {
namespace {

using core::Json;

Json task(const std::string& id, const std::string& state, std::uint64_t downloaded,
          Json total = nullptr) {
  return {{"type", "task"},
          {"payload",
           {{"id", id}, {"state", state}, {"downloadedBytes", downloaded}, {"totalBytes", total}}}};
}

Json progress(const std::string& id, std::uint64_t downloaded, Json total) {
  return {{"type", "progress"},
          {"payload", {{"id", id}, {"downloaded", downloaded}, {"total", total}}}};
}

TEST(DownloadTally, SumsWhatIsUnderWayAndForgetsWhatEnded) {
  DownloadTally tally;
  EXPECT_EQ(tally.title(), "Lumeroa Media");
  EXPECT_FALSE(tally.percent().has_value());

  // Progress of a task the tally never heard start changes nothing.
  EXPECT_FALSE(tally.take(progress("x", 10, 100)));

  EXPECT_TRUE(tally.take(task("a", "downloading", 0)));
  EXPECT_EQ(tally.title(), "Lumeroa Media — 1 download");  // no size known yet
  EXPECT_TRUE(tally.take(progress("a", 300, 1000)));
  EXPECT_TRUE(tally.take(task("b", "queued", 0, 1000)));
  EXPECT_EQ(tally.active(), 2u);
  EXPECT_EQ(tally.percent(), 15);  // 300 of 2000
  EXPECT_EQ(tally.title(), "Lumeroa Media — 2 downloads · 15%");

  // A task of unknown size counts as a download but not in the share.
  EXPECT_TRUE(tally.take(task("c", "downloading", 5000)));
  EXPECT_EQ(tally.title(), "Lumeroa Media — 3 downloads · 15%");

  // A count above the size (a server that lied) never makes more than the whole.
  EXPECT_TRUE(tally.take(progress("a", 5000, 1000)));
  EXPECT_EQ(tally.percent(), 50);

  for (const auto& [id, state] : {std::pair{"a", "completed"}, {"b", "paused"}, {"c", "failed"}}) {
    EXPECT_TRUE(tally.take(task(id, state, 0))) << state;
  }
  EXPECT_EQ(tally.title(), "Lumeroa Media");
  EXPECT_FALSE(tally.take(task("a", "canceled", 0)));  // already gone

  EXPECT_TRUE(tally.take(task("d", "processing", 10, 10)));
  EXPECT_TRUE(tally.take({{"type", "removed"}, {"payload", {{"id", "d"}}}}));
  EXPECT_EQ(tally.active(), 0u);
}

TEST(DownloadTally, IgnoresEventsItCannotRead) {
  DownloadTally tally;
  for (const Json& event :
       {Json(nullptr), Json::array(), Json{{"type", "task"}}, Json{{"type", 3}, {"payload", {}}},
        Json{{"type", "task"}, {"payload", {{"id", 7}, {"state", "queued"}}}},
        Json{{"type", "task"}, {"payload", {{"id", "a"}, {"state", "exploded"}}}},
        Json{{"type", "history"}, {"payload", {{"id", "a"}}}}}) {
    EXPECT_FALSE(tally.take(event)) << event.dump();
  }
  EXPECT_EQ(tally.active(), 0u);
}

}  // namespace
}  // namespace lumeroa::app
