// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "browser/address.h"
#include "browser/detection.h"
#include "browser/layout.h"
#include "browser/load_failure.h"
#include "browser/media.h"
#include "core/json.h"

namespace lumeroa::browser {

// The browser window's labels: the window and its three views.
inline constexpr std::string_view kBrowserWindow = "browser";
inline constexpr std::string_view kToolbarView = "browser-ui";
inline constexpr std::string_view kPageView = "browser-page";
inline constexpr std::string_view kOverlayView = "browser-overlay";

inline constexpr std::string_view kStateEvent = "browser://state";
inline constexpr std::string_view kShortcutEvent = "browser://shortcut";
inline constexpr std::string_view kNavigateEvent = "app://navigate";

enum class PageAction { Back, Forward, Reload, Stop };
enum class BrowserView { Toolbar, Page, Overlay };

// Keys the browser takes from the visited page before the page sees them.
enum class Shortcut { FocusAddress, OpenSheet, Reload };
std::string_view shortcut_name(Shortcut shortcut);  // "Ctrl+L", "Ctrl+Shift+S", "F5"

// The key of a key press as far as the shortcuts care.
enum class Key { L, S, F5, Other };
std::optional<Shortcut> match_shortcut(Key key, bool control, bool shift);

// Why the page view did not do what it was asked.
struct PageRefusal {
  bool closed = false;  // there is no page view: the window is gone
  std::string text;     // otherwise the platform's reason
};
using PageResult = std::expected<void, PageRefusal>;

// The window side of the browser, which the desktop shell provides. The controller calls it
// from any thread without any lock held; an implementation hands the work to its window
// thread.
class BrowserWindow {
 public:
  virtual ~BrowserWindow() = default;
  // Raises the window, or creates it with its three views. Creating calls the controller's
  // `window_created` before the views load. The platform's error text on failure.
  virtual std::expected<void, std::string> show() = 0;
  virtual PageResult navigate(const std::string& link) = 0;
  virtual PageResult act(PageAction action) = 0;
  // Places the views for `state`; must not wait for the window thread.
  virtual void relayout(const BrowserState& state) = 0;
  virtual void focus(BrowserView view) = 0;
  // Un-minimises the main window and gives it the focus.
  virtual void raise_main() = 0;
  // Hands the page view's cookies to the application's session store and returns once they
  // are there (bounded; the platform's error text when that failed).
  virtual std::expected<void, std::string> save_session() = 0;
};

// What a request for media found on the visited page sends, as the page itself did.
struct PageContext {
  std::optional<std::string> referer;     // the visited page, when it is a web page
  std::optional<std::string> user_agent;  // the page view's
};

// The in-app browser's state and behaviour, independent of the toolkit. Commands come in on
// any thread; the window reports its page's notifications from its own thread. The state is
// only touched under the mutex; events go out after it is released, one emission at a time so
// that the views receive the states in the order they were taken.
class BrowserController {
 public:
  // Who an event goes to: one of the browser's own views, or the main window.
  enum class Receiver { Toolbar, Overlay, MainWindow };
  using Emit =
      std::function<void(std::string_view event, const core::Json& payload, Receiver receiver)>;
  using Result = std::expected<void, BrowserError>;

  explicit BrowserController(Emit emit);

  // The desktop shell's window side. Without one (the serve shell) every command answers
  // "browser_failed".
  void attach(std::shared_ptr<BrowserWindow> window);

  // Commands.
  Result open(const std::optional<std::string>& url);
  Result navigate(std::string_view address);
  Result nav(std::string_view action);
  std::expected<core::Json, BrowserError> state();
  // `media_id` (with "player") is the library item the Player is to play.
  Result show_in_app(std::string_view screen, std::optional<std::int64_t> media_id = std::nullopt);
  Result sheet(bool open);
  Result fab_size(const core::Json& width, const core::Json& height);
  // Opens the browser at `url` (a link that passed the link check) with the sign-in bar for
  // `site`; `signin_done` ends it: the session is saved and the sign-in it was for answered.
  Result sign_in_start(const std::string& url, const std::string& site);
  std::expected<SignIn, BrowserError> sign_in_done();

  // The page media found on it is fetched for; nothing while no web page is shown.
  PageContext page_context() const;
  // The page view's User-Agent, told by the window when it makes the view.
  void set_user_agent(std::string user_agent);

  // Notifications of the window and its page view (window thread).
  void window_created();
  void window_destroyed();
  void navigation_started(std::string_view target);
  void source_changed(std::string_view source, bool same_document, bool can_go_back,
                      bool can_go_forward);
  void navigation_completed(bool can_go_back, bool can_go_forward);
  // The page at `address` could not be loaded: loading ends, the address stays, and the state
  // says why (the window shows its error page in the page view).
  void navigation_failed(std::string_view address, LoadFailure failure);
  void title_changed(std::string_view title);
  void response_received(const ObservedResponse& response);
  void script_result(std::string_view json_text);
  // Acts on a shortcut caught in the page view and tells the toolbar page.
  void shortcut(Shortcut shortcut);
  // Whether the detection script should run now: never on the start page or while the window
  // is minimised.
  bool detection_due(bool minimized) const;

  BrowserState snapshot() const;

 private:
  std::shared_ptr<BrowserWindow> window() const;
  Result navigate_page(const std::string& link, BrowserWindow& window);
  // Applies `change` under the lock; when it reports a change, emits the state.
  template <typename Change>
  void update(Change change);
  void emit_state();

  Emit emit_;
  mutable std::mutex mutex_;
  BrowserState state_;                     // guarded by mutex_
  std::string user_agent_;                 // guarded by mutex_
  std::shared_ptr<BrowserWindow> window_;  // guarded by mutex_
  std::mutex emitting_;                    // one state emission at a time
};

// The answer of every browser command where no desktop window exists.
BrowserError browser_unavailable();

}  // namespace lumeroa::browser
