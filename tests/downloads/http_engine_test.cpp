// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/http_engine.h"

#include <algorithm>
#include <cmath>

#include <chrono>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "downloads/progress.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"

namespace lumeroa::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeroa::testing::FileOptions;
using lumeroa::testing::read_file;
using lumeroa::testing::serve_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::TestResponse;
using lumeroa::testing::write_file;

// Collects the engine's progress reports for the tests. The lock is needed because a test may read
// them while the download still runs on another thread.
class RecordingSink : public ProgressSink {
 public:
  void report(const ProgressReport& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
  }
  // Returns a copy, so the caller can walk the list without the lock while new reports come in.
  std::vector<ProgressReport> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressReport> reports_;
};

// Makes the same letters for the same size on each call. The i / 13 term moves the pattern on by
// one letter every 13 bytes, so a body shifted by 26 bytes doesn't look right by chance: byte 0 is
// 'a', byte 26 is 'c'.
std::string content_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return out;
}

// Byte equality that reports where two bodies part instead of printing them.
::testing::AssertionResult same_bytes(std::string_view got, std::string_view want) {
  // The four-iterator form stops at the shorter end, so equality needs both iterators at their
  // ends. If one body is a prefix of the other, the reported position is the shorter length.
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (diff.first == got.end() && diff.second == want.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << got.size() << " bytes against " << want.size() << ", first difference at byte "
         << (diff.first - got.begin());
}

class HttpEngineTest : public ::testing::Test {
 protected:
  // The engine is built from the client, so client_ must be declared before engine_: members are
  // initialised in declaration order, whatever the order written here.
  HttpEngineTest() : client_(*HttpClient::create({.read_timeout = 2s})), engine_(*client_) {}

  // The name serves as both URL path and file name, so handlers can tell jobs apart by target. The
  // output folder is made here because many tests place a part file or an older file in it before
  // the download starts.
  DownloadJob job(const TestHttpServer& server, const std::string& name = "clip.mp4") {
    fs::create_directories(temp_ / "out");
    return DownloadJob{.url = server.url("/" + name),
                       .part_path = temp_ / "out" / (name + ".0123456789ab.part"),
                       .dest_dir = temp_ / "out",
                       .file_name = name,
                       .progress_interval = 1000ms};
  }

  // Runs on the calling thread and returns when the download has ended. Reports of several runs in
  // one test pile up in the same sink.
  std::expected<DownloadOutcome, DownloadError> run(const DownloadJob& job,
                                                    std::stop_token stop = {}) {
    return engine_.download(job, sink_, stop);
  }

  // Declared first and so destroyed last, after the engine and client that work on files in it.
  TempDir temp_;
  std::unique_ptr<HttpClient> client_;
  HttpEngine engine_;
  RecordingSink sink_;
};

TEST_F(HttpEngineTest, FreshDownloadAsksForNoRangeAndCompletes) {
  const std::string content = content_of(1000);
  TestHttpServer server([&](const TestRequest& r) { return serve_file(content, r); });
  const auto j = job(server);
  auto outcome = run(j);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->final_path, j.dest_dir / "clip.mp4");
  EXPECT_EQ(outcome->size, 1000u);
  EXPECT_EQ(read_file(outcome->final_path), content);
  EXPECT_FALSE(fs::exists(j.part_path));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].header("Range").has_value());
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "LumeroaMedia/0.1.0");

  const auto reports = sink_.reports();
  // One report comes before the data and one at the end. The job asks for 1000 ms between reports,
  // and a transfer this short must still report its final byte count.
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().downloaded, 0u);
  EXPECT_EQ(reports.front().total, 1000u);
  EXPECT_TRUE(reports.front().supports_resume);
  EXPECT_EQ(reports.back().downloaded, 1000u);
}

