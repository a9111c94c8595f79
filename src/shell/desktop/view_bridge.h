// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/event_bus.h"
#include "core/json.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

// What the application's own web views share: the pages' scheme, the command bridge of a
// view, event delivery and the window commands of a title bar that a page draws itself. Main
// thread only.
namespace lumeroa::shell {

// The scheme the application's own pages load from ("lumeroa://app/index.html"): served from
// the embedded front-end with the content security policy as a response header.
inline constexpr std::string_view kAppScheme = "lumeroa";
inline constexpr std::string_view kAppOrigin = "lumeroa://app";
inline constexpr std::string_view kDevServer = "http://localhost:1420";

struct PageOptions {
  // The loopback server's port and token: the asset endpoint the pages play media from.
  int asset_port = 0;
  std::string asset_token;
  // Loads the pages from the front-end's development server with the development policy.
  bool development = false;
};

// Creates the web context of the application's own pages (WebKit's default one: its process
// pool and its EGL display), the costliest part of making the first view. It needs nothing of
// the application, so the desktop shell makes it while the application starts on another
// thread. Idempotent.
void make_app_web_context();

// Registers the application's scheme on the default web context, once per process. Only views
// marked with `mark_own_view` get an answer from it: a visited site cannot even read the
// application's files.
void register_app_scheme(const PageOptions& options);
void mark_own_view(WebKitWebView* view);

// The address of one of the application's pages ("index.html") and whether `uri` is one.
std::string page_address(const PageOptions& options, std::string_view page);
bool own_page(std::string_view uri, const PageOptions& options);

// A web view for one of the application's own pages: the command bridge (script message
// handler "lumeroa") answering as `view`, the asset endpoint announced to the page, the
// navigation kept to the application's pages and the development policy when asked for.
// `local` answers the commands the shell handles itself (a title bar's window commands);
// nothing means the command goes to the application. With `related` (another of the
// application's own views) the new view shares its web process instead of starting one.
using LocalCommands =
    std::function<std::optional<core::Json>(std::string_view name, const core::Json& arguments)>;
WebKitWebView* create_app_view(app::AppState& app, const PageOptions& options, std::string view,
                               LocalCommands local, WebKitWebView* related = nullptr);

// Hands an event to the page in `view` (through the sink its transport set up).
void deliver_event(WebKitWebView* view, const app::BusEvent& event);

// The window commands of a title bar drawn by the page: close, minimise, maximise, dragging
// and full screen for `window`. The mouse presses on `view` are tracked so that a drag can
// continue the press that started it.
class WindowChrome {
 public:
  WindowChrome(app::AppState& app, std::string view) : app_(app), view_(std::move(view)) {}
  ~WindowChrome();
  WindowChrome(const WindowChrome&) = delete;
  WindowChrome& operator=(const WindowChrome&) = delete;
  void track(GtkWindow* window, WebKitWebView* view);
  // The reply message for a window command; nothing when `name` is not one, or while the
  // window it needs is not tracked.
  std::optional<core::Json> command(std::string_view name, const core::Json& arguments);

 private:
  app::AppState& app_;
  std::string view_;
  GtkWindow* window_ = nullptr;

 public:
  struct Press {
    int button = 0;
    int root_x = 0;
    int root_y = 0;
    unsigned time = 0;
  } last_press;
};

}  // namespace lumeroa::shell
