// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/notifications.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "app/settings_service.h"
#include "browser/controller.h"
#include "core/json.h"
#include "platform/glib_ptr.h"
#include "shell/desktop/main_loop.h"
#include "shell/desktop/main_window.h"

namespace lumeroa::shell {

namespace {

using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::GVariantPtr;

constexpr char kServer[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAppId[] = "org.lumeroa.media";
// A server that never reports its notifications closed would otherwise grow the map for as
// long as the program runs; the oldest are the ones nobody will click any more.
constexpr std::size_t kRemembered = 64;

// "default" is the click on the notification itself.
constexpr const char* kCompletedActions[] = {"default", "Open",   "play",
                                             "Play",    "reveal", "Show in folder"};
constexpr const char* kFailedActions[] = {"default", "Open"};

// A download that ended, as its history entry tells it.
struct Ending {
  bool completed = false;
  std::int64_t history_id = 0;
  std::string task_id;
  std::string title;
  std::string reason;
};

std::string text_of(const core::Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The ending a `downloads://event` announces: its history entry, written once a task has
// completed or failed (and, for a completed one, after the library took the file in).
std::optional<Ending> ending_of(const app::BusEvent& event) {
  // Progress events come many times a second; only history entries are parsed.
  if (event.name != "downloads://event" || event.payload.find("\"history\"") == std::string::npos) {
    return std::nullopt;
  }
  const auto parsed = core::parse_json(event.payload);
  if (!parsed.value || !parsed.value->is_object() || text_of(*parsed.value, "type") != "history") {
    return std::nullopt;
  }
  const auto payload = parsed.value->find("payload");
  if (payload == parsed.value->end() || !payload->is_object()) return std::nullopt;
  const std::string status = text_of(*payload, "status");
  if (status != "completed" && status != "failed") return std::nullopt;
  const auto id = payload->find("id");
  Ending ending{
      .completed = status == "completed",
      .history_id = id != payload->end() && id->is_number_integer() ? id->get<std::int64_t>() : 0,
      .task_id = text_of(*payload, "taskId"),
      .title = text_of(*payload, "title"),
      .reason = text_of(*payload, "reason")};
  if (ending.title.empty()) {
    ending.title = std::filesystem::path(text_of(*payload, "finalPath")).filename().string();
  }
  return ending;
}

void navigate(app::AppState& app, const core::Json& payload) {
  app.events().emit(std::string(browser::kNavigateEvent), payload,
                    app::EventTarget::window("main"));
}

}  // namespace

struct DownloadNotifications::State {
  State(app::AppState& app, MainWindow& window) : app(app), window(window) {}
  ~State() {
    g_cancellable_cancel(cancellable.get());
    for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus.get(), id);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  app::AppState& app;
  MainWindow& window;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GDBusConnection> bus;  // null until connected
  bool connecting = false;
  bool no_bus = false;          // the session bus cannot be reached: nothing is ever shown
  std::vector<Ending> waiting;  // to show once the connection is made
  std::vector<guint> subscriptions;
  std::map<guint32, Ending> shown;  // the server's notification id → what it is about
};

namespace {

using State = DownloadNotifications::State;

// What a bus call in flight holds: the state weakly, so that an answer arriving after the
// window has gone does nothing.
struct Pending {
  std::weak_ptr<State> state;
  Ending ending;
};

void act(State& state, const Ending& ending, std::string_view action) {
  app::AppState& app = state.app;
  if (ending.completed && action == "reveal") {
    // The history entry keeps the file's path after the download has left the list. The
    // command threads run it: a file manager may take its time to answer.
    app.call("main", "history_reveal", {{"id", ending.history_id}}, [](const app::Reply&) {});
    return;
  }
  if (action != "default" && !(ending.completed && action == "play")) return;
  state.window.raise();
  if (!ending.completed) {
    navigate(app, "downloads");
    return;
  }
  app.call("main", "library_by_task", {{"taskId", ending.task_id}},
           [&app](const app::Reply& reply) {
             // A file the library did not take in (or has dropped since) has no item to play.
             const auto id = reply.kind == app::Reply::Kind::Ok && reply.body.is_object()
                                 ? reply.body.find("id")
                                 : reply.body.end();
             if (id != reply.body.end() && id->is_number_integer()) {
               navigate(app, {{"screen", "player"}, {"mediaId", id->get<std::int64_t>()}});
             } else {
               navigate(app, "library");
             }
           });
}

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
               GVariant* parameters, gpointer data) {
  const auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state) return;
  const std::string_view signal(name);
  guint32 id = 0;
  if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    const auto found = state->shown.find(id);
    if (found == state->shown.end()) return;  // another program's notification
    const Ending ending = found->second;
    act(*state, ending, action);
  } else if (signal == "NotificationClosed" &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(parameters, "(uu)", &id, nullptr);
    state->shown.erase(id);
  }
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* raw_error = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  const auto state = pending->state.lock();
  // No notification server on the bus is the common failure; the user simply sees nothing.
  if (!state || !reply) return;
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  if (state->shown.size() >= kRemembered) state->shown.erase(state->shown.begin());
  state->shown[id] = std::move(pending->ending);
}

void send(const std::shared_ptr<State>& state, Ending ending) {
  const std::string summary = ending.completed ? "Download complete" : "Download failed";
  const std::string body = ending.completed || ending.reason.empty()
                               ? ending.title
                               : ending.title + ": " + ending.reason;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
  if (ending.completed) {
    for (const char* word : kCompletedActions) g_variant_builder_add(&actions, "s", word);
  } else {
    for (const char* word : kFailedActions) g_variant_builder_add(&actions, "s", word);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kAppId));
  g_dbus_connection_call(state->bus.get(), kServer, kPath, kInterface, "Notify",
                         g_variant_new("(susssasa{sv}i)", "Lumeroa Media", 0U, kAppId,
                                       summary.c_str(), body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         state->cancellable.get(), on_notified,
                         new Pending{state, std::move(ending)});
}

guint subscribe(State& state, const std::shared_ptr<State>& owner, const char* signal) {
  return g_dbus_connection_signal_subscribe(
      state.bus.get(), kServer, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_signal, new std::weak_ptr<State>(owner),
      [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw_error));
  const GErrorPtr error(raw_error);
  const auto state = weak->lock();
  if (!state) return;
  state->connecting = false;
  if (!bus) {
    state->no_bus = true;
    state->waiting.clear();
    return;
  }
  // The connection is the process's shared one; a bus that goes away must not end the
  // application, which is GDBus's default for it.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  state->bus = std::move(bus);
  state->subscriptions = {subscribe(*state, state, "ActionInvoked"),
                          subscribe(*state, state, "NotificationClosed")};
  for (auto& ending : std::exchange(state->waiting, {})) send(state, std::move(ending));
}

void announce(const std::shared_ptr<State>& state, Ending ending) {
  GtkWindow* window = state->window.window();
  // The user looking at the window sees the download end there.
  if (window == nullptr || gtk_window_is_active(window) || state->no_bus) return;
  if (!app::current_settings(state->app.context()).values.value("notifications", true)) return;
  if (state->bus) {
    send(state, std::move(ending));
    return;
  }
  state->waiting.push_back(std::move(ending));
  if (state->connecting) return;
  state->connecting = true;
  g_bus_get(G_BUS_TYPE_SESSION, state->cancellable.get(), on_connected,
            new std::weak_ptr<State>(state));
}

}  // namespace

DownloadNotifications::DownloadNotifications(app::AppState& app, MainWindow& window)
    : state_(std::make_shared<State>(app, window)) {
  // Events come from the downloads' thread; the state is only ever touched (and released) on
  // the main loop.
  app.events().subscribe([weak = std::weak_ptr(state_)](const app::BusEvent& event) {
    auto ending = ending_of(event);
    if (!ending) return;
    post_to_main([weak, ending = std::move(*ending)]() mutable {
      if (const auto state = weak.lock()) announce(state, std::move(ending));
    });
  });
}

DownloadNotifications::~DownloadNotifications() = default;

}  // namespace lumeroa::shell
