// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace lumeroa::core {

// Shared by the pool and its workers, which are detached: a worker that outlives the pool
// still finds everything it touches here.
struct ThreadPool::State {
  std::mutex mutex;
  std::condition_variable ready;           // a job was queued, or the pool closed
  std::condition_variable ended;           // a worker ended
  std::deque<std::function<void()>> jobs;  // guarded by mutex
  bool closed = false;                     // guarded by mutex
  std::size_t alive = 0;                   // workers still running; guarded by mutex
};

ThreadPool::ThreadPool(std::size_t threads, std::chrono::milliseconds grace)
    : state_(std::make_shared<State>()), size_(threads == 0 ? 1 : threads), grace_(grace) {
  for (std::size_t i = 0; i < size_; ++i) {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->alive;
    }
    std::thread([state = state_] { work(state); }).detach();
  }
}

ThreadPool::~ThreadPool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->jobs);
  }
  state_->ready.notify_all();
  dropped.clear();  // here, not on whichever thread lets go of the state last
  std::unique_lock lock(state_->mutex);
  state_->ended.wait_for(lock, grace_, [this] { return state_->alive == 0; });
}

bool ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->jobs.push_back(std::move(job));
  }
  state_->ready.notify_one();
  return true;
}

void ThreadPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->ready.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
    if (state->closed) break;
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --state->alive;
  state->ended.notify_all();
}

}  // namespace lumeroa::core
