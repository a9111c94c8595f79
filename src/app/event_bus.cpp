// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/event_bus.h"

namespace lumeroa::app {

void EventBus::subscribe(Receiver receiver) {
  std::lock_guard lock(mutex_);
  receivers_.push_back(std::move(receiver));
}

void EventBus::emit(std::string name, const core::Json& payload, EventTarget target) {
  BusEvent event{std::move(name), core::json_text(payload), std::move(target)};
  std::vector<Receiver> receivers;
  {
    std::lock_guard lock(mutex_);
    receivers = receivers_;
  }
  for (const auto& receive : receivers) {
    try {
      receive(event);
    } catch (...) {
      // A page that cannot take the event misses it; the emitter never learns of it.
    }
  }
}

bool event_reaches(const EventTarget& target, std::string_view window, std::string_view view) {
  switch (target.kind) {
    case EventTarget::Kind::All:
      return true;
    case EventTarget::Kind::Window:
      return target.label == window;
    case EventTarget::Kind::View:
      return target.label == view;
  }
  return false;
}

}  // namespace lumeroa::app
