// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

// A job blocked for good (a call into a hung mount) must not hold up the pool's owner: the
// destructor gives up after its grace, drops the queued jobs and leaves the worker behind.
TEST(ThreadPool, DestructionGivesUpOnAStuckJobAfterItsGrace) {
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto queued = std::make_shared<int>(0);
  std::promise<void> started;
  auto pool = std::make_unique<ThreadPool>(1, 100ms);
  pool->submit([release, finished, &started] {
    started.set_value();
    release->get_future().wait();
    *finished = true;
  });
  pool->submit([queued] { ++*queued; });
  started.get_future().wait();

  auto destroyed = std::async(std::launch::async, [&] { pool.reset(); });
  const bool bounded = destroyed.wait_for(10s) == std::future_status::ready;
  if (!bounded) release->set_value();  // or the future would wait for the pool forever
  ASSERT_TRUE(bounded) << "waited for the stuck job";
  EXPECT_EQ(queued.use_count(), 1);  // dropped, never run
  EXPECT_EQ(*queued, 0);
  EXPECT_FALSE(finished->load());

  release->set_value();  // the left-behind worker still ends cleanly
  for (int i = 0; i < 1000 && !finished->load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace lumeroa::core
