// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/controller.h"

#include <utility>

#include "browser/error_codes.h"
#include "core/unicode.h"

namespace lumeroa::browser {

namespace {

// Holds the in-app browser's state and passes it between the commands, the page view's
// notifications and the window. A command copies the window pointer, answers with a refusal when
// there is none, and calls the window without mutex_ held. Changes made through update() end in
// emit_state(), which sends one snapshot to the toolbar and the overlay and has the window place
// its views. Creating the window replaces the whole state, so whatever must survive show() is
// written after it.
constexpr std::size_t kMaxTitleCharacters = 300;
constexpr std::string_view kBlank = "about:blank";

// Counts code points rather than bytes, so the cut never splits a multi-byte character: 300
// letters of two bytes each keep all 600 bytes. Shorter text is kept to its end.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    core::next_code_point(text, pos);
  }
  return core::to_valid_utf8(text.substr(0, pos));
}

BrowserError closed() {
  return {error_codes::kBrowserClosed, "The browser window is closed"};
}

// A closed page view takes precedence; the platform's text is used only while the view exists.
BrowserError refused(const PageRefusal& refusal) {
  return refusal.closed ? closed() : BrowserError{error_codes::kNavigationFailed, refusal.text};
}

// Findings belong to one document. Callers pass the shared state, so they must hold mutex_.
void clear_page_findings(BrowserState& state) {
  state.media.clear();
  state.stream_player = false;
}

}  // namespace

std::string_view shortcut_name(Shortcut shortcut) {
  switch (shortcut) {
    case Shortcut::FocusAddress:
      return "Ctrl+L";
    case Shortcut::OpenSheet:
      return "Ctrl+Shift+S";
    case Shortcut::Reload:
      return "F5";
  }
  // Reached only by a value outside the enum. Without a default case the compiler can warn about a
  // shortcut that was added but not named.
  return "";
}

// The letters need their exact modifiers, so Ctrl+Shift+L matches nothing. F5 ignores Shift, but
// Ctrl+F5 is no shortcut.
std::optional<Shortcut> match_shortcut(Key key, bool control, bool shift) {
  if (key == Key::L && control && !shift) return Shortcut::FocusAddress;
  if (key == Key::S && control && shift) return Shortcut::OpenSheet;
  if (key == Key::F5 && !control) return Shortcut::Reload;
  return std::nullopt;
}

BrowserError browser_unavailable() {
  return {error_codes::kBrowserFailed,
          "The in-app browser is part of the desktop application. Start Lumeroa Media on a "
          "desktop with a display to browse and download from web pages."};
}

BrowserController::BrowserController(Emit emit) : emit_(std::move(emit)) {}

void BrowserController::attach(std::shared_ptr<BrowserWindow> window) {
  std::lock_guard lock(mutex_);
  window_ = std::move(window);
}

// Returns an owning copy, so the window outlives the caller's use of it even if attach() replaces
// it after the lock is released.
std::shared_ptr<BrowserWindow> BrowserController::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

BrowserState BrowserController::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void BrowserController::emit_state() {
  // Taken before the snapshot: were the state copied first, a slower thread could send its older
  // copy last. The order is emitting_, then mutex_, so callers must not hold mutex_, and emit_ and
  // relayout() must not cause another emission on the same thread.
  std::lock_guard order(emitting_);
  const BrowserState state = snapshot();
  const core::Json payload = state_json(state);
  emit_(kStateEvent, payload, Receiver::Toolbar);
  emit_(kStateEvent, payload, Receiver::Overlay);
  if (auto window = this->window()) window->relayout(state);
}

// The change runs with mutex_ held, so it must not call anything that locks it again, such as
// snapshot() or window(). Each emission takes a fresh snapshot, so two quick changes may send the
// newer state twice, but never an older one after it.
template <typename Change>
void BrowserController::update(Change change) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    changed = change(state_);
  }
  if (changed) emit_state();
}

BrowserController::Result BrowserController::open(const std::optional<std::string>& url) {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  // Shown before the address is checked, so a refused address still leaves the browser open.
  if (auto shown = window->show(); !shown) {
    return std::unexpected(BrowserError{error_codes::kBrowserFailed, shown.error()});
  }
  if (!url) return {};
  auto link = normalize_address(*url);
  if (!link) return std::unexpected(link.error());
  return navigate_page(*link, *window);
}

BrowserController::Result BrowserController::navigate(std::string_view address) {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  auto link = normalize_address(address);
  if (!link) return std::unexpected(link.error());
  return navigate_page(*link, *window);
}

