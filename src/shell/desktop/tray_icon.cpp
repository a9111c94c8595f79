// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/tray_icon.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/download_tally.h"
#include "core/json.h"
#include "platform/glib_ptr.h"
#include "shell/desktop/main_loop.h"

namespace lumeroa::shell {

namespace {

using platform::GErrorPtr;
using platform::GObjectPtr;
using platform::GVariantPtr;

constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kAppId[] = "org.lumeroa.media";
// The title follows the downloads at most this often: trays redraw on every change.
constexpr guint kTitleEveryMs = 1000;

}  // namespace

// The tally is fed on the threads that emit events and read on the main loop; everything
// else belongs to the main loop.
struct TrayIcon::State {
  State(app::AppState& app, Actions actions) : app(app), actions(std::move(actions)) {}
  ~State() {
    g_cancellable_cancel(cancellable.get());
    if (watch != 0) g_bus_unwatch_name(watch);
    unsubscribe();
    if (title_timer != 0) g_source_remove(title_timer);
    if (indicator) app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
    if (menu != nullptr) gtk_widget_destroy(GTK_WIDGET(menu));
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void unsubscribe() {
    for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus.get(), id);
    subscriptions.clear();
    bus.reset();
  }

  app::AppState& app;
  const Actions actions;
  GObjectPtr<AppIndicator> indicator;
  GtkMenu* menu = nullptr;  // held by a reference of its own (g_object_ref_sink)
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  guint watch = 0;
  GObjectPtr<GDBusConnection> bus;  // the watcher's, while one is there
  std::vector<guint> subscriptions;
  bool known = false;
  bool shown = false;
  guint title_timer = 0;
  // What the menu's items do; each item holds a pointer to its own.
  std::vector<std::unique_ptr<std::function<void()>>> commands;

  std::mutex tally_mutex;
  app::DownloadTally tally;  // guarded by tally_mutex
  bool title_due = false;    // guarded by tally_mutex
};

namespace {

using State = TrayIcon::State;

void set_shown(State& state, bool shown) {
  const bool changed = !state.known || state.shown != shown;
  state.known = true;
  state.shown = shown;
  if (changed && state.actions.tray_changed) state.actions.tray_changed(shown);
}

// A watcher without the property is taken at its word: it exists for a host.
void on_host_property(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
  GError* raw_error = nullptr;
  const GVariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
  const GErrorPtr error(raw_error);
  const auto state = weak->lock();
  if (!state || !state->bus) return;
  bool registered = true;
  if (reply) {
    GVariant* raw_value = nullptr;
    g_variant_get(reply.get(), "(v)", &raw_value);
    const GVariantPtr value(raw_value);
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
      registered = g_variant_get_boolean(value.get()) != FALSE;
    }
  }
  set_shown(*state, registered);
}

void ask_for_host(const std::shared_ptr<State>& state, const gchar* owner) {
  g_dbus_connection_call(state->bus.get(), owner, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                         state->cancellable.get(), on_host_property,
                         new std::weak_ptr<State>(state));
}

void on_host_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                    const gchar* name, GVariant*, gpointer data) {
  const auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state || !state->bus) return;
  if (std::string_view(name) == "StatusNotifierHostRegistered") {
    set_shown(*state, true);
  } else {
    // Another host may still be there: the watcher knows.
    ask_for_host(state, sender);
  }
}

void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
  const auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state) return;
  state->unsubscribe();
  state->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
    state->subscriptions.push_back(g_dbus_connection_signal_subscribe(
        bus, owner, kWatcher, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_host_signal, new std::weak_ptr<State>(state),
        [](gpointer weak) { delete static_cast<std::weak_ptr<State>*>(weak); }));
  }
  ask_for_host(state, owner);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  const auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!state) return;
  state->unsubscribe();
  set_shown(*state, false);
}

void update_title(State& state) {
  std::string title;
  {
    std::lock_guard lock(state.tally_mutex);
    state.title_due = false;
    title = state.tally.title();
  }
  app_indicator_set_title(state.indicator.get(), title.c_str());
}

GtkWidget* add_item(State& state, const char* label, std::function<void()> run) {
  const auto& held =
      state.commands.emplace_back(std::make_unique<std::function<void()>>(std::move(run)));
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     (*static_cast<std::function<void()>*>(data))();
                   }),
                   held.get());
  gtk_menu_shell_append(GTK_MENU_SHELL(state.menu), item);
  return item;
}

// The queue's own commands, on the command threads: pausing waits for running transfers to
// stop, which the main loop must not.
void call(app::AppState& app, const char* command) {
  app.call("main", command, core::Json::object(), [](const app::Reply&) {});
}

}  // namespace

TrayIcon::TrayIcon(app::AppState& app, Actions actions)
    : state_(std::make_shared<State>(app, std::move(actions))) {
  State& state = *state_;
  state.menu = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
  GtkWidget* show = add_item(state, "Show Lumeroa Media", [&state] { state.actions.show(); });
  add_item(state, "Pause all", [&app] { call(app, "downloads_pause_all"); });
  add_item(state, "Resume all", [&app] { call(app, "downloads_resume_all"); });
  gtk_menu_shell_append(GTK_MENU_SHELL(state.menu), gtk_separator_menu_item_new());
  add_item(state, "Quit", [&state] { state.actions.quit(); });
  gtk_widget_show_all(GTK_WIDGET(state.menu));

  state.indicator.reset(
      app_indicator_new(kAppId, kAppId, APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  app_indicator_set_title(state.indicator.get(), "Lumeroa Media");
  app_indicator_set_menu(state.indicator.get(), state.menu);
  // A middle click (where the tray offers one) shows the window.
  app_indicator_set_secondary_activate_target(state.indicator.get(), show);
  app_indicator_set_status(state.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);

  state.watch =
      g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                       on_watcher_appeared, on_watcher_vanished, new std::weak_ptr<State>(state_),
                       [](gpointer weak) { delete static_cast<std::weak_ptr<State>*>(weak); });

  // Events come from the downloads' threads: they only feed the tally, and the title is set
  // on the main loop at most once a second.
  app.events().subscribe([weak = std::weak_ptr(state_)](const app::BusEvent& event) {
    if (event.name != "downloads://event") return;
    const auto state = weak.lock();
    if (!state) return;
    const auto parsed = core::parse_json(event.payload);
    if (!parsed.value) return;
    {
      std::lock_guard lock(state->tally_mutex);
      if (!state->tally.take(*parsed.value) || state->title_due) return;
      state->title_due = true;
    }
    post_to_main([weak] {
      const auto state = weak.lock();
      if (!state || state->title_timer != 0) return;
      update_title(*state);
      // Changes within the next second are gathered into one.
      state->title_timer = g_timeout_add(
          kTitleEveryMs,
          [](gpointer data) -> gboolean {
            auto* state = static_cast<State*>(data);
            state->title_timer = 0;
            bool due = false;
            {
              std::lock_guard lock(state->tally_mutex);
              due = state->title_due;
            }
            if (due) update_title(*state);
            return G_SOURCE_REMOVE;
          },
          state.get());
    });
  });
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::shown() const {
  return state_->shown;
}

bool TrayIcon::known() const {
  return state_->known;
}

}  // namespace lumeroa::shell
