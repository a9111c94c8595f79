#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "app/event_bus.h"

namespace lumeroa::shell {

// Hands every bus event meant for the main window's page to each connected event stream.
// Each stream has its own bounded queue: a stream that does not keep up loses its oldest
// events rather than making the application wait or grow without bound. Thread-safe.
class EventFanout {
 public:
  class Stream {
   public:
    // The next event as server-sent-event text, or nothing when `wait` passed without one
    // or the fan-out is closing (then `closed()` is true).
    std::optional<std::string> next(std::chrono::milliseconds wait);
    bool closed() const;

   private:
    friend class EventFanout;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;  // guarded by mutex_
    bool closed_ = false;            // guarded by mutex_
  };

  static constexpr std::size_t kQueueLimit = 4096;

  std::shared_ptr<Stream> open();
  void close(const std::shared_ptr<Stream>& stream);
  // Ends every stream, now and for streams opened later.
  void close_all();

  // Queues `event` on every stream if the main window's page is among its receivers.
  void deliver(const app::BusEvent& event);

 private:
  std::mutex mutex_;
  std::unordered_set<std::shared_ptr<Stream>> streams_;  // guarded by mutex_
  bool closing_ = false;                                 // guarded by mutex_
};

}  // namespace lumeroa::shell
