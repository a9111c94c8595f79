// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/rate_limiter.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lumeroa::downloads {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t KiB = 1024;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Two transfers take pieces from one limiter as fast as it lets them for about two seconds.
// Together they never get more than the cap over the time plus one second's burst, the
// limiter does let the cap through, and neither is starved: they take turns, whatever the
// sizes asked for. The bucket starts empty, so that the transfer whose thread runs first
// cannot take a full bucket alone before the other asks. All cases run at once so the test
// costs two seconds in all.
TEST(RateLimiter, CapsTransfersTogetherAndGivesEachItsTurn) {
  struct Case {
    std::string what;
    std::uint64_t limit;
    std::size_t piece_a;
    std::size_t piece_b;
  };
  const std::vector<Case> cases = {
      {"small pieces", 64 * KiB, 4 * KiB, 4 * KiB},
      {"quarter buckets", 256 * KiB, 64 * KiB, 64 * KiB},
      {"small against large", 1024 * KiB, 8 * KiB, 512 * KiB},
      {"larger than the bucket", 64 * KiB, 96 * KiB, 96 * KiB},
  };
  struct Side {
    std::uint64_t bytes = 0;
    std::uint64_t turns = 0;
  };
  struct Run {
    RateLimiter limiter;
    std::stop_source stop;
    Side a, b;
  };
  std::vector<Run> runs(cases.size());
  std::latch ready(static_cast<std::ptrdiff_t>(cases.size() * 2 + 1));
  std::vector<std::jthread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    runs[i].limiter.set_limit(cases[i].limit);
    for (const auto& [side, piece] :
         {std::pair{&runs[i].a, cases[i].piece_a}, std::pair{&runs[i].b, cases[i].piece_b}}) {
      threads.emplace_back([&run = runs[i], &ready, side = side, piece = piece] {
        ready.arrive_and_wait();
        while (run.limiter.acquire(piece, run.stop.get_token())) {
          side->bytes += piece;
          ++side->turns;
        }
      });
    }
  }
  const auto start = Clock::now();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(runs[i].limiter.acquire(cases[i].limit, {}));  // empties the bucket
  }
  ready.arrive_and_wait();
  std::this_thread::sleep_for(2s);
  for (auto& run : runs) run.stop.request_stop();
  threads.clear();  // joins
  const double elapsed = seconds(Clock::now() - start);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto& run = runs[i];
    const double limit = static_cast<double>(cases[i].limit);
    const double granted = static_cast<double>(run.a.bytes + run.b.bytes);
    EXPECT_LE(granted, limit * elapsed + limit) << "over " << elapsed << " s";
    EXPECT_GE(granted, limit) << "the cap is not let through";
    // Strict turns would differ by one at most; a thread slow to ask again may miss some.
    const auto [fewer, more] = std::minmax(run.a.turns, run.b.turns);
    EXPECT_GE(2 * (fewer + 1), more) << run.a.turns << " against " << run.b.turns;
  }
}

TEST(RateLimiter, AnswersAtOnceWithoutACapOrAfterAStop) {
  RateLimiter limiter;
  EXPECT_TRUE(limiter.acquire(1 << 30, {}));  // no cap: anything passes
  limiter.set_limit(1000);
  EXPECT_EQ(limiter.limit(), 1000u);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(limiter.acquire(1, stopped.get_token()));
  EXPECT_TRUE(limiter.acquire(0, {}));
}

// Two waiters with ten seconds to go, the first one within a second's wait for its next
// piece and the second one waiting for its turn, are let out at once by a change of the cap or
// by their stop: well before the first one's piece is due.
TEST(RateLimiter, AChangeOrAStopReleasesTheWaiters) {
  struct Case {
    std::string what;
    std::optional<std::uint64_t> new_limit;  // none: the stop fires instead
    bool granted;
  };
  const std::vector<Case> cases = {
      {"lifting the cap", 0, true},
      {"raising the cap", 1 << 30, true},
      {"the stop", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RateLimiter limiter;
    limiter.set_limit(1000);
    ASSERT_TRUE(limiter.acquire(1000, {}));  // empties the bucket
    std::stop_source stop;
    const auto wait = [&] { return limiter.acquire(10'000, stop.get_token()); };
    auto first = std::async(std::launch::async, wait);
    auto second = std::async(std::launch::async, wait);
    ASSERT_EQ(first.wait_for(200ms), std::future_status::timeout);
    const auto asked = Clock::now();
    if (c.new_limit) {
      limiter.set_limit(*c.new_limit);
    } else {
      stop.request_stop();
    }
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // Without a wake-up the first piece would only be looked at again 0.8 s from now.
    EXPECT_LT(Clock::now() - asked, 500ms);
    EXPECT_EQ(first.get(), c.granted);
    EXPECT_EQ(second.get(), c.granted);
  }
}

// An idle bucket is full at one second's worth: waiting longer saves up nothing more.
TEST(RateLimiter, SavesUpOneSecondAtMost) {
  RateLimiter limiter;
  limiter.set_limit(10'000);
  std::this_thread::sleep_for(500ms);
  const auto start = Clock::now();
  ASSERT_TRUE(limiter.acquire(10'000, {}));
  ASSERT_TRUE(limiter.acquire(5'000, {}));
  EXPECT_GE(Clock::now() - start, 450ms);  // the second half-second's worth had to be earned
}

// Lowering the cap holds back a waiter that the old cap would have let through by now.
TEST(RateLimiter, LoweringTheCapSlowsAWaiter) {
  RateLimiter limiter;
  limiter.set_limit(10'000);
  ASSERT_TRUE(limiter.acquire(10'000, {}));  // empties the bucket
  limiter.set_limit(100);
  auto waiter = std::async(std::launch::async, [&] { return limiter.acquire(1000, {}); });
  // 1000 bytes at the old cap take 0.1 s; at the new one 10 s.
  EXPECT_EQ(waiter.wait_for(500ms), std::future_status::timeout);
  limiter.set_limit(0);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace lumeroa::downloads
