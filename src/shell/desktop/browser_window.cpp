// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/browser_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "app/session_store.h"
#include "links/url.h"
#include "platform/glib_ptr.h"
#include "shell/desktop/main_loop.h"
#include "shell/desktop/main_window.h"
#include "shell/desktop/page_session.h"

namespace lumeroa::shell {

namespace {

using browser::BrowserView;
using browser::PageAction;
using browser::PageRefusal;
using browser::PageResult;

// Runs the built-in browser window: three WebKit views (toolbar, visited page, overlay) stacked in
// one undecorated GTK window, with the browser controller deciding what they show. Signals of the
// page view are turned into controller notifications, and requests come back through navigate,
// act, relayout and focus. GTK work belongs on the main thread, so callers from elsewhere either
// wait through on_main or leave a posted task that holds a weak pointer. The view pointers double
// as the open or closed state: destroyed() nulls them, and later tasks and requests check them
// before touching GTK. The page session is kept apart from the window and survives its closing.
constexpr unsigned kDetectionPeriodMs = 3000;

// Runs `work` on the main thread: at once when already there (the window's own notifications
// act through the controller too), else by waiting for the main loop.
template <typename F>
auto on_main(F work) -> std::invoke_result_t<F> {
  // The thread that owns the default context must not queue the work and wait for it: the loop
  // could not turn until this call returned, so the wait would never end.
  if (g_main_context_is_owner(g_main_context_default())) return work();
  return run_on_main(std::move(work));
}

// The visited page may only show web pages; everything else (files, the application's own
// scheme, script addresses, other schemes) is cancelled.
bool web_address(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri == "about:blank" ||
         uri == "about:srcdoc";
}

// WebKit's getters may return null, for instance for a page without a title, and building a
// std::string from null is undefined; null becomes the empty string here.
std::string text_of(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

// An absent header stays distinct from one that is present but empty. The header list itself is
// null for a response that did not come over HTTP.
std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// A resource of the page whose response is awaited, with what its request said.
struct PendingResource {
  // Guards `controller`: on_response uses that raw pointer only after finding that the browser
  // still exists. The struct is owned by the signal connection made in connect_page, which deletes
  // it.
  std::weak_ptr<DesktopBrowser> browser;
  browser::BrowserController* controller;
  std::optional<std::string> fetch_dest;
};

void on_response(WebKitWebResource* resource, GParamSpec*, gpointer data) {
  auto* pending = static_cast<PendingResource*>(data);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  // The property can be notified without a response, and a resource may outlive the browser; in
  // both cases there is nothing to report.
  if (response == nullptr || pending->browser.expired()) return;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  browser::ObservedResponse seen{
      .url = text_of(webkit_web_resource_get_uri(resource)),
      .fetch_dest = pending->fetch_dest,
      .status = static_cast<int>(webkit_uri_response_get_status_code(response)),
      .content_type = header(headers, "Content-Type").value_or(""),
      .content_length = header(headers, "Content-Length"),
      .content_range = header(headers, "Content-Range")};
  pending->controller->response_received(seen);
}

std::optional<browser::Key> key_of(guint keyval) {
  // Folding to lower case makes Shift and Caps Lock irrelevant to the letter: Ctrl+Shift+S arrives
  // as GDK_KEY_S and still gives Key::S. Whether Shift was held is read separately from the
  // event's state.
  switch (gdk_keyval_to_lower(keyval)) {
    case GDK_KEY_l:
      return browser::Key::L;
    case GDK_KEY_s:
      return browser::Key::S;
    case GDK_KEY_F5:
      return browser::Key::F5;
    default:
      return std::nullopt;
  }
}

// What a failed load means for the user; nothing for loads that were stopped on purpose (a
// cancelled navigation, a policy decision, a download), which show no error page.
std::optional<browser::LoadFailure> load_failure_of(const GError* error) {
  using browser::LoadFailure;
  if (error == nullptr) return LoadFailure::Other;
  // Has to come before the domain test below: a restricted port is itself a WEBKIT_POLICY_ERROR
  // and would otherwise be taken for a load stopped on purpose.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    return LoadFailure::RestrictedPort;
  }
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR ||
      (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    return std::nullopt;
  }
  if (error->domain == G_TLS_ERROR) return LoadFailure::Insecure;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailure::NotFound;
  // Codes not listed here leave the switch and go on to the text comparison, so a general I/O
  // error whose message mentions a certificate still ends as Insecure.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailure::Refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailure::TimedOut;
      case G_IO_ERROR_HOST_NOT_FOUND:
        return LoadFailure::NotFound;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return LoadFailure::Offline;
      default:
        break;
    }
  }
  // Some failures arrive only as the network library's sentence; that sentence never reaches
  // the user, it only sorts the failure.
  const std::string_view text = error->message != nullptr ? error->message : "";
  if (text.find("TLS") != std::string_view::npos ||
      text.find("certificate") != std::string_view::npos) {
    return LoadFailure::Insecure;
  }
  if (text.find("refused") != std::string_view::npos) return LoadFailure::Refused;
  return LoadFailure::Other;
}

}  // namespace

