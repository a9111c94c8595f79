// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "browser/controller.h"
#include "shell/desktop/view_bridge.h"

typedef struct _GtkOverlay GtkOverlay;

namespace lumeroa::shell {

class MainWindow;
class PageSession;

// The in-app browser's window on GTK and WebKitGTK: undecorated, 1280 × 760 at first and never
// smaller than 800 × 500, three web views stacked in a GtkOverlay — the toolbar page
// ("browser-ui"), the visited page ("browser-page", which has no bridge at all) and the
// transparent overlay page ("browser-overlay") — placed as the controller's layout says. It
// reports the page's navigation, title, response and key notifications to the controller and
// runs the media detection script every 3 seconds and after each completed navigation.
//
// The controller calls the `BrowserWindow` operations from command threads; they are carried
// over to the main thread. Everything else is main thread only.
class DesktopBrowser : public browser::BrowserWindow,
                       public std::enable_shared_from_this<DesktopBrowser> {
 public:
  static std::shared_ptr<DesktopBrowser> create(app::AppState& app, const PageOptions& options,
                                                std::weak_ptr<MainWindow> main);
  ~DesktopBrowser() override;
  DesktopBrowser(const DesktopBrowser&) = delete;
  DesktopBrowser& operator=(const DesktopBrowser&) = delete;

  std::expected<void, std::string> show() override;
  browser::PageResult navigate(const std::string& link) override;
  browser::PageResult act(browser::PageAction action) override;
  void relayout(const browser::BrowserState& state) override;
  void focus(browser::BrowserView view) override;
  void raise_main() override;
  std::expected<void, std::string> save_session() override;

  // Destroys the window if it is open (the application is closing).
  void close();

  GtkWindow* window() const { return window_; }
  // One of the three views by its label; null while the window is closed.
  WebKitWebView* view(std::string_view label) const;

 private:
  DesktopBrowser(app::AppState& app, const PageOptions& options, std::weak_ptr<MainWindow> main);
  void build();
  void connect_page();
  void place_views();
  void detect();
  // Shows our error page for a load of `address` that failed.
  void show_failure(const std::string& address, browser::LoadFailure failure);
  void destroyed();

  app::AppState& app_;
  browser::BrowserController& controller_;
  // The visited pages' profile, made when the window is first built and kept after it closes
  // (the sign-ins live in it). Set on the main thread; read by commands under the mutex.
  mutable std::mutex session_mutex_;
  std::shared_ptr<PageSession> page_session_;
  PageOptions options_;
  std::weak_ptr<MainWindow> main_;
  WindowChrome chrome_;
  GtkWindow* window_ = nullptr;
  GtkOverlay* stack_ = nullptr;
  WebKitWebView* toolbar_ = nullptr;
  WebKitWebView* page_ = nullptr;
  WebKitWebView* overlay_ = nullptr;
  unsigned detection_timer_ = 0;
  // From a navigation's start until it commits: address changes are redirects, not changes
  // within the document.
  bool provisional_ = false;
  bool showing_failure_ = false;  // the page view loads the error page of a failed load
  bool load_failed_ = false;      // the current load reported a failure (shown or not)
  std::string started_;           // the address of a load that started and has not committed
  // The state the views were last placed for.
  browser::BrowserState placed_;
};

}  // namespace lumeroa::shell
