// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace lumeroa::app {
class AppState;
}  // namespace lumeroa::app

namespace lumeroa::shell {

class MainWindow;

// Tells the user through the desktop's notification server (org.freedesktop.Notifications on
// the session bus) when a download completes or fails while the main window is in the
// background and the setting "notifications" is on. A completed download offers Play and Show
// in folder, and a click on it shows the item in the Player; a click on a failed one shows the
// Downloads screen. Without a session bus or a notification server nothing is shown and nothing
// waits: every bus call is asynchronous. Main thread only; lives inside the main window.
class DownloadNotifications {
 public:
  DownloadNotifications(app::AppState& app, MainWindow& window);
  ~DownloadNotifications();
  DownloadNotifications(const DownloadNotifications&) = delete;
  DownloadNotifications& operator=(const DownloadNotifications&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace lumeroa::shell