TEST_F(HttpEngineTest, ResumesAPartFileWithARange) {
  const std::string content = content_of(1000);
  TestHttpServer server([&](const TestRequest& r) { return serve_file(content, r); });
  const auto j = job(server);
  // The size of the part file is the resume offset: 400 bytes on disk lead to "bytes=400-", and
  // progress starts at 400 instead of 0.
  write_file(j.part_path, content.substr(0, 400));
  auto outcome = run(j);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(read_file(outcome->final_path), content);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=400-");
  EXPECT_EQ(sink_.reports().front().downloaded, 400u);
  EXPECT_TRUE(sink_.reports().front().supports_resume);
}

TEST_F(HttpEngineTest, ServerIgnoringTheRangeRestartsTheFile) {
  const std::string content = content_of(1000);
  TestHttpServer server([&](const TestRequest& r) {
    return serve_file(content, r, {.honour_ranges = false, .accept_ranges = std::nullopt});
  });
  const auto j = job(server);
  // The filler is a capital letter, which content_of never makes, so a single old byte left in the
  // result would fail the comparison.
  write_file(j.part_path, std::string(400, 'X'));
  auto outcome = run(j);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(read_file(outcome->final_path), content);
  // The old 400 bytes are worthless once the server sends the file from its beginning, so counting
  // restarts at 0.
  EXPECT_EQ(sink_.reports().front().downloaded, 0u);
  EXPECT_FALSE(sink_.reports().front().supports_resume);
}

TEST_F(HttpEngineTest, RangeNotSatisfiableDecisions) {
  const std::string content = content_of(1000);
  TestHttpServer server([&](const TestRequest& r) { return serve_file(content, r); });
  {
    // Already complete: no body is read, the file goes to its name.
    const auto j = job(server, "done.mp4");
    // With all 1000 bytes on disk the resume offset is 1000, one past the last byte, 999. The 416
    // then means there is nothing left to fetch, not that the download failed.
    write_file(j.part_path, content);
    auto outcome = run(j);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->size, 1000u);
    EXPECT_EQ(read_file(j.dest_dir / "done.mp4"), content);
  }
  {
    // A 416 whose total differs: the remote file changed.
    TestHttpServer changed([&](const TestRequest&) {
      return TestResponse{.status = 416, .headers = {{"Content-Range", "bytes */2000"}}};
    });
    const auto j = job(changed, "changed.mp4");
    // The part holds 400 bytes while the server now names a total of 2000, so the two no longer
    // belong together. The part file must go, or the next attempt would ask for the same range and
    // fail again.
    write_file(j.part_path, content.substr(0, 400));
    auto outcome = run(j);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "network error: remote file changed, restarting");
    EXPECT_FALSE(fs::exists(j.part_path));
  }
  {
    // Without a part file a 416 is final.
    TestHttpServer always([&](const TestRequest&) { return TestResponse{.status = 416}; });
    // No range was asked for, so there is nothing to discard and retry, and the status itself is
    // the error.
    auto outcome = run(job(always, "none.mp4"));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().message(), "the server answered HTTP 416");
  }
}

