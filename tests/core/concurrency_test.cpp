#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/channel.h"
#include "core/thread_pool.h"

namespace lumeroa::core {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, FullChannelDropsWithoutBlockingAndKeepsOrder) {
  BoundedChannel<int> channel(1024);
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(channel.try_send(i));
  // Sends past the capacity return at once and lose the value.
  EXPECT_FALSE(channel.try_send(1024));
  EXPECT_FALSE(channel.try_send(1025));
  EXPECT_EQ(channel.size(), 1024u);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(channel.receive(), i);
  EXPECT_TRUE(channel.try_send(7));
  EXPECT_EQ(channel.receive(), 7);
}

TEST(BoundedChannel, CloseDrainsThenEndsAndStopWakesAWaitingReceiver) {
  BoundedChannel<int> channel(4);
  channel.try_send(1);
  channel.close();
  EXPECT_FALSE(channel.try_send(2));
  EXPECT_EQ(channel.receive(), 1);
  EXPECT_EQ(channel.receive(), std::nullopt);

  BoundedChannel<int> idle(4);
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] { return idle.receive(stop.get_token()); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_EQ(waiting.get(), std::nullopt);
  EXPECT_EQ(idle.receive_for(10ms), std::nullopt);
}

TEST(BoundedChannel, ManySendersOneReceiver) {
  BoundedChannel<int> channel(100000);
  {
    std::jthread a([&] {
      for (int i = 0; i < 5000; ++i) channel.try_send(i);
    });
    std::jthread b([&] {
      for (int i = 0; i < 5000; ++i) channel.try_send(-i - 1);
    });
  }
  long sum = 0;
  for (int i = 0; i < 10000; ++i) sum += *channel.receive();
  EXPECT_EQ(sum, -5000);  // 0..4999 and -1..-5000
}

TEST(ThreadPool, RunsEveryJobIncludingJobsSubmittedFromJobs) {
  std::atomic<int> done{0};
  {
    ThreadPool pool(3);
    EXPECT_EQ(pool.size(), 3u);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        pool.submit([&] { done.fetch_add(1); });
        done.fetch_add(1);
      }));
    }
    while (done.load() < 200) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(ThreadPool, DestructionWaitsForRunningJobs) {
  std::atomic<bool> finished{false};
  std::promise<void> started;
  {
    ThreadPool pool(1);
    pool.submit([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    started.get_future().wait();
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace lumeroa::core
