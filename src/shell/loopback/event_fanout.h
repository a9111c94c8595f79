// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/event_bus.h"

namespace lumeroa::shell {

// Hands every bus event meant for the main window's page to each connected event stream.
// Each event is formatted once and shared by the streams. A stream is told when it has
// something to send (once until it takes it), so a server thread can wait on many streams
// without a thread for each. Each stream's queue is bounded: a stream that does not keep
// up is marked overflowed, and its connection is ended rather than making the application
// wait or grow. Thread-safe.
class EventFanout {
 public:
  using Text = std::shared_ptr<const std::string>;

  class Stream {
   public:
    struct Batch {
      std::vector<Text> events;  // server-sent-event text, oldest first
      bool overflowed = false;   // events were lost: the reader fell too far behind
      bool closed = false;       // the fan-out is closing or the stream was closed
    };
    // Everything queued so far; the next event after this notifies again.
    Batch take();
    // Whether the reader fell too far behind (the stream must end), without taking anything.
    bool overflowed();

   private:
    friend class EventFanout;
    std::mutex mutex_;
    std::vector<Text> queue_;       // guarded by mutex_
    std::size_t queued_bytes_ = 0;  // guarded by mutex_
    bool overflowed_ = false;       // guarded by mutex_
    bool closed_ = false;           // guarded by mutex_
    bool notified_ = false;         // guarded by mutex_: `ready_` ran and `take` has not
    std::function<void()> ready_;   // set at open, never changed
  };

  explicit EventFanout(std::size_t queue_limit_bytes) : queue_limit_bytes_(queue_limit_bytes) {}

  // A new stream; `ready` runs (on the delivering thread, without locks held) when the
  // stream has something to take or has been closed.
  std::shared_ptr<Stream> open(std::function<void()> ready);
  // The reader is done with `stream` (its `ready` does not run for this).
  void close(const std::shared_ptr<Stream>& stream);
  // Ends every stream, now and for streams opened later.
  void close_all();
  std::size_t size() const;

  // Queues `event` on every stream if the main window's page is among its receivers.
  void deliver(const app::BusEvent& event);

 private:
  static void mark_closed(Stream& stream);

  const std::size_t queue_limit_bytes_;
  mutable std::mutex mutex_;
  std::unordered_set<std::shared_ptr<Stream>> streams_;  // guarded by mutex_
  bool closing_ = false;                                 // guarded by mutex_
};

}  // namespace lumeroa::shell