// Does not check the link; that is up to the callers. The state is written before the window is
// asked, and a refusal does not roll it back: the address asked for stays.
BrowserController::Result BrowserController::navigate_page(const std::string& link,
                                                           BrowserWindow& window) {
  update([&](BrowserState& state) {
    state.start_page = false;
    state.sheet = false;
    state.url = link;
    return true;
  });
  if (auto done = window.navigate(link); !done) return std::unexpected(refused(done.error()));
  return {};
}

BrowserController::Result BrowserController::nav(std::string_view action) {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  if (action == "home") {
    {
      // Changed directly instead of through update(), so that the one emission comes after the
      // blank page has been requested.
      std::lock_guard lock(mutex_);
      state_.start_page = true;
      state_.sheet = false;
      state_.url.clear();
      state_.title.clear();
      state_.load_error.clear();
      clear_page_findings(state_);
    }
    const auto blank = window->navigate(std::string(kBlank));
    emit_state();
    // Any other refusal is ignored, since the start page is already set in the state; only a
    // missing window makes the command fail.
    if (!blank && blank.error().closed) return std::unexpected(closed());
    return {};
  }
  PageAction page_action;
  if (action == "back") {
    page_action = PageAction::Back;
  } else if (action == "forward") {
    page_action = PageAction::Forward;
  } else if (action == "reload") {
    page_action = PageAction::Reload;
  } else if (action == "stop") {
    page_action = PageAction::Stop;
  } else {
    return std::unexpected(BrowserError{error_codes::kInvalidAction, "Unknown browser action"});
  }
  // Writes nothing to the state; what the action leads to arrives through the page view's
  // notifications.
  if (auto done = window->act(page_action); !done) return std::unexpected(refused(done.error()));
  return {};
}

BrowserController::Result BrowserController::sign_in_start(const std::string& url,
                                                           const std::string& site) {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  // A window made now starts from a fresh state: the bar goes on once it is there.
  if (auto shown = window->show(); !shown) {
    return std::unexpected(BrowserError{error_codes::kBrowserFailed, shown.error()});
  }
  // Only one sign-in is held, so a second start replaces the first. It stays pending even if the
  // page view then refuses the link.
  update([&](BrowserState& state) {
    state.sign_in = SignIn{site, url};
    return true;
  });
  return navigate_page(url, *window);
}

std::expected<SignIn, BrowserError> BrowserController::sign_in_done() {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  // A copy, because the answer is still needed after the reset below.
  const auto pending = snapshot().sign_in;
  if (!pending) {
    return std::unexpected(
        BrowserError{error_codes::kInvalidAction, "No sign-in is waiting to be finished."});
  }
  // Saved before the sign-in is cleared: on failure it stays pending and can be finished again.
  // This may wait, so no lock is held.
  if (auto saved = window->save_session(); !saved) {
    return std::unexpected(BrowserError{error_codes::kBrowserFailed,
                                        "The session could not be saved: " + saved.error()});
  }
  update([](BrowserState& state) {
    state.sign_in.reset();
    return true;
  });
  window->raise_main();
  return *pending;
}

PageContext BrowserController::page_context() const {
  std::lock_guard lock(mutex_);
  PageContext context;
  if (!state_.start_page && !state_.url.empty() &&
      (state_.url.starts_with("http://") || state_.url.starts_with("https://"))) {
    context.referer = state_.url;
  }
  // Given on the start page too, unlike the referer; empty means the window has not told it yet.
  if (!user_agent_.empty()) context.user_agent = user_agent_;
  return context;
}

void BrowserController::set_user_agent(std::string user_agent) {
  std::lock_guard lock(mutex_);
  user_agent_ = std::move(user_agent);
}

std::expected<core::Json, BrowserError> BrowserController::state() {
  if (!window()) return std::unexpected(browser_unavailable());
  return state_json(snapshot());
}

BrowserController::Result BrowserController::show_in_app(std::string_view screen,
                                                         std::optional<std::int64_t> media_id) {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  if (screen != "downloads" && screen != "library" && screen != "player") {
    return std::unexpected(BrowserError{error_codes::kInvalidAction, "Unknown screen"});
  }
  // The Player with an item to play names it; every other request is the screen's name alone.
  core::Json payload(screen);
  // The payload has two shapes the receiver must accept: "library" is sent as a plain string,
  // "player" with item 7 as {"screen": "player", "mediaId": 7}. An item given with another screen
  // is dropped.
  if (screen == "player" && media_id) payload = {{"screen", screen}, {"mediaId", *media_id}};
  emit_(kNavigateEvent, payload, Receiver::MainWindow);
  window->raise_main();
  return {};
}