TEST_F(HttpEngineTest, ContentChecks) {
  const std::string content = content_of(1000);
  // An empty error text means that the kind of error is checked instead, for lack of space. The
  // existing field is the number of bytes put in the part file beforehand; part_kept says whether
  // that file must still be there after the failure.
  struct Case {
    const char* name;
    std::function<TestResponse(const TestRequest&)> answer;
    std::size_t existing;
    std::string error;
    bool part_kept;
  };
  const std::vector<Case> cases = {
      {"wrong-start.mp4",
       [&](const TestRequest&) {
         // The request asks for byte 400 onwards but the answer starts at 0. Appending it would
         // put the start of the file in its middle.
         return TestResponse{
             .status = 206,
             .headers = {{"Content-Range", "bytes 0-999/1000"}, {"Content-Length", "1000"}},
             .body = content};
       },
       400, "network error: unexpected Content-Range from server", true},
      {"short.mp4",
       [&](const TestRequest& r) {
         auto response = serve_file(content, r);
         // The headers still announce 1000 bytes, so the early close can be told from a complete
         // body.
         response.close_after = 700;
         return response;
       },
       0, "network error: connection closed after 700 of 1000 bytes", true},
      {"more.mp4",
       [&](const TestRequest&) {
         // No Content-Length: the body runs to the close, past the announced total.
         return TestResponse{.status = 206,
                             .headers = {{"Content-Range", "bytes 400-999/1000"}},
                             .body = content.substr(400) + "EXTRA"};
       },
       400, "network error: server sent more data than announced", true},
      {"missing.mp4", [&](const TestRequest&) { return TestResponse{.status = 404}; }, 0,
       "the server answered HTTP 404", false},
      {"busy.mp4", [&](const TestRequest&) { return TestResponse{.status = 503}; }, 0,
       "the server answered HTTP 503", false},
      {"huge.mp4",
       [&](const TestRequest&) {
         // The length is still a valid 64-bit number, so it passes parsing and reaches the check
         // against free disk space. The refusal must leave no part file behind.
         return TestResponse{.headers = {{"Content-Length", "4611686018427387904"}}};
       },
       0, "", false},
  };
  for (const auto& c : cases) {
    // Each case gets its own server and file name, so no part file or request of one case can
    // affect the next.
    TestHttpServer server(c.answer);
    const auto j = job(server, c.name);
    if (c.existing > 0) write_file(j.part_path, content.substr(0, c.existing));
    auto outcome = run(j);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(outcome.error().is<DownloadError::InsufficientSpace>())
          << outcome.error().message();
    } else {
      EXPECT_EQ(outcome.error().message(), c.error) << c.name;
    }
    EXPECT_EQ(fs::exists(j.part_path), c.part_kept) << c.name;
  }
  // The short body kept what arrived.
  EXPECT_EQ(read_file(temp_ / "out" / "short.mp4.0123456789ab.part"), content.substr(0, 700));
}

TEST_F(HttpEngineTest, UnknownLengthCompletesAtTheEndOfTheBody) {
  const std::string content = content_of(5000);
  TestHttpServer server([&](const TestRequest& r) {
    return serve_file(content, r, {.accept_ranges = std::nullopt, .send_length = false});
  });
  auto outcome = run(job(server));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->size, 5000u);
  EXPECT_EQ(read_file(outcome->final_path), content);
  // Without a length or a range header the total stays unknown; it must not be reported as 0.
  EXPECT_EQ(sink_.reports().front().total, std::nullopt);
}