std::shared_ptr<DesktopBrowser> DesktopBrowser::create(app::AppState& app,
                                                       const PageOptions& options,
                                                       std::weak_ptr<MainWindow> main) {
  // The shared pointer must exist before the subscription, because the handler keeps a weak
  // pointer made from it. Being weak, the subscription does not keep the browser alive.
  std::shared_ptr<DesktopBrowser> browser(new DesktopBrowser(app, options, std::move(main)));
  // The browser's own pages get what is meant for them; the visited page never gets anything.
  app.events().subscribe([weak = std::weak_ptr(browser)](const app::BusEvent& event) {
    const bool toolbar =
        app::event_reaches(event.target, browser::kBrowserWindow, browser::kToolbarView);
    const bool overlay =
        app::event_reaches(event.target, browser::kBrowserWindow, browser::kOverlayView);
    if (!toolbar && !overlay) return;
    // The event is captured by value since the handler has returned by the time the task runs. The
    // window may have closed in between, so it is checked again on the main thread and the event
    // is then dropped.
    post_to_main([weak, event, toolbar, overlay] {
      auto self = weak.lock();
      if (!self || self->window_ == nullptr) return;
      if (toolbar) deliver_event(self->toolbar_, event);
      if (overlay) deliver_event(self->overlay_, event);
    });
  });
  return browser;
}

DesktopBrowser::DesktopBrowser(app::AppState& app, const PageOptions& options,
                               std::weak_ptr<MainWindow> main)
    : app_(app),
      controller_(app.browser()),
      options_(options),
      main_(std::move(main)),
      chrome_(app, std::string(browser::kToolbarView)) {}

DesktopBrowser::~DesktopBrowser() {
  close();
}

