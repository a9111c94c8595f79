// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/channel.h"
#include "core/json.h"
#include "storage/history_store.h"
#include "storage/task_store.h"

namespace lumeroa::downloads {

// What an engine reports while it runs.
struct ProgressReport {
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  double bytes_per_sec = 0;
  bool supports_resume = false;
  bool processing = false;  // the engine has entered post-processing
  // How much of the post-processing is done, 0 to 1, when the engine can tell.
  std::optional<double> processed;
};

// The messages the download engine publishes; the screens receive them as
// `downloads://event` with {"type", "payload"}.
struct ProgressEvent {
  std::string id;
  ProgressReport report;
};
struct TaskEvent {
  storage::Task task;
};
struct RemovedEvent {
  std::string id;
};
struct RetryingEvent {
  std::string id;
  std::uint32_t retry = 0;    // the attempt count after the failure
  std::uint64_t in_secs = 1;  // whole seconds of the delay, at least 1
  std::string reason;
};
struct HistoryEvent {
  storage::HistoryEntry entry;
};
using EngineEvent =
    std::variant<ProgressEvent, TaskEvent, RemovedEvent, RetryingEvent, HistoryEvent>;

// Whole seconds left at the reported speed; nothing without a total, past the total or below
// one byte per second.
std::optional<std::uint64_t> eta_secs(const ProgressReport& report);

core::Json to_json(const EngineEvent& event);
core::Json to_json(const storage::HistoryEntry& entry);

// The engine's event channel: bounded, so a stalled reader can never block a download.
inline constexpr std::size_t kEventChannelCapacity = 1024;
class EventChannel : public core::BoundedChannel<EngineEvent> {
 public:
  EventChannel() : BoundedChannel(kEventChannelCapacity) {}
};

// Queues an event without waiting; when the channel is full or closed the event is dropped
// (the screens catch up on their next listing). Thread-safe.
void emit_event(EventChannel& channel, EngineEvent event);

}  // namespace lumeroa::downloads