// A body counts as complete only when it is known to be: its announced length arrived, its
// last chunk arrived, or it had neither and ended with a clean close. Every other end keeps
// what arrived in the part file and is a network error, so that a retry resumes it.
TEST_F(HttpEngineTest, ABodyIsCompleteOnlyWhenKnownToBe) {
  const std::string content = content_of(200000);
  // Builds a handler that closes the connection after the given number of body bytes, or resets
  // it. The handler outlives this call, so the parameters are captured by value; content is
  // captured by reference and lives as long as the test.
  const auto cut = [&](FileOptions options, std::size_t after, bool reset = false) {
    return [&content, options, after, reset](const TestRequest& r) {
      auto response = serve_file(content, r, options);
      response.chunk = 16384;
      response.close_after = after;
      response.reset = reset;
      return response;
    };
  };
  const auto whole = [&](FileOptions options) {
    return [&content, options](const TestRequest& r) {
      auto response = serve_file(content, r, options);
      response.chunk = 16384;
      return response;
    };
  };
  const auto any_network_error = ::testing::StartsWith("network error: ");
  struct Case {
    const char* name;
    std::function<TestResponse(const TestRequest&)> answer;
    std::size_t existing;
    // Empty: the download succeeds. Otherwise the error's message and the part file kept,
    // exactly or (after a reset, which may drop bytes in flight) as a prefix.
    std::optional<::testing::Matcher<std::string>> error;
    // Bytes expected in the part file after a failure, counting those that were there before.
    // Unused when the download succeeds.
    std::size_t kept = 0;
    bool kept_exactly = true;
  };
  // With 16384-byte chunks, 100000 falls 1696 bytes into the seventh chunk, while 6 * 16384 =
  // 98304 ends exactly on the sixth. In the resumed case the 50000 bytes on disk plus 30000
  // received make the 80000 in the message.
  const std::vector<Case> cases = {
      {"chunked.mp4", whole({.chunked = true}), 0, std::nullopt},
      {"chunked-resumed.mp4", whole({.chunked = true}), 50000, std::nullopt},
      // Cut inside a chunk, and right after a whole chunk: either way the last chunk is missing.
      {"chunked-cut.mp4", cut({.chunked = true}, 100000), 0, any_network_error, 100000},
      {"chunked-cut-at-chunk.mp4", cut({.chunked = true}, 6 * 16384), 0, any_network_error,
       6 * 16384},
      // A resumed chunked body has its total in Content-Range.
      {"chunked-range-cut.mp4", cut({.chunked = true}, 30000), 50000,
       ::testing::Eq("network error: connection closed after 80000 of 200000 bytes"), 80000},
      {"chunked-reset.mp4", cut({.chunked = true}, 100000, true), 0, any_network_error, 100000,
       false},
      {"length-reset.mp4", cut({}, 100000, true), 0, any_network_error, 100000, false},
      {"unknown-length-reset.mp4", cut({.send_length = false}, 100000, true), 0, any_network_error,
       100000, false},
  };
  for (const auto& c : cases) {
    TestHttpServer server(c.answer);
    const auto j = job(server, c.name);
    if (c.existing > 0) write_file(j.part_path, content.substr(0, c.existing));
    auto outcome = run(j);
    // The range is checked first: without it a resumed case could pass by fetching the whole file
    // again.
    if (c.existing > 0) {
      EXPECT_EQ(server.requests().at(0).header("Range"),
                "bytes=" + std::to_string(c.existing) + "-")
          << c.name;
    }
    if (!c.error) {
      ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().message();
      EXPECT_TRUE(same_bytes(read_file(outcome->final_path), content)) << c.name;
      EXPECT_FALSE(fs::exists(j.part_path)) << c.name;
      continue;
    }
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_TRUE(outcome.error().is<DownloadError::Network>()) << c.name;
    EXPECT_THAT(outcome.error().message(), *c.error) << c.name;
    // The final name must not appear for a cut body, or a broken file would look like a finished
    // one.
    EXPECT_FALSE(fs::exists(j.dest_dir / c.name)) << c.name;
    ASSERT_TRUE(fs::exists(j.part_path)) << c.name;
    const std::string part = read_file(j.part_path);
    if (c.kept_exactly) {
      EXPECT_TRUE(same_bytes(part, std::string_view(content).substr(0, c.kept))) << c.name;
    } else {
      // A shorter part file is accepted after a reset, but what is there must be a correct prefix,
      // since a retry continues from its end.
      EXPECT_LE(part.size(), c.kept) << c.name;
      EXPECT_TRUE(same_bytes(part, std::string_view(content).substr(0, part.size()))) << c.name;
    }
  }
}

// A signed-in session and the page a link was found on go with the request; the session's
// cookies go to their own site only, never along a redirect to another.
TEST_F(HttpEngineTest, SessionCookiesRefererAndUserAgentGoWithTheRequestToTheirSiteOnly) {
  const std::string content = content_of(300);
  // Declared before the other server, whose handler uses its port, so it is also destroyed after
  // it.
  TestHttpServer elsewhere([&](const TestRequest& r) { return serve_file(content, r); });
  TestHttpServer server([&](const TestRequest& r) {
    // Handled before the header check below, because the second job sets neither a referer nor a
    // user agent and would get a 403.
    if (r.target == "/away.mp4") {
      // Another host of the same machine: "localhost" is not "127.0.0.1".
      return TestResponse{
          .status = 302,
          .headers = {
              {"Location", "http://localhost:" + std::to_string(elsewhere.port()) + "/clip.mp4"}}};
    }
    // The whole Cookie header is compared, so sending the example.net cookie along would also end
    // in a 403. The test needs no further header checks: a successful download proves that all
    // three were right.
    if (r.header("Cookie") != "sid=s3cr3t" || r.header("Referer") != "https://page.example/" ||
        r.header("User-Agent") != "Mozilla/5.0 (Test)") {
      return TestResponse{.status = 403};
    }
    return serve_file(content, r);
  });
  DownloadJob j = job(server);
  j.request = {.cookies = {{.domain = "127.0.0.1", .name = "sid", .value = "s3cr3t"},
                           {.domain = "example.net", .name = "other", .value = "x"}},
               .referer = "https://page.example/",
               .user_agent = "Mozilla/5.0 (Test)"};
  auto outcome = run(j);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(read_file(outcome->final_path), content);

  j = job(server, "away.mp4");
  j.request.cookies = {{.domain = "127.0.0.1", .name = "sid", .value = "s3cr3t"}};
  ASSERT_TRUE(run(j).has_value());
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  // Exactly one request arrived, so the redirect was followed, and the missing cookie is not just
  // a missing request.
  EXPECT_FALSE(elsewhere.requests()[0].header("Cookie").has_value());
}

