// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/view_bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/capability.h"
#include "platform/glib_ptr.h"
#include "shell/assets/embedded_assets.h"
#include "shell/desktop/main_loop.h"
#include "shell/desktop/webkit_ptr.h"
#include "shell/loopback/loopback_server.h"

namespace lumeroa::shell {

namespace {

using platform::GObjectPtr;

constexpr const char* kOwnViewKey = "lumeroa-own-view";

// A refusal carries the status it would have over the loopback HTTP bridge.
core::Json reply_message(const app::Reply& reply) {
  switch (reply.kind) {
    case app::Reply::Kind::Ok:
      return {{"ok", reply.body}};
    case app::Reply::Kind::Error:
      return {{"error", reply.body}};
    default:
      return {{"refused", reply.text}, {"status", app::http_status(reply.kind)}};
  }
}

app::Reply ok(core::Json value) {
  return {app::Reply::Kind::Ok, std::move(value), {}};
}

// A window command of a title bar drawn by the page: declared like the application's
// commands, but answered by the shell for the window of the view that asks.
struct WindowCommand {
  std::string_view name;
  app::CommandTraits traits;
  app::Reply (*run)(GtkWindow* window, const WindowChrome::Press& press,
                    const core::Json& arguments);
};

constexpr app::CommandTraits kOnItsWindow{.needs_window = true};

constexpr WindowCommand kWindowCommandTable[] = {
    {"window_close", kOnItsWindow,
     [](GtkWindow* window, const WindowChrome::Press&, const core::Json&) {
       // After the answer has gone out: closing destroys the view that waits for it.
       // The posted work keeps the window until it has run.
       std::shared_ptr<GtkWindow> kept(GTK_WINDOW(g_object_ref(window)), platform::GObjectUnref{});
       post_to_main([kept = std::move(kept)] { gtk_window_close(kept.get()); });
       return ok(nullptr);
     }},
    {"window_minimize", kOnItsWindow,
     [](GtkWindow* window, const WindowChrome::Press&, const core::Json&) {
       gtk_window_iconify(window);
       return ok(nullptr);
     }},
    {"window_toggle_maximize", kOnItsWindow,
     [](GtkWindow* window, const WindowChrome::Press&, const core::Json&) {
       if (gtk_window_is_maximized(window)) {
         gtk_window_unmaximize(window);
       } else {
         gtk_window_maximize(window);
       }
       return ok(nullptr);
     }},
    {"window_start_dragging", kOnItsWindow,
     [](GtkWindow* window, const WindowChrome::Press& press, const core::Json&) {
       gtk_window_begin_move_drag(window, press.button == 0 ? 1 : press.button, press.root_x,
                                  press.root_y, press.time);
       return ok(nullptr);
     }},
    {"window_set_full_screen", kOnItsWindow,
     [](GtkWindow* window, const WindowChrome::Press&, const core::Json& arguments) {
       const auto wanted = arguments.is_object() ? arguments.find("fullScreen") : arguments.end();
       if (wanted == arguments.end() || !wanted->is_boolean()) {
         return app::Reply{app::Reply::Kind::InvalidArgs,
                           {},
                           "invalid args `fullScreen` for command `window_set_full_screen`: "
                           "a boolean is needed"};
       }
       if (wanted->get<bool>()) {
         gtk_window_fullscreen(window);
       } else {
         gtk_window_unfullscreen(window);
       }
       return ok(nullptr);
     }},
    {"window_is_full_screen", kOnItsWindow,
     [](GtkWindow* window, const WindowChrome::Press&, const core::Json&) {
       GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
       const GdkWindowState state =
           surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};
       return ok((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
     }},
    {"window_is_maximized", kOnItsWindow,
     [](GtkWindow* window, const WindowChrome::Press&, const core::Json&) {
       return ok(gtk_window_is_maximized(window) != FALSE);
     }},
};

// The capability grants exactly the commands this table answers.
consteval bool answers_every_granted_window_command() {
  if (std::size(kWindowCommandTable) != app::kWindowCommands.size()) return false;
  for (const WindowCommand& command : kWindowCommandTable) {
    if (std::find(app::kWindowCommands.begin(), app::kWindowCommands.end(), command.name) ==
        app::kWindowCommands.end()) {
      return false;
    }
  }
  return true;
}
static_assert(answers_every_granted_window_command());

const WindowCommand* find_window_command(std::string_view name) {
  for (const WindowCommand& command : kWindowCommandTable) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// Main thread. Hands `message` to the page as the promise's value, and takes over the
// references to `reply` and `context` the caller held for it.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const core::Json& message) {
  // Declared in this order so they go as before: the value, then the reply, then the context.
  const GObjectPtr<JSCContext> held_context(context);
  const ScriptMessageReplyPtr held_reply(reply);
  const std::string text = core::json_text(message);
  const GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, text.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* what,
                       const std::string& path) {
  const platform::GErrorPtr error(g_error_new(G_IO_ERROR, code, "%s: %s", what, path.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// A stream over `body`, which it keeps until its last reader lets go.
GObjectPtr<GInputStream> stream_over(std::string body) {
  auto* text = new std::string(std::move(body));
  const platform::GBytesPtr bytes(g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      text));
  return GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(bytes.get()));
}

// Serves the embedded front-end on the application's scheme. A page's policy travels as a
// response header, exactly as the loopback server sends it, so it is in force from the first
// byte; nothing is read from disk.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* options = static_cast<const PageOptions*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
  if (asking == nullptr || g_object_get_data(G_OBJECT(asking), kOwnViewKey) == nullptr) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "not for this view", path);
    return;
  }
  auto asset = load_embedded_asset(path);
  if (!asset) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found", path);
    return;
  }
  const auto size = static_cast<gint64>(asset->body.size());
  // The response holds the stream: ours goes at the end of this statement.
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream_over(std::move(asset->body)).get(), size));
  const std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (content_type.starts_with("text/html")) {
    const std::string policy = content_security_policy(options->asset_port);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Everything the bridge handler of one view needs; freed with the handler's connection.
struct BridgeHandler {
  app::AppState& app;
  std::string view;
  LocalCommands local;
};

// Reads the desktop clipboard's text for the page, which WebKit's own clipboard interface
// refuses to scripts. Asked of the clipboard's owner without blocking the main loop; the
// answer is the text, or null when the clipboard holds none.
void read_clipboard_text(WebKitScriptMessageReply* reply, JSCContext* context) {
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        answer(pending->reply, pending->context,
               {{"ok", text != nullptr ? core::Json(text) : core::Json(nullptr)}});
      },
      new Pending{reply, context});
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* handler = static_cast<BridgeHandler*>(data);
  // Both stay until the answer: answer() takes them over.
  GObjectPtr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
  ScriptMessageReplyPtr held_reply(webkit_script_message_reply_ref(reply));
  const platform::GCharPtr text(jsc_value_to_json(message, 0));
  auto parsed = core::parse_json(text ? text.get() : "");
  const core::Json* command = nullptr;
  if (parsed.value && parsed.value->is_object()) {
    const auto found = parsed.value->find("command");
    if (found != parsed.value->end() && found->is_string()) command = &*found;
  }
  if (command == nullptr) {
    answer(held_reply.release(), context.release(),
           {{"refused", "a message needs a command name"}, {"status", 400}});
    return TRUE;
  }
  const std::string name = command->get<std::string>();
  core::Json arguments = core::Json::object();
  if (const auto args = parsed.value->find("args");
      args != parsed.value->end() && !args->is_null()) {
    arguments = *args;
  }
  if (name == app::kClipboardReadCommand) {
    if (!handler->app.commands().access().allows(handler->view, name)) {
      answer(held_reply.release(), context.release(),
             reply_message(
                 {app::Reply::Kind::NotAllowed,
                  {},
                  fmt::format("command {} is not allowed for the view {}", name, handler->view)}));
    } else {
      read_clipboard_text(held_reply.release(), context.release());
    }
    return TRUE;
  }
  if (handler->local) {
    if (auto handled = handler->local(name, arguments)) {
      answer(held_reply.release(), context.release(), *handled);
      return TRUE;
    }
  }
  handler->app.call(handler->view, name, std::move(arguments),
                    [reply = held_reply.release(), context = context.release()](app::Reply done) {
                      post_to_main([reply, context, message = reply_message(done)] {
                        answer(reply, context, message);
                      });
                    });
  return TRUE;
}

}  // namespace

