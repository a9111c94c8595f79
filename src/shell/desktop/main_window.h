// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include "app/app_state.h"
#include "shell/desktop/clipboard_watch.h"
#include "shell/desktop/notifications.h"
#include "shell/desktop/tray_icon.h"
#include "shell/desktop/view_bridge.h"

typedef struct _GtkDialog GtkDialog;

namespace lumeroa::shell {

// The main window: undecorated, 1280 × 800 and never smaller than 960 × 640, one web view
// with the application's page. The page calls commands through the script message handler
// "lumeroa" and receives the events meant for the view "main"; the window commands of its
// own title bar are answered here. Main thread only; quits the main loop when the window is
// closed. A user's close (the title bar's button, the window manager's close) hides the
// window when the setting "close to tray" is on and a tray shows the icon; otherwise, while
// downloads run, it first asks whether to quit, unless the setting "ask before quitting" is
// off. The tray's Quit asks the same question.
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  // `prepare` runs once the window and its view exist, before the page starts to load (and
  // before the tray icon, the notifications and the clipboard watch are made). With
  // `start_in_tray` (a start with the desktop session) the window stays hidden when "close
  // to tray" is on and a tray shows the icon.
  static std::shared_ptr<MainWindow> open(app::AppState& app, const PageOptions& options,
                                          const std::function<void(MainWindow&)>& prepare = {},
                                          bool start_in_tray = false);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Shows the window (un-minimised, out of the tray) and gives it the focus.
  void raise();
  // The tray's Quit: asks first while downloads run (unless the setting says not to).
  void quit();

  // Closes the window without the question about running downloads: for a close that is
  // not the user's (SIGINT/SIGTERM, the test driver).
  void close_without_asking();

  // The open question about running downloads, null while none is shown.
  GtkDialog* quit_question() const { return question_; }

 private:
  MainWindow(app::AppState& app, const PageOptions& options);
  void build(const std::function<void(MainWindow&)>& prepare, bool start_in_tray);
  // On a user's close: true when the window stays (hidden in the tray, or held for the
  // question, shown or already open).
  bool hold_close();
  bool closes_to_tray() const;
  // The number of running downloads to ask about before quitting; 0 when not to ask.
  std::size_t downloads_to_ask_about() const;
  void ask_about(std::size_t running);
  void answer_question(int response);
  void tray_changed(bool shown);
  std::optional<core::Json> local_command(std::string_view name, const core::Json& arguments);
  void dismiss_question();

  app::AppState& app_;
  PageOptions options_;
  WindowChrome chrome_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkDialog* question_ = nullptr;
  std::unique_ptr<ClipboardWatch> clipboard_;
  std::unique_ptr<DownloadNotifications> notifications_;
  std::unique_ptr<TrayIcon> tray_;
  bool waiting_for_tray_ = false;  // started hidden until the tray is known to show the icon
  bool quitting_ = false;          // the close goes ahead without asking
};

}  // namespace lumeroa::shell
