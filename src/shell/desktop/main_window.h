#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/json.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace lumeroa::shell {

// The scheme the application's own pages load from ("lumeroa://app/index.html"): served from
// the embedded front-end with the content security policy as a response header.
inline constexpr std::string_view kAppScheme = "lumeroa";
inline constexpr std::string_view kAppOrigin = "lumeroa://app";
inline constexpr std::string_view kDevServer = "http://localhost:1420";

struct MainWindowOptions {
  // The loopback server's port and token: the asset endpoint the pages play media from.
  int asset_port = 0;
  std::string asset_token;
  // Loads the pages from the front-end's development server with the development policy.
  bool development = false;
};

// The main window: undecorated, 1280 × 800 and never smaller than 960 × 640, one web view
// with the application's page. The page calls commands through the script message handler
// "lumeroa" and receives the events meant for the view "main"; the window commands of its
// own title bar are answered here. Main thread only; quits the main loop when the window is
// closed.
class MainWindow : public std::enable_shared_from_this<MainWindow> {
 public:
  // `prepare` runs once the window and its view exist, before the page starts to load.
  static std::shared_ptr<MainWindow> open(app::AppState& app, const MainWindowOptions& options,
                                          const std::function<void(MainWindow&)>& prepare = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  WebKitUserContentManager* content() const { return content_; }

  // The reply message for a window command of the title bar, in the transport's shapes;
  // nothing when `name` is not one.
  std::optional<core::Json> window_command(std::string_view name, const core::Json& arguments);

 private:
  MainWindow(app::AppState& app, const MainWindowOptions& options);
  void build(const std::function<void(MainWindow&)>& prepare);
  void deliver(const app::BusEvent& event);

  app::AppState& app_;
  MainWindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;

 public:
  // The last mouse press on the page, which a title-bar drag continues. Main thread.
  struct Press {
    int button = 0;
    int root_x = 0;
    int root_y = 0;
    unsigned time = 0;
  } last_press;
};

}  // namespace lumeroa::shell
