// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace lumeroa::app {
class AppState;
}  // namespace lumeroa::app

namespace lumeroa::shell {

// To the main view when a tray comes or goes: {"available": bool}.
inline constexpr std::string_view kTrayChangedEvent = "tray://changed";

// The icon in the desktop's tray: a StatusNotifierItem (through libayatana-appindicator) whose
// menu has Show, Pause all, Resume all and Quit, and whose title — what trays show as its
// tooltip — sums up the downloads under way. Whether a tray shows it is known from the
// session bus: a StatusNotifierWatcher with a host registered. Without a session bus, a
// watcher or a host the item simply shows nowhere; the window must then stay the way to the
// application. Main thread only.
class TrayIcon {
 public:
  struct Actions {
    std::function<void()> show;
    std::function<void()> quit;
    // Once the tray's presence is first known, and on every change after that.
    std::function<void(bool shown)> tray_changed;
  };

  TrayIcon(app::AppState& app, Actions actions);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Whether a tray on the desktop shows the icon now.
  bool shown() const;
  // Whether that is known yet (the bus answers shortly after the start).
  bool known() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumeroa::shell
