#pragma once

#include <functional>
#include <memory>

#include "app/app_state.h"
#include "shell/desktop/view_bridge.h"

namespace lumeroa::shell {

// The main window: undecorated, 1280 × 800 and never smaller than 960 × 640, one web view
// with the application's page. The page calls commands through the script message handler
// "lumeroa" and receives the events meant for the view "main"; the window commands of its
// own title bar are answered here. Main thread only; quits the main loop when the window is
// closed.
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

 private:
  MainWindow(app::AppState& app, const PageOptions& options);
  void build(const std::function<void(MainWindow&)>& prepare);

  app::AppState& app_;
  PageOptions options_;
  WindowChrome chrome_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace lumeroa::shell
