// SPDX-License-Identifier: GPL-3.0-or-later
// The loopback server's request rules on their own: byte ranges, paths, nesting and the
// event fan-out's bounded queues.

#include <limits>

#include <gtest/gtest.h>

#include "shell/loopback/byte_ranges.h"
#include "shell/loopback/event_fanout.h"
#include "shell/loopback/request_checks.h"

namespace lumeroa::shell {
namespace {

TEST(ByteRanges, AnswersAsHttpDefinesThem) {
  using Kind = RangeAnswer::Kind;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first;
    std::uint64_t length;
  } cases[] = {
      {"", 1000, Kind::Whole, 0, 0},
      {"bytes=0-99", 1000, Kind::Partial, 0, 100},
      {"Bytes = 10-19 ", 1000, Kind::Partial, 10, 10},
      {"bytes=990-5000", 1000, Kind::Partial, 990, 10},
      {"bytes=999-", 1000, Kind::Partial, 999, 1},
      {"bytes=-1", 1000, Kind::Partial, 999, 1},
      {"bytes=-5000", 1000, Kind::Partial, 0, 1000},
      {"bytes=0-18446744073709551615", 1000, Kind::Partial, 0, 1000},
      {"bytes=0-99999999999999999999999", 1000, Kind::Partial, 0, 1000},
      {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=-10", 0, Kind::Unsatisfiable, 0, 0},
      {"bytes=2000-3000, 4000-", 1000, Kind::Unsatisfiable, 0, 0},
      // Several ranges are answered with the whole file; one satisfiable among unsatisfiable
      // ones is that one.
      {"bytes=0-1,0-1", 1000, Kind::Whole, 0, 0},
      {"bytes=0-1,5-9", 1000, Kind::Whole, 0, 0},
      {"bytes=0-1, 5000-", 1000, Kind::Whole, 0, 0},
      {"bytes=,0-9,", 1000, Kind::Partial, 0, 10},
      // Malformed or foreign: ignored.
      {"bytes=5-2", 1000, Kind::Whole, 0, 0},
      {"bytes=a-b", 1000, Kind::Whole, 0, 0},
      {"bytes=+1-2", 1000, Kind::Whole, 0, 0},
      {"bytes=1", 1000, Kind::Whole, 0, 0},
      {"bytes=", 1000, Kind::Whole, 0, 0},
      {"bytes=0-1,x", 1000, Kind::Whole, 0, 0},
      {"items=0-1", 1000, Kind::Whole, 0, 0},
      {"bytes 0-1", 1000, Kind::Whole, 0, 0},
      {"bytes=0-99", kMax, Kind::Partial, 0, 100},
  };
  for (const auto& c : cases) {
    const RangeAnswer answer = answer_range(c.header, c.size);
    EXPECT_EQ(answer.kind, c.kind) << c.header;
    if (c.kind != Kind::Partial) continue;
    EXPECT_EQ(answer.first, c.first) << c.header;
    EXPECT_EQ(answer.length, c.length) << c.header;
    EXPECT_LE(answer.first + answer.length, c.size) << c.header;
  }
}

TEST(RequestPaths, DecodeOnlyWhatCanNameAFile) {
  const struct {
    const char* raw;
    std::optional<std::string> decoded;
  } cases[] = {
      {"/asset/home/a.mp4", "/asset/home/a.mp4"},
      {"/asset/%2Fhome%2Fa%20b.mp4", "/asset//home/a b.mp4"},
      {"/a+b", "/a+b"},
      {"/%C3%A9t%C3%A9", "/\xC3\xA9t\xC3\xA9"},
      {"/%F0%9F%8E%B5", "/\xF0\x9F\x8E\xB5"},
      {"/a%00.txt", std::nullopt},
      {"/a%zz", std::nullopt},
      {"/a%4", std::nullopt},
      {"/a%", std::nullopt},
      {"/%ff", std::nullopt},
      {"/%C0%AF", std::nullopt},        // an overlong "/"
      {"/%ED%A0%80", std::nullopt},     // a surrogate
      {"/%F4%90%80%80", std::nullopt},  // past U+10FFFF
      {"/%C3", std::nullopt},           // cut short
      {"/\xC3\xA9", "/\xC3\xA9"},       // unescaped UTF-8
      {"/\xE9", std::nullopt},          // unescaped Latin-1
  };
  for (const auto& c : cases) EXPECT_EQ(decode_request_path(c.raw), c.decoded) << c.raw;

  EXPECT_EQ(query_parameter("a=1&token=ab%2Bc&b", "token"), "ab+c");
  EXPECT_EQ(query_parameter("tokens=1&token=x", "token"), "x");
  EXPECT_EQ(query_parameter("a=1", "token"), std::nullopt);
  EXPECT_EQ(query_parameter("token=%G0", "token"), std::nullopt);
}

TEST(RequestBodies, NestingPastTheLimitIsFoundWithoutParsing) {
  const std::string at_limit = std::string(64, '[') + std::string(64, ']');
  const std::string past = std::string(65, '[') + std::string(65, ']');
  EXPECT_FALSE(json_nesting_exceeds(at_limit, 64));
  EXPECT_TRUE(json_nesting_exceeds(past, 64));
  // Brackets inside strings, escaped quotes included, do not count.
  EXPECT_FALSE(json_nesting_exceeds(R"({"a": "[[[[[[\"[[[[[[", "b": [1, {"c": 2}]})", 3));
  EXPECT_TRUE(json_nesting_exceeds(R"({"a": [{"b": [1]}]})", 3));
  // A huge unterminated body is judged from its start.
  EXPECT_TRUE(json_nesting_exceeds(std::string(7'000'000, '{'), 64));
}

TEST(EventFanoutQueues, EachEventOnceAndAStreamThatFallsBehindEnds) {
  EventFanout fanout(100);
  int ready_a = 0;
  int ready_b = 0;
  auto a = fanout.open([&] { ++ready_a; });
  auto b = fanout.open([&] { ++ready_b; });
  const app::BusEvent event{"library://changed", "null", app::EventTarget::all()};
  const app::BusEvent elsewhere{"browser://x", "1", app::EventTarget::view("browser-ui")};

  fanout.deliver(event);
  fanout.deliver(elsewhere);  // not for the page
  fanout.deliver(event);
  // Told once until it takes.
  EXPECT_EQ(ready_a, 1);
  auto batch = a->take();
  ASSERT_EQ(batch.events.size(), 2u);
  EXPECT_EQ(*batch.events[0], "event: library://changed\ndata: null\n\n");
  EXPECT_FALSE(batch.overflowed);
  fanout.deliver(event);
  EXPECT_EQ(ready_a, 2);

  // b never takes: past 100 bytes it is marked, holds nothing more, and ends; a, which
  // keeps taking, goes on.
  for (int i = 0; i < 10; ++i) {
    fanout.deliver(event);
    batch = a->take();
    EXPECT_FALSE(batch.overflowed);
    EXPECT_FALSE(batch.events.empty());
  }
  // Told once for its first event and again when it overflowed, though it never took.
  EXPECT_EQ(ready_b, 2);
  EXPECT_TRUE(b->overflowed());
  batch = b->take();
  EXPECT_TRUE(batch.overflowed);
  EXPECT_TRUE(batch.events.empty());

  fanout.close(a);
  fanout.close_all();
  EXPECT_TRUE(b->take().closed);
  EXPECT_EQ(fanout.size(), 0u);
  EXPECT_TRUE(fanout.open([] {})->take().closed);
}

}  // namespace
}  // namespace lumeroa::shell
