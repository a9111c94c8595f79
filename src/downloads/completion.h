// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/json.h"
#include "downloads/events.h"
#include "storage/storage.h"

namespace lumeroa::downloads {

// Writes the history row of a task that just ended (from the task as it stands now) and
// announces it as a `history` event. A failed write is dropped: no row, no event.
void record_history(storage::Storage& storage, EventChannel& events, const storage::Task& task,
                    storage::HistoryStatus status, const std::optional<std::string>& reason);

// The single consumer of the engine event channel. For each event, in arrival order: a
// completed task with a final path is first handed to the library (and waited for), then the
// event's JSON goes to the screens. Runs on its own thread until the channel closes or the
// forwarder is destroyed.
class EventForwarder {
 public:
  using Handoff = std::function<void(const storage::Task& completed)>;
  using Emit = std::function<void(const core::Json& event)>;

  EventForwarder(EventChannel& channel, Handoff handoff, Emit emit);
  ~EventForwarder();
  EventForwarder(const EventForwarder&) = delete;
  EventForwarder& operator=(const EventForwarder&) = delete;

 private:
  void run(std::stop_token stop);

  EventChannel& channel_;
  Handoff handoff_;
  Emit emit_;
  std::jthread thread_;  // last: starts after the members it uses
};

}  // namespace lumeroa::downloads