TEST_F(HttpEngineTest, TakenNameGetsACounterAndRedirectsAreFollowed) {
  const std::string content = content_of(100);
  TestHttpServer server([&](const TestRequest& r) {
    // The redirect ends at "/real", yet the saved file is still named after the job's file name,
    // not after the last URL.
    if (r.target == "/clip.mp4")
      return TestResponse{.status = 302, .headers = {{"Location", "/real"}}};
    return serve_file(content, r);
  });
  const auto j = job(server);
  write_file(j.dest_dir / "clip.mp4", "older file");
  auto outcome = run(j);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  // The counter goes before the extension, and the older file is left untouched.
  EXPECT_EQ(outcome->final_path, j.dest_dir / "clip (1).mp4");
  EXPECT_EQ(read_file(j.dest_dir / "clip.mp4"), "older file");
  EXPECT_EQ(read_file(outcome->final_path), content);
}

TEST_F(HttpEngineTest, StopEndsAStalledTransferAtOnceAndKeepsTheData) {
  const std::string content = content_of(300000);
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    // The server goes silent after 100,000 bytes, for far longer than the test waits. The client's
    // own read timeout is 2 s, so the stop must be requested well before that, or the result would
    // be a network error.
    response.stall_after = 100000;
    response.stall = 20s;
    return response;
  });
  const auto j = job(server);
  std::stop_source stop;
  // The download blocks, so it runs on its own thread while this one requests the stop.
  auto running = std::async(std::launch::async, [&] { return run(j, stop.get_token()); });
  // The first report shows that the transfer has begun; a stop before that would leave nothing on
  // disk to check.
  ASSERT_TRUE(lumeroa::testing::wait_for([&] { return sink_.reports().size() >= 1; }));
  std::this_thread::sleep_for(200ms);  // let the first 100,000 bytes arrive
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - asked;
  auto outcome = running.get();
  ASSERT_FALSE(outcome.has_value());
  // A stop is its own kind of error, so a caller can tell it from a failed connection.
  EXPECT_TRUE(outcome.error().is<DownloadError::Canceled>());
  EXPECT_LT(took, 2s);  // generous: the promise is "at once", not a speed goal
  // The bytes received before the stop must all have reached the file, ready for a later resume.
  EXPECT_EQ(read_file(j.part_path), content.substr(0, 100000));
}

TEST_F(HttpEngineTest, SilenceLongerThanTheReadTimeoutIsANetworkError) {
  // The fixture's client waits 2 s, so this test makes its own with 300 ms. The server's 3 s of
  // silence is ten times that, which leaves room for a slow machine.
  auto quick = *HttpClient::create({.read_timeout = 300ms});
  HttpEngine engine(*quick);
  const std::string content = content_of(1000);
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    response.stall_after = 500;
    response.stall = 3s;
    return response;
  });
  const auto j = job(server);
  auto outcome = engine.download(j, sink_, {});
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<DownloadError::Network>()) << outcome.error().message();
  // A timeout keeps the data just as a cut connection does: the 500 bytes sent before the silence
  // stay in the part file.
  EXPECT_EQ(read_file(j.part_path), content.substr(0, 500));
}