void make_app_web_context() {
  // The first call constructs the context; WebKit keeps it for the life of the process.
  (void)webkit_web_context_get_default();
}

void register_app_scheme(const PageOptions& options) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve_app_scheme, new PageOptions(options),
      [](gpointer data) { delete static_cast<PageOptions*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void mark_own_view(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kOwnViewKey, GINT_TO_POINTER(1));
}

std::string page_address(const PageOptions& options, std::string_view page) {
  return fmt::format("{}/{}", options.development ? kDevServer : kAppOrigin, page);
}

bool own_page(std::string_view uri, const PageOptions& options) {
  const std::string_view origin = options.development ? kDevServer : kAppOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                     uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

WebKitWebView* create_app_view(app::AppState& app, const PageOptions& options, std::string view,
                               LocalCommands local, WebKitWebView* related) {
  register_app_scheme(options);
  // The view takes a reference of its own; ours goes when this returns.
  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "lumeroa",
                                                                         nullptr);
  g_signal_connect_data(
      content.get(), "script-message-with-reply-received::lumeroa", G_CALLBACK(on_bridge_message),
      new BridgeHandler{app, std::move(view), std::move(local)},
      [](gpointer data, GClosure*) { delete static_cast<BridgeHandler*>(data); }, GConnectFlags{});

  // The development server sends no policy of its own; the view applies the development
  // policy as if the server had sent it. The embedded pages carry theirs in their answers.
  const std::string development_policy =
      options.development ? content_security_policy(options.asset_port, true) : std::string();
  // The player starts an item by itself once its metadata is in, which is our own page's
  // decision: sound included.
  const GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  // Each view keeps a content manager of its own: its bridge answers as that view.
  auto* web_view = WEBKIT_WEB_VIEW(
      related != nullptr
          ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                         content.get(), "website-policies", policies.get(),
                         "default-content-security-policy",
                         options.development ? development_policy.c_str() : nullptr, nullptr)
          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), "web-context",
                         webkit_web_context_get_default(), "website-policies", policies.get(),
                         "default-content-security-policy",
                         options.development ? development_policy.c_str() : nullptr, nullptr));
  mark_own_view(web_view);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view);
  webkit_settings_set_enable_developer_extras(settings, options.development);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Our pages are plain layout and text, which WebKit paints fastest without its accelerated
  // compositor: on a machine without a GPU driver that compositor runs on Mesa's software
  // OpenGL, which costs the web process some 70 MiB and the start about half a second.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The page builds the addresses of local media from this: the asset endpoint of the
  // loopback server and the run's token. Injected into the application's own pages only.
  const std::string assets = fmt::format(
      "window.lumeroaAssets = Object.freeze({{origin: 'http://127.0.0.1:{}', "
      "token: '{}'}});",
      options.asset_port, options.asset_token);
  // User-script patterns name no port: the development server's host is enough.
  const std::string allowed = options.development ? "http://localhost/*" : "lumeroa://app/*";
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  const UserScriptPtr script(
      webkit_user_script_new(assets.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());

  // Only the application's own pages, so that no other site ever gets the bridge.
  g_signal_connect_data(
      web_view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          return FALSE;
        }
        const auto* options = static_cast<const PageOptions*>(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
            own_page(uri, *options)) {
          return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      new PageOptions(options),
      [](gpointer data, GClosure*) { delete static_cast<PageOptions*>(data); }, GConnectFlags{});
  return web_view;
}