void DesktopBrowser::close() {
  // Destroying the window emits "destroy", which runs destroyed() and nulls window_. A second
  // call, such as the destructor's after an explicit close, therefore does nothing.
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::expected<void, std::string> DesktopBrowser::save_session() {
  std::shared_ptr<PageSession> session;
  {
    // The lock covers only the copying of the pointer. The copy keeps the session alive while it
    // saves, and build() is not held up by that work.
    std::lock_guard lock(session_mutex_);
    session = page_session_;
  }
  // Without a page view nothing can have changed since the profile was read.
  if (!session) return {};
  return session->save();
}

// Gives null for an unknown label, and for the three known labels too once destroyed() has run, so
// the result has to be checked before use.
WebKitWebView* DesktopBrowser::view(std::string_view label) const {
  if (label == browser::kToolbarView) return toolbar_;
  if (label == browser::kPageView) return page_;
  if (label == browser::kOverlayView) return overlay_;
  return nullptr;
}

std::expected<void, std::string> DesktopBrowser::show() {
  return on_main([this]() -> std::expected<void, std::string> {
    // One window at most: a second call brings the existing one back, first out of its minimized
    // state and then to the front, with its page untouched.
    if (window_ != nullptr) {
      gtk_window_deiconify(window_);
      gtk_window_present(window_);
      return {};
    }
    build();
    if (window_ == nullptr) return std::unexpected(std::string("cannot create the window"));
    return {};
  });
}

void DesktopBrowser::build() {
  controller_.window_created();
  const auto local = [this](std::string_view name, const core::Json& arguments) {
    return chrome_.command(name, arguments);
  };
  // The browser's two own pages share one web process: another would cost some 60 MiB for a
  // small page.
  toolbar_ = create_app_view(app_, options_, std::string(browser::kToolbarView), local);
  // The toolbar view is handed in as the one to share a process with, so it has to be created
  // first.
  overlay_ = create_app_view(app_, options_, std::string(browser::kOverlayView), local, toolbar_);
  // The overlay is a layer over the page: where its page paints nothing, the visited page
  // shows through. Only WebKit's compositor blends a view with what lies below it (painted
  // without it, the clear parts come out black), so this one view pays for it.
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(overlay_, &clear);
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(overlay_),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // A content manager of its own, without any message handler: the visited page has no way to
  // the application's commands.
  // It lives in a web context of its own, whose profile keeps the user's sign-ins.
  std::shared_ptr<PageSession> session;
  {
    std::lock_guard lock(session_mutex_);
    // Created for the first window and reused by later ones, since destroyed() leaves it in place.
    // The lock is the one save_session() takes to read the pointer.
    if (!page_session_) page_session_ = PageSession::create(app_.sessions());
    session = page_session_;
  }
  {
    const platform::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Content manager and web context are construct-only properties of a web view, so they must be
    // given here and cannot be set afterwards.
    page_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(),
                                     "web-context", session->context(), nullptr));
  }  // the view holds the content manager
  controller_.set_user_agent(webkit_settings_get_user_agent(webkit_web_view_get_settings(page_)));
  // The handlers are connected before the first load below, so the policy checks and the load
  // tracking already apply to the initial about:blank.
  connect_page();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Lumeroa Media — Browser");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, browser::kBrowserWidth, browser::kBrowserHeight);
  GdkGeometry limits{};
  limits.min_width = browser::kBrowserMinWidth;
  limits.min_height = browser::kBrowserMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  stack_ = GTK_OVERLAY(gtk_overlay_new());
  // The empty event box is the overlay's main child. The views are then added on top of it in
  // order, later ones covering earlier ones, which puts the browser's own overlay above the page.
  gtk_container_add(GTK_CONTAINER(stack_), gtk_event_box_new());
  for (WebKitWebView* view : {toolbar_, page_, overlay_}) {
    gtk_overlay_add_overlay(stack_, GTK_WIDGET(view));
  }
  // GtkOverlay asks for each view's rectangle whenever it allocates. The answer is computed from
  // placed_ and the stack's current size, so resizing the window needs no code of its own;
  // returning TRUE makes GTK use the rectangle instead of the child's alignment.
  g_signal_connect(stack_, "get-child-position",
                   G_CALLBACK(+[](GtkOverlay* stack, GtkWidget* child, GdkRectangle* place,
                                  gpointer data) -> gboolean {
                     auto* self = static_cast<DesktopBrowser*>(data);
                     const auto layout = browser::layout_browser(
                         self->placed_, gtk_widget_get_allocated_width(GTK_WIDGET(stack)),
                         gtk_widget_get_allocated_height(GTK_WIDGET(stack)));
                     const browser::Placement& at = child == GTK_WIDGET(self->toolbar_) ? layout.ui
                                                    : child == GTK_WIDGET(self->page_)
                                                        ? layout.page
                                                        : layout.overlay;
                     place->x = at.x;
                     place->y = at.y;
                     place->width = at.width;
                     place->height = at.height;
                     return TRUE;
                   }),
                   this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(stack_));
  chrome_.track(window_, toolbar_);
  // Cleanup hangs on the signal rather than on close(), so it also runs when the window is
  // destroyed in another way, such as by the window manager's close request.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<DesktopBrowser*>(data)->destroyed();
                   }),
                   this);

  // Must be set before the window is shown, because the position handler above reads placed_
  // during the first allocation.
  placed_ = controller_.snapshot();
  webkit_web_view_load_uri(toolbar_, page_address(options_, "browser.html").c_str());
  webkit_web_view_load_uri(overlay_, page_address(options_, "browser-overlay.html").c_str());
  webkit_web_view_load_uri(page_, "about:blank");
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Has to follow show_all, which makes the three views visible regardless of the layout; this
  // hides again those the current state does not show.
  place_views();
  gtk_widget_grab_focus(GTK_WIDGET(toolbar_));

  detection_timer_ = g_timeout_add(
      kDetectionPeriodMs,
      [](gpointer data) -> gboolean {
        static_cast<DesktopBrowser*>(data)->detect();
        return G_SOURCE_CONTINUE;
      },
      this);
}

