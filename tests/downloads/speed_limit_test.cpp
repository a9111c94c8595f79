// SPDX-License-Identifier: GPL-3.0-or-later
// The speed cap on real transfers: the engine paces the body, the manager shares one cap among
// its downloads and changes it while they run. Only lower bounds on durations are asserted
// where the cap holds; where it is lifted, the bound is far from what the cap would take.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "downloads/http_engine.h"
#include "downloads/rate_limiter.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "manager_fixture.h"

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
using lumeroa::testing::wait_for;
using storage::TaskState;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MiB = 1024 * 1024;

class CountingSink : public ProgressSink {
 public:
  void report(const ProgressReport&) override {
    std::lock_guard lock(mutex_);
    ++reports_;
  }
  std::size_t reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t reports_ = 0;
};

std::shared_ptr<RateLimiter> capped_at(std::uint64_t bytes_per_sec) {
  auto limiter = std::make_shared<RateLimiter>();
  limiter->set_limit(bytes_per_sec);
  return limiter;
}

class SpeedCapEngineTest : public ::testing::Test {
 protected:
  DownloadJob job(const TestHttpServer& server, std::shared_ptr<RateLimiter> limiter) {
    fs::create_directories(temp_ / "out");
    return DownloadJob{.url = server.url("/clip.mp4"),
                       .part_path = temp_ / "out" / "clip.mp4.0123456789ab.part",
                       .dest_dir = temp_ / "out",
                       .file_name = "clip.mp4",
                       .rate_limiter = std::move(limiter)};
  }

  TempDir temp_;
  CountingSink sink_;
};

TEST_F(SpeedCapEngineTest, ACapPacesADirectDownload) {
  const std::string content = patterned_bytes(6 * MiB);
  TestHttpServer server([&](const TestRequest& r) { return serve_file(content, r); });
  auto client = *HttpClient::create({.read_timeout = 5s});
  HttpEngine engine(*client);
  const auto started = Clock::now();
  auto outcome = engine.download(job(server, capped_at(MiB)), sink_, {});
  const auto took = Clock::now() - started;
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_TRUE(read_file(outcome->final_path) == content);
  // One second's burst, then five more seconds for the other five MiB.
  EXPECT_GE(took, 5s);
}

// While a chunk waits for the cap the connection says nothing; that is not the silence the
// read timeout is for. Here the first 24 KiB wait a second and a half in one go, and the rest
// comes a tenth of a second after that wait, with a read timeout of 0.6 s.
TEST_F(SpeedCapEngineTest, AWaitForTheCapIsNotSilence) {
  constexpr std::uint64_t kCap = 16 * 1024;
  const std::string content = patterned_bytes(32 * 1024);
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    response.stall_after = 24 * 1024;
    response.stall = 1600ms;
    return response;
  });
  auto client = *HttpClient::create({.read_timeout = 600ms});
  HttpEngine engine(*client);
  auto limiter = capped_at(kCap);
  ASSERT_TRUE(limiter->acquire(kCap, {}));  // an empty bucket
  auto outcome = engine.download(job(server, limiter), sink_, {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_TRUE(read_file(outcome->final_path) == content);
}

// A stop ends the wait for the cap at once and keeps what the cap let through.
TEST_F(SpeedCapEngineTest, AStopEndsAWaitForTheCap) {
  constexpr std::uint64_t kCap = 8 * 1024;
  const std::string content = patterned_bytes(256 * 1024);
  TestHttpServer server([&](const TestRequest& r) { return serve_file(content, r); });
  auto client = *HttpClient::create({.read_timeout = 5s});
  HttpEngine engine(*client);
  const auto j = job(server, capped_at(kCap));
  std::stop_source stop;
  const auto started = Clock::now();
  auto running =
      std::async(std::launch::async, [&] { return engine.download(j, sink_, stop.get_token()); });
  ASSERT_TRUE(wait_for([&] { return sink_.reports() >= 1; }));
  ASSERT_EQ(running.wait_for(500ms), std::future_status::timeout);
  const auto asked = Clock::now();
  stop.request_stop();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - asked, 2s);  // generous: the promise is "at once"
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  auto outcome = running.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is<DownloadError::Canceled>()) << outcome.error().message();
  const std::string kept = read_file(j.part_path);
  EXPECT_GE(kept.size(), kCap);  // the first second's burst at least
  EXPECT_LE(static_cast<double>(kept.size()), kCap * elapsed + kCap);
  EXPECT_TRUE(kept == content.substr(0, kept.size()));
}

TEST_F(ManagerTest, TwoDownloadsShareOneCap) {
  const std::string first = patterned_bytes(3 * MiB);
  const std::string second = first.substr(MiB) + first.substr(0, MiB);
  TestHttpServer server([&](const TestRequest& r) {
    return serve_file(r.target == "/first.mp4" ? first : second, r);
  });
  start();
  manager_->set_speed_limit(MiB);
  EXPECT_EQ(manager_->speed_limit(), MiB);
  const auto started = Clock::now();
  const auto a = add(server.url("/first.mp4"), "http", "first.mp4");
  const auto b = add(server.url("/second.mp4"), "http", "second.mp4");
  manager_->schedule();
  ASSERT_TRUE(wait_for([&] { return manager_->running_count() == 2; }, 5s));
  ASSERT_TRUE(reaches(a, TaskState::Completed, 30s));
  ASSERT_TRUE(reaches(b, TaskState::Completed, 30s));
  const auto took = Clock::now() - started;
  EXPECT_TRUE(read_file(*task(a).final_path) == first);
  EXPECT_TRUE(read_file(*task(b).final_path) == second);
  // Six MiB in all: one second's burst, then five more seconds.
  EXPECT_GE(took, 5s);
}

TEST_F(ManagerTest, LiftingTheCapReachesARunningDownload) {
  const std::string content = patterned_bytes(6 * MiB);
  TestHttpServer server([&](const TestRequest& r) { return serve_file(content, r); });
  start();
  manager_->set_speed_limit(MiB / 2);  // capped, the file would take eleven seconds at least
  const auto started = Clock::now();
  const auto id = add(server.url("/clip.mp4"));
  manager_->schedule();
  ASSERT_TRUE(wait_for([&] { return task(id).state == TaskState::Downloading; }, 5s));
  std::this_thread::sleep_for(1s);
  EXPECT_NE(task(id).state, TaskState::Completed);
  manager_->set_speed_limit(0);
  EXPECT_EQ(manager_->speed_limit(), 0u);
  ASSERT_TRUE(reaches(id, TaskState::Completed, 30s));
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(read_file(*task(id).final_path) == content);
}

}  // namespace
}  // namespace lumeroa::downloads
