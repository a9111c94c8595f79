// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/segmented.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "downloads/http_engine.h"
#include "downloads/segments.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"

extern char** environ;

namespace lumeroa::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeroa::testing::patterned_bytes;
using lumeroa::testing::read_file;
using lumeroa::testing::serve_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::TestResponse;

constexpr std::uint64_t MiB = 1024 * 1024;

class NullSink final : public ProgressSink {
 public:
  void report(const ProgressReport& report) override {
    std::lock_guard lock(mutex_);
    last_ = report;
    ++count_;
  }
  ProgressReport last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  ProgressReport last_;
  std::size_t count_ = 0;
};

// The byte ranges the server was asked for, [first, last] as the requests named them.
struct Asked {
  std::uint64_t first;
  std::uint64_t last;
};
std::vector<Asked> ranges_of(const std::vector<TestRequest>& requests, std::size_t from,
                             std::uint64_t total) {
  std::vector<Asked> asked;
  for (std::size_t i = from; i < requests.size(); ++i) {
    const auto start = requests[i].range_start();
    if (!start) {
      asked.push_back({0, total - 1});
      continue;
    }
    asked.push_back({*start, requests[i].range_last().value_or(total - 1)});
  }
  return asked;
}

TEST(SegmentState, WrittenAndReadBackAndNothingDoubtfulIsTrusted) {
  const SegmentState state{.total = 10 * MiB,
                           .validator = "\"abc 1\"",
                           .segments = {{0, 4 * MiB, 4 * MiB}, {4 * MiB, 10 * MiB, 123}}};
  const std::string text = segment_state_text(state);
  EXPECT_EQ(parse_segment_state(text), state);
  EXPECT_EQ(state.done_bytes(), 4 * MiB + 123);

  const std::string doubtful[] = {
      text.substr(0, text.size() - 4),  // cut short
      "lumeroa-segments 1\ntotal 10\nvalidator \nsegment 0 4 4\nsegment 5 10 0\nend\n",  // gap
      "lumeroa-segments 1\ntotal 10\nvalidator \nsegment 0 6 0\nsegment 4 10 0\nend\n",  // overlap
      "lumeroa-segments 1\ntotal 10\nvalidator \nsegment 0 4 5\nsegment 4 10 0\nend\n",  // over
      "lumeroa-segments 1\ntotal 10\nvalidator \nsegment 0 4 4\nend\n",   // short of the total
      "lumeroa-segments 2\ntotal 10\nvalidator \nsegment 0 10 0\nend\n",  // another format
      "lumeroa-segments 1\ntotal 0\nvalidator \nend\n",
      "",
  };
  for (const auto& bad : doubtful) EXPECT_FALSE(parse_segment_state(bad).has_value()) << bad;
}

// What the manager takes for the bytes on disk after a crash: the state's count, not the size
// of a part file that was allocated at its full size.
TEST(SegmentState, BytesOnDiskAreWhatTheStateCounts) {
  TempDir temp;
  const fs::path part = temp / "f.part";
  lumeroa::testing::write_file(part, std::string(10, 'x'));
  EXPECT_EQ(bytes_on_disk(part), 10u);
  ASSERT_TRUE(write_segment_state(part, {.total = 10, .segments = {{0, 6, 2}, {6, 10, 3}}}));
  EXPECT_EQ(bytes_on_disk(part), 5u);
  EXPECT_FALSE(bytes_on_disk(temp / "none.part").has_value());
}

TEST(SegmentState, PiecesAndWorkStealing) {
  const auto four = initial_segments(10 * MiB, 4);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four.front().start, 0u);
  EXPECT_EQ(four.back().end, 10 * MiB);
  for (std::size_t i = 1; i < four.size(); ++i) EXPECT_EQ(four[i].start, four[i - 1].end);
  EXPECT_EQ(initial_segments(2 * MiB + 5, 16).size(), 2u) << "no piece under the minimum";
  EXPECT_EQ(initial_segments(100, 4).size(), 1u);

  std::vector<Segment> segments = {{0, 4 * MiB, 4 * MiB}, {4 * MiB, 10 * MiB, MiB}};
  // The finished segment is not busy; the busy one gives half its rest.
  const auto taken = steal_half(segments, {false, true});
  ASSERT_EQ(taken, 2u);
  EXPECT_EQ(segments[1], (Segment{4 * MiB, 15 * MiB / 2, MiB}));
  EXPECT_EQ(segments[2], (Segment{15 * MiB / 2, 10 * MiB, 0}));
  std::vector<Segment> small = {{0, 3 * MiB, MiB + 1}};
  EXPECT_FALSE(steal_half(small, {true})) << "each half would be under a MiB";
}

class SegmentedDownload : public ::testing::Test {
 protected:
  SegmentedDownload() : client_(*HttpClient::create({.read_timeout = 3s})), engine_(*client_) {
    fs::create_directories(temp_ / "out");
  }