void DesktopBrowser::connect_page() {
  WebKitSettings* settings = webkit_web_view_get_settings(page_);
  // Scripts may not open windows without a user's action. Requests that do follow a click still
  // arrive at the policy handler below.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(
      page_, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        // Response decisions are left to WebKit's default. The test also protects the cast below,
        // since only these two types carry a navigation policy decision.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          return FALSE;
        }
        auto* self = static_cast<DesktopBrowser*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri =
            text_of(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
          if (web_address(uri)) return FALSE;
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        // A new window never opens: a web address loads in this view instead.
        webkit_policy_decision_ignore(decision);
        // Narrower than web_address(): a new window for about:blank is dropped, as loading it here
        // would replace the user's page with an empty one.
        if (uri.starts_with("http://") || uri.starts_with("https://")) {
          // Posted so that the new load starts after this decision has been handled, and weakly
          // held because the browser may be gone by then.
          post_to_main([weak = self->weak_from_this(), uri] {
            if (auto browser = weak.lock()) (void)browser->controller_.navigate(uri);
          });
        }
        return TRUE;
      }),
      this);
  // Returning no widget refuses the new window, should a request get as far as asking for one.
  g_signal_connect(page_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(
      page_, "load-changed",
      G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<DesktopBrowser*>(data);
        // In an ordinary load, STARTED stores the address in started_, COMMITTED clears it, and
        // FINISHED finds it empty and reports completion. An address still there at FINISHED means
        // that nothing real was committed.
        switch (event) {
          case WEBKIT_LOAD_STARTED:
            self->provisional_ = true;
            // Each load begins with a clear mark; otherwise an earlier failure would hide a later
            // load that ends silently.
            self->load_failed_ = false;
            self->started_ = text_of(webkit_web_view_get_uri(view));
            // The error page of a failed load is not a navigation of the user's. (The failed
            // load itself still finishes before it starts.)
            if (self->showing_failure_) {
              self->showing_failure_ = false;
              break;
            }
            self->controller_.navigation_started(text_of(webkit_web_view_get_uri(view)));
            break;
          case WEBKIT_LOAD_COMMITTED:
            self->provisional_ = false;
            // A web address that commits as an empty about:blank was not loaded at all.
            if (text_of(webkit_web_view_get_uri(view)) != "about:blank") self->started_.clear();
            break;
          case WEBKIT_LOAD_FINISHED:
            self->provisional_ = false;
            // The engine ends a load it will not make at all (a port reserved for other
            // services) with an empty page and without a failure.
            if (!self->started_.empty() && !self->load_failed_ &&
                (self->started_.starts_with("http://") || self->started_.starts_with("https://"))) {
              // The engine gives no reason in this case, so one is inferred: an address that names
              // a port is taken to have hit a reserved one, while an address without a port gets
              // the general message.
              const auto link = links::parse_url(self->started_);
              self->show_failure(self->started_, link && link->port
                                                     ? browser::LoadFailure::RestrictedPort
                                                     : browser::LoadFailure::Other);
              self->started_.clear();
              // Leaves before navigation_completed(), so a load that was just reported as failed
              // is not also reported as complete.
              break;
            }
            self->started_.clear();
            self->controller_.navigation_completed(webkit_web_view_can_go_back(view) != FALSE,
                                                   webkit_web_view_can_go_forward(view) != FALSE);
            self->detect();
            break;
          default:
            break;
        }
      }),
      this);
  // A failed load shows our page in place of WebKit's, which would show the network library's
  // own text; the address stays the failed one, so the toolbar keeps it and Retry reloads it.
  g_signal_connect(page_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer data) -> gboolean {
                     // Set before the error is sorted, so that a load stopped on purpose also
                     // counts as explained and FINISHED does not show an error page for it.
                     static_cast<DesktopBrowser*>(data)->load_failed_ = true;
                     const auto failure = load_failure_of(error);
                     if (!failure) return FALSE;
                     static_cast<DesktopBrowser*>(data)->show_failure(text_of(uri), *failure);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(page_, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, gchar* uri, GTlsCertificate*,
                                  GTlsCertificateFlags, gpointer data) -> gboolean {
                     static_cast<DesktopBrowser*>(data)->show_failure(
                         text_of(uri), browser::LoadFailure::Insecure);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(
      page_, "notify::uri", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<DesktopBrowser*>(data);
        // While a load is provisional the view already names the address it is heading for; the
        // negated flag tells the controller whether the address belongs to a committed document.
        self->controller_.source_changed(text_of(webkit_web_view_get_uri(view)),
                                         !self->provisional_,
                                         webkit_web_view_can_go_back(view) != FALSE,
                                         webkit_web_view_can_go_forward(view) != FALSE);
      }),
      this);
  g_signal_connect(page_, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                     static_cast<DesktopBrowser*>(data)->controller_.title_changed(
                         text_of(webkit_web_view_get_title(view)));
                   }),
                   this);
  g_signal_connect(
      page_, "resource-load-started",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                     gpointer data) {
        auto* self = static_cast<DesktopBrowser*>(data);
        // Ownership passes to the connection below: its destroy notifier deletes the object when
        // the handler is disconnected or the resource is finalized, even if no response ever came.
        auto* pending = new PendingResource();
        pending->browser = self->weak_from_this();
        pending->controller = &self->controller_;
        pending->fetch_dest =
            header(webkit_uri_request_get_http_headers(request), "Sec-Fetch-Dest");
        g_signal_connect_data(
            resource, "notify::response", G_CALLBACK(on_response), pending,
            [](gpointer data, GClosure*) { delete static_cast<PendingResource*>(data); },
            GConnectFlags{});
      }),
      this);
  // Ahead of the page: a shortcut of the browser never reaches the site.
  g_signal_connect(page_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     // Keys with Alt are the system's (menus, window moves), not ours.
                     const auto key = key_of(event->keyval);
                     // Returning FALSE passes the key on to WebKit and so to the page; returning
                     // TRUE further down consumes it.
                     if (!key || (event->state & GDK_MOD1_MASK) != 0) return FALSE;
                     const auto shortcut =
                         browser::match_shortcut(*key, (event->state & GDK_CONTROL_MASK) != 0,
                                                 (event->state & GDK_SHIFT_MASK) != 0);
                     if (!shortcut) return FALSE;
                     static_cast<DesktopBrowser*>(data)->controller_.shortcut(*shortcut);
                     return TRUE;
                   }),
                   this);
}