BrowserController::Result BrowserController::sheet(bool open) {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  bool opened = false;
  {
    std::lock_guard lock(mutex_);
    // On the start page a request to open becomes a close, not an error. The outcome is carried
    // out of the lock so that the focus below follows what was stored.
    state_.sheet = opened = open && !state_.start_page;
  }
  emit_state();
  window->focus(opened ? BrowserView::Overlay : BrowserView::Page);
  return {};
}

BrowserController::Result BrowserController::fab_size(const core::Json& width,
                                                      const core::Json& height) {
  auto window = this->window();
  if (!window) return std::unexpected(browser_unavailable());
  const auto size = fab_size_from(width, height);
  // An unusable size is ignored without an error, and the previous one stays in force.
  if (!size) return {};
  BrowserState state;
  {
    std::lock_guard lock(mutex_);
    state_.fab_size = size;
    state = state_;
  }
  // Only the placement depends on this call, so the views are moved without a state event.
  window->relayout(state);
  return {};
}

// Emits nothing, because show() calls this before the views load.
void BrowserController::window_created() {
  std::lock_guard lock(mutex_);
  state_ = fresh_state(true);
}

void BrowserController::window_destroyed() {
  update([](BrowserState& state) {
    state = fresh_state(false);
    return true;
  });
}

void BrowserController::navigation_started(std::string_view target) {
  // The blank page stands behind the start page, so its load must not appear as a visit.
  if (target == kBlank) return;
  update([&](BrowserState& state) {
    // A load the engine refuses at once starts without an address; the one asked for stays.
    if (!target.empty()) state.url = target;
    state.loading = true;
    state.load_error.clear();
    state.title.clear();
    state.sheet = false;
    clear_page_findings(state);
    return true;
  });
}

void BrowserController::source_changed(std::string_view source, bool same_document,
                                       bool can_go_back, bool can_go_forward) {
  update([&](BrowserState& state) {
    // Compared as a whole at the end, so a repeated notification that alters nothing sends no
    // event.
    const BrowserState before = state;
    if (source != state.url && source != kBlank) {
      state.url = source;
      // A move within the document starts no new load, so old findings are dropped here. For a
      // full load navigation_started() has done that, and clearing again could lose media found
      // since.
      if (same_document) clear_page_findings(state);
    }
    state.can_go_back = can_go_back;
    state.can_go_forward = can_go_forward;
    return state != before;
  });
}

// Leaves load_error alone, so a failure reported just before stays visible.
void BrowserController::navigation_completed(bool can_go_back, bool can_go_forward) {
  update([&](BrowserState& state) {
    state.loading = false;
    state.can_go_back = can_go_back;
    state.can_go_forward = can_go_forward;
    return true;
  });
}

void BrowserController::navigation_failed(std::string_view address, LoadFailure failure) {
  update([&](BrowserState& state) {
    // Without a usable address the one already in the state remains, so the failure is still tied
    // to what was asked for.
    if (!address.empty() && address != kBlank) state.url = address;
    state.loading = false;
    state.title.clear();
    state.load_error = load_failure_name(failure);
    clear_page_findings(state);
    return true;
  });
}

void BrowserController::title_changed(std::string_view title) {
  update([&](BrowserState& state) {
    state.title = first_characters(title, kMaxTitleCharacters);
    return true;
  });
}

void BrowserController::response_received(const ObservedResponse& response) {
  // Responses that change nothing return false, so ordinary page traffic does not flood the views
  // with events.
  update([&](BrowserState& state) { return observe_response(state, response); });
}

void BrowserController::script_result(std::string_view json_text) {
  update([&](BrowserState& state) { return take_script_result(state, json_text); });
}

void BrowserController::shortcut(Shortcut shortcut) {
  auto window = this->window();
  if (!window) return;
  switch (shortcut) {
    case Shortcut::FocusAddress:
      window->focus(BrowserView::Toolbar);
      break;
    case Shortcut::OpenSheet:
      (void)sheet(true);
      break;
    case Shortcut::Reload:
      (void)window->act(PageAction::Reload);
      break;
  }
  // Sent after the action was requested, and even if it was refused, as those results are
  // discarded.
  emit_(kShortcutEvent, core::Json(shortcut_name(shortcut)), Receiver::Toolbar);
}

bool BrowserController::detection_due(bool minimized) const {
  // Commands on other threads change start_page, so even this single read needs the lock.
  std::lock_guard lock(mutex_);
  return !minimized && !state_.start_page;
}

}  // namespace lumeroa::browser