void deliver_event(WebKitWebView* view, const app::BusEvent& event) {
  if (view == nullptr) return;
  // The page's transport defines the sink once it starts; an event before that has nobody to
  // reach yet.
  const std::string script =
      fmt::format("window.lumeroaEvents && window.lumeroaEvents.emit({}, {});",
                  core::json_text(core::Json(event.name)), event.payload);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

WindowChrome::~WindowChrome() {
  if (window_ != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  }
}

void WindowChrome::track(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* self = static_cast<WindowChrome*>(data);
                     self->last_press.button = static_cast<int>(event->button);
                     self->last_press.root_x = static_cast<int>(event->x_root);
                     self->last_press.root_y = static_cast<int>(event->y_root);
                     self->last_press.time = event->time;
                     return FALSE;
                   }),
                   this);
}

std::optional<core::Json> WindowChrome::command(std::string_view name,
                                                const core::Json& arguments) {
  const WindowCommand* command = find_window_command(name);
  // Without its window the name goes on to the application, which does not know it.
  if (command == nullptr || (command->traits.needs_window && window_ == nullptr)) {
    return std::nullopt;
  }
  if (!app_.commands().access().allows(view_, name)) {
    return reply_message({app::Reply::Kind::NotAllowed,
                          {},
                          fmt::format("command {} is not allowed for the view {}", name, view_)});
  }
  return reply_message(command->run(window_, last_press, arguments));
}

}  // namespace lumeroa::shell