void DesktopBrowser::show_failure(const std::string& address, browser::LoadFailure failure) {
  if (page_ == nullptr) return;
  controller_.navigation_failed(address, failure);
  // Set before the load is requested, so that the STARTED event of the error page recognizes it
  // and does not report a navigation.
  showing_failure_ = true;
  const std::string page = browser::load_failure_page(failure, address);
  webkit_web_view_load_alternate_html(page_, page.c_str(), address.c_str(), nullptr);
}

// Called by the timer and after a completed load. Whether a run is really due is the controller's
// decision, which takes into account that the window may be minimized.
void DesktopBrowser::detect() {
  if (page_ == nullptr || window_ == nullptr) return;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  const bool minimized =
      surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (!controller_.detection_due(minimized)) return;
  const auto script = browser::kDetectionScript;
  // The length is passed explicitly because a string_view need not end in a null character. The
  // call returns at once and the result arrives later in the callback.
  webkit_web_view_evaluate_javascript(
      page_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back the weak pointer allocated for this call, so it is freed on each way out,
        // including the early return without a value.
        std::unique_ptr<std::weak_ptr<DesktopBrowser>> weak(
            static_cast<std::weak_ptr<DesktopBrowser>*>(data));
        const platform::GObjectPtr<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        if (!value) return;  // the page would not run it; the next tick tries again
        // The browser can have been destroyed while the script ran, and a result that is not a
        // string is ignored rather than converted.
        if (auto self = weak->lock(); self && jsc_value_is_string(value.get())) {
          const platform::GCharPtr text(jsc_value_to_string(value.get()));
          self->controller_.script_result(text_of(text.get()));
        }
      },
      new std::weak_ptr<DesktopBrowser>(weak_from_this()));
}

