// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

#include "app/app_state.h"
#include "shell/desktop/clipboard_watch.h"
#include "shell/desktop/notifications.h"
#include "shell/desktop/view_bridge.h"

typedef struct _GtkDialog GtkDialog;

namespace lumeroa::shell {

// The main window: undecorated, 1280 × 800 and never smaller than 960 × 640, one web view
// with the application's page. The page calls commands through the script message handler
// "lumeroa" and receives the events meant for the view "main"; the window commands of its
// own title bar are answered here. Main thread only; quits the main loop when the window is
// closed. A user's close (the title bar's button, the window manager's close) while downloads
// run first asks whether to quit, unless the setting "ask before quitting" is off.
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  // `prepare` runs once the window and its view exist, before the page starts to load.
  static std::shared_ptr<MainWindow> open(app::AppState& app, const PageOptions& options,
                                          const std::function<void(MainWindow&)>& prepare = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Un-minimises the window and gives it the focus.
  void raise();

  // Closes the window without the question about running downloads: for a close that is
  // not the user's (SIGINT/SIGTERM, the test driver).
  void close_without_asking();

  // The open question about running downloads, null while none is shown.
  GtkDialog* quit_question() const { return question_; }

 private:
  MainWindow(app::AppState& app, const PageOptions& options);
  void build(const std::function<void(MainWindow&)>& prepare);
  // On a user's close: true when the close is held for the question (shown or already open).
  bool hold_close_for_question();
  void answer_question(int response);
  void dismiss_question();

  app::AppState& app_;
  PageOptions options_;
  WindowChrome chrome_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkDialog* question_ = nullptr;
  std::unique_ptr<ClipboardWatch> clipboard_;
  std::unique_ptr<DownloadNotifications> notifications_;
  bool quitting_ = false;  // the close goes ahead without asking
};

}  // namespace lumeroa::shell