TEST(HeaderHelpers, ReadTheirHeaders) {
  const auto head = [](std::string name, std::string value) {
    return HttpResponseHead{.status = 200, .headers = {{std::move(name), std::move(value)}}};
  };
  // Header names and the value are compared without regard to case. The value must be "bytes" as a
  // whole, so a list that merely contains it doesn't count.
  EXPECT_TRUE(accepts_byte_ranges(head("Accept-Ranges", "bytes")));
  EXPECT_TRUE(accepts_byte_ranges(head("accept-ranges", "Bytes")));
  EXPECT_FALSE(accepts_byte_ranges(head("Accept-Ranges", "bytes, none")));
  EXPECT_FALSE(accepts_byte_ranges(head("Accept-Ranges", "none")));
  EXPECT_FALSE(accepts_byte_ranges(HttpResponseHead{}));

  // A leading plus is accepted; a minus, trailing characters or a number too large for the type
  // give no value. An overflowing length must not be clamped or wrapped, since it would then pass
  // for a real size.
  EXPECT_EQ(content_length(head("Content-Length", "1000")), 1000u);
  EXPECT_EQ(content_length(head("Content-Length", "+7")), 7u);
  EXPECT_EQ(content_length(head("Content-Length", "-7")), std::nullopt);
  EXPECT_EQ(content_length(head("Content-Length", "12a")), std::nullopt);
  EXPECT_EQ(content_length(head("Content-Length", "99999999999999999999999")), std::nullopt);

  // The unit must be "bytes", but the space after it may be missing.
  EXPECT_EQ(content_range_start(head("Content-Range", "bytes 400-999/1000")), 400u);
  EXPECT_EQ(content_range_start(head("Content-Range", "bytes400-999/1000")), 400u);
  EXPECT_EQ(content_range_start(head("Content-Range", "items 400-999/1000")), std::nullopt);
  // The total is read after the slash, so it is found even when the range is "*", the form a 416
  // uses. A "*" in place of the total means that it is unknown.
  EXPECT_EQ(content_range_total(head("Content-Range", "bytes 400-999/1000")), 1000u);
  EXPECT_EQ(content_range_total(head("Content-Range", "bytes */1000")), 1000u);
  EXPECT_EQ(content_range_total(head("Content-Range", "bytes 0-9/*")), std::nullopt);
}

TEST(SpeedAndGate, AverageAndInterval) {
  // Times are made up from a fixed start and passed in, so the test needs no sleeping and gives
  // the same numbers on each run.
  const auto t0 = SteadyTime{};
  SpeedMeter meter(0, t0);
  EXPECT_EQ(meter.update(1000, t0 + 100ms), 0.0);            // too soon: unchanged
  // The refused call at 100 ms must not have moved the starting point: 1000 bytes over the full
  // 0.5 s give 2000 per second. Had it counted as a sample, no new bytes would have arrived since
  // and the rate would be 0.
  EXPECT_DOUBLE_EQ(meter.update(1000, t0 + 500ms), 2000.0);  // first sample is the instant rate
  // The second sample is 2000 bytes in 0.5 s, or 4000 per second. Its weight is 1 - exp(-0.1),
  // about 0.095, so the average moves from 2000 to about 2190.
  const double expected = 2000.0 + (4000.0 - 2000.0) * (1 - std::exp(-0.5 / 5));
  EXPECT_DOUBLE_EQ(meter.update(3000, t0 + 1000ms), expected);

  // The first call passes at once. A refused call doesn't restart the interval, or the one at 1000
  // ms would fail after the one at 999 ms; 1500 ms is refused because it is measured from the last
  // pass at 1000 ms.
  ProgressGate gate(1000ms);
  EXPECT_TRUE(gate.pass(t0));
  EXPECT_FALSE(gate.pass(t0 + 999ms));
  EXPECT_TRUE(gate.pass(t0 + 1000ms));
  EXPECT_FALSE(gate.pass(t0 + 1500ms));
}

}  // namespace
}  // namespace lumeroa::downloads