void DesktopBrowser::destroyed() {
  // The timer's callback holds a plain pointer to this object, so it must be removed before the
  // object can go away. Zeroing the id keeps a later call from removing a source that no longer
  // exists.
  if (detection_timer_ != 0) g_source_remove(detection_timer_);
  detection_timer_ = 0;
  window_ = nullptr;
  stack_ = nullptr;
  toolbar_ = page_ = overlay_ = nullptr;
  provisional_ = false;
  showing_failure_ = false;
  load_failed_ = false;
  started_.clear();
  // Comes last, when the pointers are already null: if the controller reacts by calling navigate()
  // or act(), it gets the "closed" refusal instead of reaching a destroyed view.
  controller_.window_destroyed();
}

browser::PageResult DesktopBrowser::navigate(const std::string& link) {
  // Capturing by reference is sound because on_main returns only after the work has run. Success
  // means that the load was requested, not that the page arrived; the outcome follows through the
  // load signals.
  return on_main([&]() -> PageResult {
    if (page_ == nullptr) return std::unexpected(PageRefusal{.closed = true});
    // An error page may have been requested but not yet started. Without this reset, the STARTED
    // event of the new load would be mistaken for that page and go unreported.
    showing_failure_ = false;
    webkit_web_view_load_uri(page_, link.c_str());
    return {};
  });
}

browser::PageResult DesktopBrowser::act(PageAction action) {
  return on_main([&]() -> PageResult {
    if (page_ == nullptr) return std::unexpected(PageRefusal{.closed = true});
    // Same reset as in navigate(): the load that this action may cause is the user's own and has
    // to be reported.
    showing_failure_ = false;
    switch (action) {
      case PageAction::Back:
        webkit_web_view_go_back(page_);
        break;
      case PageAction::Forward:
        webkit_web_view_go_forward(page_);
        break;
      case PageAction::Reload:
        webkit_web_view_reload(page_);
        break;
      case PageAction::Stop:
        webkit_web_view_stop_loading(page_);
        break;
    }
    return {};
  });
}

void DesktopBrowser::relayout(const browser::BrowserState& state) {
  // Does not wait, so the caller may be on any thread. The state is copied because the reference
  // may no longer be valid when the task runs.
  post_to_main([weak = weak_from_this(), state] {
    auto self = weak.lock();
    if (!self || self->window_ == nullptr) return;
    // Stored before place_views(), since the resize queued there makes the position handler read
    // placed_ again, this time with the real window size.
    self->placed_ = state;
    self->place_views();
  });
}

// Needs an open window: build() calls it after creating the views, and relayout() checks window_
// first.
void DesktopBrowser::place_views() {
  const auto layout = browser::layout_browser(placed_, 1, 1);  // only visibility is read here
  gtk_widget_set_visible(GTK_WIDGET(toolbar_), layout.ui.visible);
  gtk_widget_set_visible(GTK_WIDGET(page_), layout.page.visible);
  gtk_widget_set_visible(GTK_WIDGET(overlay_), layout.overlay.visible);
  // A view that was hidden has to be placed and painted anew; asking the stack alone leaves it
  // where it was, unpainted.
  for (WebKitWebView* view : {toolbar_, page_, overlay_}) gtk_widget_queue_resize(GTK_WIDGET(view));
  gtk_widget_queue_resize(GTK_WIDGET(stack_));
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void DesktopBrowser::focus(BrowserView view) {
  post_to_main([weak = weak_from_this(), view] {
    auto self = weak.lock();
    if (!self || self->window_ == nullptr) return;
    WebKitWebView* target = view == BrowserView::Toolbar ? self->toolbar_
                            : view == BrowserView::Page  ? self->page_
                                                         : self->overlay_;
    // The window is brought forward first, because keyboard focus inside a window that is not
    // active would not receive the user's typing.
    gtk_window_present(self->window_);
    gtk_widget_grab_focus(GTK_WIDGET(target));
  });
}

void DesktopBrowser::raise_main() {
  // Captures a copy of the weak pointer to the main window and not this object, so the task still
  // works if the browser is destroyed before it runs.
  post_to_main([main = main_] {
    if (auto window = main.lock()) window->raise();
  });
}

}  // namespace lumeroa::shell