  DownloadJob job(const TestHttpServer& server, const std::string& name = "big.bin") {
    return DownloadJob{.url = server.url("/" + name),
                       .part_path = temp_ / "out" / (name + ".0123456789ab.part"),
                       .dest_dir = temp_ / "out",
                       .file_name = name,
                       .progress_interval = 100ms,
                       .connections = 4};
  }

  std::expected<DownloadOutcome, DownloadError> run(const DownloadJob& job) {
    return engine_.download(job, sink_, {});
  }

  TempDir temp_;
  std::unique_ptr<HttpClient> client_;
  HttpEngine engine_;
  NullSink sink_;
};

TEST_F(SegmentedDownload, FetchesRangesOverSeveralConnectionsAndEndsByteExact) {
  const std::string content = patterned_bytes(24 * MiB + 321);
  std::atomic<std::size_t> most{0};
  TestHttpServer* serving = nullptr;
  TestHttpServer server([&](const TestRequest& r) {
    std::size_t now = serving->active();
    for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    auto response = serve_file(content, r);
    response.headers.emplace_back("ETag", "\"v1\"");
    response.chunk = 64 * 1024;
    response.pace = 2ms;  // slow enough that the connections overlap
    return response;
  });
  serving = &server;
  const auto j = job(server);
  auto done = run(j);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(read_file(done->final_path), content);
  EXPECT_FALSE(fs::exists(segments_path_for(j.part_path)));
  EXPECT_FALSE(fs::exists(j.part_path));
  EXPECT_EQ(sink_.last().downloaded, content.size());

  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 5u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-0") << "the size and ranges are asked first";
  EXPECT_GE(most.load(), 3u) << "the connections never overlapped";
  // Every byte was asked for once; halves taken from a running range end it early.
  std::set<std::uint64_t> starts;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("If-Range"), "\"v1\"");
    starts.insert(requests[i].range_start().value_or(0));
  }
  EXPECT_EQ(starts.size(), requests.size() - 1);
}

// The disk cannot fill up under a download mid-way: its blocks are reserved while the first
// ranges come in, and a stop leaves the state beside the part file of the full size.
TEST_F(SegmentedDownload, ReservesTheWholeFileWhileTheRangesComeIn) {
  const std::string content = patterned_bytes(16 * MiB);
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    response.chunk = 16 * 1024;
    response.pace = 20ms;  // far from done when the test looks
    return response;
  });
  const auto j = job(server);
  std::stop_source stop;
  std::optional<std::expected<DownloadOutcome, DownloadError>> ended;
  std::thread running([&] { ended = engine_.download(j, sink_, stop.get_token()); });
  std::uint64_t reserved = 0;
  for (int i = 0; i < 200 && (reserved < content.size() || sink_.last().downloaded == 0); ++i) {
    std::this_thread::sleep_for(10ms);
    struct stat info {};
    if (::stat(j.part_path.c_str(), &info) == 0) {
      reserved = static_cast<std::uint64_t>(info.st_blocks) * 512;
    }
  }
  stop.request_stop();
  running.join();
  EXPECT_GE(reserved, content.size());
  ASSERT_TRUE(ended && !*ended);
  EXPECT_TRUE(ended->error().is<DownloadError::Canceled>());
  EXPECT_EQ(fs::file_size(j.part_path), content.size());
  const auto state = read_segment_state(j.part_path);
  ASSERT_TRUE(state);
  EXPECT_GT(state->done_bytes(), 0u);
  EXPECT_LT(state->done_bytes(), content.size());
}

