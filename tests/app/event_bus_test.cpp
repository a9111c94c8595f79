// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/event_bus.h"

#include <gtest/gtest.h>

namespace lumeroa::app {
namespace {

// The throwing receiver is subscribed first, so the second one sees events only if the bus goes on
// after an exception.
TEST(EventBus, DeliversSerialisedOnceAndSurvivesBadReceivers) {
  EventBus bus;
  bus.emit("library://changed", nullptr);  // no receiver: dropped without error
  std::vector<std::string> seen;
  bus.subscribe([](const BusEvent&) { throw std::runtime_error("page gone"); });
  bus.subscribe([&](const BusEvent& e) { seen.push_back(e.name + " " + e.payload); });
  core::Json payload = core::Json::object();
  payload["type"] = "removed";
  bus.emit("downloads://event", payload);
  // The receiver still gets this event though it is addressed to one view: the bus hands over
  // every event, and event_reaches is what tells whom a target means.
  bus.emit("app://navigate", core::Json("library"), EventTarget::view("main"));
  EXPECT_EQ(seen, (std::vector<std::string>{R"(downloads://event {"type":"removed"})",
                                            R"(app://navigate "library")"}));
}

// A window target matches by the window's name and so covers whichever view is in it; a view
// target has to match the view's own name, and sharing the window is not enough.
TEST(EventBus, TargetsChooseTheirReceivers) {
  EXPECT_TRUE(event_reaches(EventTarget::all(), "browser", "browser-page"));
  EXPECT_TRUE(event_reaches(EventTarget::window("browser"), "browser", "browser-ui"));
  EXPECT_FALSE(event_reaches(EventTarget::window("browser"), "main", "main"));
  EXPECT_TRUE(event_reaches(EventTarget::view("browser-ui"), "browser", "browser-ui"));
  EXPECT_FALSE(event_reaches(EventTarget::view("browser-ui"), "browser", "browser-overlay"));
}

}  // namespace
}  // namespace lumeroa::app
