// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/completion.h"

#include "storage/history_store.h"

namespace lumeroa::downloads {

// Records ended tasks in the history and passes engine events on to the library and the screens.
// record_history inserts the row under the storage lock and emits only after releasing it.
// EventForwarder's constructor starts the thread that runs the receive loop, and its destructor
// stops and joins it.
void record_history(storage::Storage& storage, EventChannel& events, const storage::Task& task,
                    storage::HistoryStatus status, const std::optional<std::string>& reason) {
  auto entry = [&] {
    auto lock = storage.lock();
    return storage::insert_history(lock.connection(), task, status, reason);
  }();
  if (entry) emit_event(events, HistoryEvent{std::move(*entry)});
}

EventForwarder::EventForwarder(EventChannel& channel, Handoff handoff, Emit emit)
    : channel_(channel),
      handoff_(std::move(handoff)),
      emit_(std::move(emit)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

EventForwarder::~EventForwarder() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void EventForwarder::run(std::stop_token stop) {
  while (auto event = channel_.receive(stop)) {
    if (const auto* task_event = std::get_if<TaskEvent>(&*event)) {
      const auto& task = task_event->task;
      // Either callback may be empty; calling an empty std::function would throw, so each is
      // tested first.
      if (task.state == storage::TaskState::Completed && task.final_path && handoff_) {
        handoff_(task);
      }
    }
    if (emit_) emit_(to_json(*event));
  }
}

}  // namespace lumeroa::downloads
