// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumeroa::app {

// Who an event is for: every window, the views of one window, or one view.
struct EventTarget {
  enum class Kind { All, Window, View };
  Kind kind = Kind::All;
  std::string label;  // the window or view label for Window and View

  static EventTarget all() { return {}; }
  static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
  static EventTarget view(std::string label) { return {Kind::View, std::move(label)}; }
};

// One event as the shells deliver it: the payload is serialised once for every receiver.
struct BusEvent {
  std::string name;
  std::string payload;  // JSON text
  EventTarget target;
};

// Fans events out to the shells. Emitting never waits for a page and never fails the
// operation that emits: a receiver that throws is ignored, and with no receiver the event
// is simply dropped. Thread-safe.
class EventBus {
 public:
  using Receiver = std::function<void(const BusEvent& event)>;

  // Receivers are registered once per shell at start-up and live as long as the bus.
  void subscribe(Receiver receiver);
  void emit(std::string name, const core::Json& payload, EventTarget target = EventTarget::all());

 private:
  std::mutex mutex_;
  std::vector<Receiver> receivers_;  // guarded by mutex_
};

// Whether a view with this label, in a window with that label, receives an event.
bool event_reaches(const EventTarget& target, std::string_view window, std::string_view view);

}  // namespace lumeroa::app