// What servers do to extra connections: drop one midway, answer the whole file to a range,
// refuse any but the first. Each download still ends byte for byte what was served.
TEST_F(SegmentedDownload, SurvivesServersThatDropRefuseOrIgnoreRanges) {
  const std::string content = patterned_bytes(12 * MiB + 7);
  struct Case {
    const char* what;
    std::function<TestResponse(const TestRequest&, TestHttpServer&, int)> answer;
  };
  const Case cases[] = {
      {"one segment's connection is cut",
       [&](const TestRequest& r, TestHttpServer&, int n) {
         auto response = serve_file(content, r);
         if (n == 3) response.close_after = 300 * 1024;  // the second range's first answer
         response.pace = 1ms;
         return response;
       }},
      {"ranges answered with the whole file",
       [&](const TestRequest& r, TestHttpServer&, int n) {
         if (n == 1) return serve_file(content, r);  // the first look
         TestRequest whole = r;
         whole.headers.clear();
         auto response = serve_file(content, whole);
         response.pace = 1ms;
         return response;
       }},
      {"a second connection is refused",
       [&](const TestRequest& r, TestHttpServer& server, int) {
         if (server.active() > 1) return TestResponse{.status = 503};
         auto response = serve_file(content, r);
         response.pace = 1ms;
         return response;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> count{0};
    TestHttpServer* serving = nullptr;
    TestHttpServer server([&](const TestRequest& r) { return c.answer(r, *serving, ++count); });
    serving = &server;
    const auto j = job(server, std::string("case-") + std::to_string(&c - cases) + ".bin");
    auto done = run(j);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(read_file(done->final_path), content);
    EXPECT_FALSE(fs::exists(segments_path_for(j.part_path)));
  }
}

// The file changes under the download: a server that honours If-Range answers the whole new
// file, one that ignores it sends a range of the new file under its new ETag. Either way the
// part file goes and the retry fetches the new file from its start.
TEST_F(SegmentedDownload, AChangedFileIsStartedAgainCleanly) {
  const std::string first = patterned_bytes(12 * MiB);
  std::string second = first;
  std::reverse(second.begin(), second.end());
  for (const bool honours_if_range : {true, false}) {
    SCOPED_TRACE(honours_if_range);
    std::atomic<int> count{0};
    TestHttpServer server([&](const TestRequest& r) {
      // The file changes after the first look and the first ranges.
      const bool changed = ++count > 3;
      const std::string tag = changed ? "\"v2\"" : "\"v1\"";
      TestRequest asked = r;
      if (auto condition = r.header("If-Range");
          honours_if_range && condition && *condition != tag) {
        asked.headers.clear();  // a range of another version: the whole file instead
      }
      auto response = serve_file(changed ? second : first, asked);
      response.headers.emplace_back("ETag", tag);
      response.pace = 1ms;
      return response;
    });
    const auto j = job(server, honours_if_range ? "honours.bin" : "ignores.bin");
    auto failed = run(j);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "network error: remote file changed, restarting");
    EXPECT_FALSE(fs::exists(j.part_path));
    EXPECT_FALSE(fs::exists(segments_path_for(j.part_path)));

    // The manager's retry: the new file from its start.
    auto done = run(j);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(read_file(done->final_path), second);
  }
}

TEST_F(SegmentedDownload, SmallFilesAndServersWithoutRangesKeepOneConnection) {
  const std::string small = patterned_bytes(3 * MiB);
  const std::string large = patterned_bytes(9 * MiB);
  TestHttpServer server([&](const TestRequest& r) {
    if (r.target == "/small.bin") return serve_file(small, r);
    return serve_file(large, r, {.honour_ranges = false, .accept_ranges = std::nullopt});
  });
  for (const auto& [name, content] : {std::pair{"small.bin", &small}, {"plain.bin", &large}}) {
    const std::size_t before = server.requests().size();
    auto done = run(job(server, name));
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(read_file(done->final_path), *content);
    EXPECT_EQ(server.requests().size() - before, 2u) << name << ": the look and one download";
  }
}

// kill -9 at a moment chosen at random, then a run to the end, twenty times: the file ends
// byte for byte what was served every time, and the resumed run never asks for a byte that the
// killed run's state counted as on disk.
TEST(SegmentedCrash, KilledAtRandomMomentsThenResumedGivesTheIdenticalFile) {
  TempDir temp;
  const std::string content = patterned_bytes(16 * MiB + 99);
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    response.chunk = 16 * 1024;
    response.pace = 4ms;  // about 4 MB/s per connection: a second for the whole file
    return response;
  });
  fs::create_directories(temp / "out");
  const std::string folder = (temp / "out").string();
  const auto spawn_child = [&](const std::string& name) {
    pid_t child = 0;
    const std::string url = server.url("/" + name);
    const std::string part = (temp / "out" / (name + ".part")).string();
    char* args[] = {const_cast<char*>(SEGMENTED_CHILD), const_cast<char*>(url.c_str()),
                    const_cast<char*>(part.c_str()),    const_cast<char*>(folder.c_str()),
                    const_cast<char*>(name.c_str()),    nullptr};
    EXPECT_EQ(posix_spawn(&child, SEGMENTED_CHILD, nullptr, nullptr, args, environ), 0);
    return child;
  };

  std::mt19937 random(20270104);
  std::uniform_int_distribution<int> pause_ms(150, 800);
  std::size_t resumed_with_data = 0;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    const std::string name = "crash-" + std::to_string(trial) + ".bin";
    const fs::path part = temp / "out" / (name + ".part");
    const pid_t child = spawn_child(name);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it was killed";

    const std::optional<SegmentState> recorded = read_segment_state(part);
    if (recorded && recorded->done_bytes() > 0) ++resumed_with_data;
    const std::size_t asked_before = server.requests().size();
    const pid_t next = spawn_child(name);
    ::waitpid(next, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(temp / "out" / name), content);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(segments_path_for(part)));
    if (!recorded) continue;
    for (const Asked& asked : ranges_of(server.requests(), asked_before, content.size())) {
      for (const Segment& segment : recorded->segments) {
        const bool overlaps =
            segment.done > 0 && asked.first < segment.next() && asked.last >= segment.start;
        EXPECT_FALSE(overlaps) << "asked for " << asked.first << "-" << asked.last
                               << " again, recorded " << segment.start << "+" << segment.done;
      }
    }
  }
  EXPECT_GE(resumed_with_data, 10u) << "too few runs were killed with data on record";
}

}  // namespace
}  // namespace lumeroa::downloads
