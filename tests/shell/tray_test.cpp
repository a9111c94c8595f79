// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon as a desktop's tray meets it: `lumeroa` under an X server of its own, on a
// message bus of the test's own where the test is the StatusNotifierWatcher (what a tray
// registers with). The test reads the item the program registers, its title (the tooltip)
// and its menu, and clicks the menu's entries as a tray does; a driving script in the page
// reports what the window does meanwhile.

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "desktop_environment.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "running_program.h"
#include "session_bus.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// A report compared whatever the order of its members.
nlohmann::json unordered(const Json& value) {
  return nlohmann::json::parse(value.dump());
}

constexpr const char* kWatcherXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// A StatusNotifierWatcher that records the items registering with it; whether a host (a tray
// that shows the items) is there is the test's choice.
class StubWatcher {
 public:
  // Where an item lives on the bus: its connection and its object.
  struct Item {
    std::string bus_name;
    std::string path;
  };

  explicit StubWatcher(const std::string& address)
      : service_(address, kName, kPath, kWatcherXml, kVtable, this) {}

  void set_host(bool present) {
    {
      std::lock_guard lock(mutex_);
      host_ = present;
    }
    EXPECT_TRUE(g_dbus_connection_emit_signal(
        service_.bus(), nullptr, kPath, kName,
        present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
        nullptr));
  }

  // The `count`th registration (from 1), waiting up to `limit` for it.
  std::optional<Item> wait_for_item(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return items_.size() >= count; })) {
      return std::nullopt;
    }
    return items_[count - 1];
  }

  GDBusConnection* bus() const { return service_.bus(); }

 private:
  static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kPath = "/StatusNotifierWatcher";

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto& self = *static_cast<StubWatcher*>(data);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      // Items name either their object path (on the caller's connection) or a bus name
      // (with the object at the protocol's path).
      Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
      g_dbus_method_invocation_return_value(invocation, nullptr);
      {
        std::lock_guard lock(self.mutex_);
        self.items_.push_back(item);
      }
      self.changed_.notify_all();
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer data) {
    auto& self = *static_cast<StubWatcher*>(data);
    std::lock_guard lock(self.mutex_);
    const std::string_view property(name);
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self.host_);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE_STRING_ARRAY);
    for (const Item& item : self.items_) {
      g_variant_builder_add(&items, "s", (item.bus_name + item.path).c_str());
    }
    return g_variant_builder_end(&items);
  }

  static constexpr GDBusInterfaceVTable kVtable = {
      &StubWatcher::on_call, &StubWatcher::on_property, nullptr, {}};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool host_ = false;        // guarded by mutex_
  std::vector<Item> items_;  // guarded by mutex_
  BusService service_;       // last: its thread answers calls with the members above
};

// What a tray reads of an item and does with its menu (com.canonical.dbusmenu).
class TrayView {
 public:
  TrayView(GDBusConnection* bus, StubWatcher::Item item) : bus_(bus), item_(std::move(item)) {}

  std::string property(const char* name) const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, item_.bus_name.c_str(), item_.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return "<no answer>";
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : "<not a string>";
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
  }

  // The menu's entries that carry a label, by label, with their ids.
  std::map<std::string, std::int32_t> menu() const {
    std::map<std::string, std::int32_t> entries;
    const gchar* every_property[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, item_.bus_name.c_str(), property("Menu").c_str(), "com.canonical.dbusmenu",
        "GetLayout", g_variant_new("(ii^as)", 0, -1, every_property),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return entries;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      std::int32_t id = 0;
      GVariant* properties = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &id, &properties, nullptr);
      const gchar* label = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &label)) entries[label] = id;
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
  }

  // A click on the entry with that label, as a tray sends it.
  void click(const std::string& label) const {
    const auto entries = menu();
    const auto found = entries.find(label);
    ASSERT_NE(found, entries.end()) << "no menu entry " << label;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, item_.bus_name.c_str(), property("Menu").c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", found->second, "clicked", g_variant_new_int32(0), 0U), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(reply, nullptr) << "the click on " << label << " was not taken";
    g_variant_unref(reply);
  }

 private:
  GDBusConnection* bus_;
  StubWatcher::Item item_;
};

// The first run. BLOB is a file on the local server, paced to a crawl by the speed limit.
constexpr const char* kFirstRun = R"js(
await until(() => window.lumeroaEvents, 10000);
const sink = window.lumeroaEvents;
const emit = sink.emit.bind(sink);
const trays = [];
let arrived = 0;  // the download's bytes as its progress events tell them
sink.emit = (name, payload) => {
  if (name === 'tray://changed') trays.push(payload.available);
  if (name === 'downloads://event' && payload.type === 'progress') arrived = payload.payload.downloaded;
  emit(name, payload);
};
await call('settings_set', {key: 'closeToTray', value: true});
await call('settings_set', {key: 'speedLimit', value: 64});
// The watcher is there but no tray yet.
// What the Settings screen's switch says: disabled with the reason while there is no tray.
document.querySelector('.sidebar-entry[title^="Settings"]').click();
const trayRow = () => {
  const input = document.querySelector('#tray-hint')?.closest('.setting-row')?.querySelector('input');
  return input ? {disabled: input.disabled, checked: input.checked,
                  hint: document.querySelector('#tray-hint').textContent} : null;
};
await until(() => trays.length > 0 && trayRow()?.hint.startsWith('Not available'), 10000);
await report('without_host', {...(await call('tray_status')).ok, row: trayRow()});
await until(() => trays.includes(true) && trayRow()?.disabled === false, 20000);
await report('with_host', {...(await call('tray_status')).ok, row: trayRow()});

const started = await call('downloads_start', {request: {
  url: BLOB, title: 'Slow Clip', kind: 'video', engine: 'http', formatId: null,
  formatLabel: 'MP4', extension: 'mp4', startNow: true}});
const id = started.ok?.id;
await until(() => arrived > 0, 20000);
await call('window_close');
await until(async () => !(await native({native: 'window_visible'})), 5000);
await report('hidden', {visible: await native({native: 'window_visible'}), bytes: arrived});

// The test reads the tooltip, then clicks Show.
await until(() => native({native: 'window_visible'}), 60000);
await report('shown', {visible: await native({native: 'window_visible'}), bytes: arrived});
// Pause all.
await until(async () => (await listed(id))?.state === 'paused', 60000);
await report('paused', (await listed(id))?.state);
// Resume all.
await until(async () => (await listed(id))?.state === 'downloading', 60000);
await report('resumed', (await listed(id))?.state);
// Quit, with the download running: the question comes first.
await until(() => native({native: 'quit_question'}), 60000);
await report('asked', await native({native: 'quit_question'}));
await native({native: 'quit_answer', button: 'Quit'});
)js";

// The start with the session: the window waits in the tray.
constexpr const char* kAutostart = R"js(
await call('downloads_pause_all', {});
await until(async () => (await call('tray_status')).ok?.available, 20000);
await sleep(500);
await report('started_hidden', {visible: await native({native: 'window_visible'})});
// The tray's Quit ends the program, not the end of this script.
await sleep(120000);
)js";

TEST(TrayIcon, RegistersWithTheTrayShowsProgressAndItsMenuActsOnTheApplication) {
  if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  if (::access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";

  TempDir temp;
  fs::create_directories(temp / "run");
  fs::permissions(temp / "run", fs::perms::owner_all);
  const std::string blob(8 << 20, 'x');
  TestHttpServer server([&](const TestRequest& request) { return serve_file(blob, request); });

  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "the message bus did not start";
  StubWatcher watcher(bus.address());

  ChildEnvironment env;
  set_desktop_environment(env, temp, bus.address());
  const auto xvfb = start_xvfb(env);
  ASSERT_FALSE(xvfb->announcement().empty()) << "Xvfb did not start";

  const auto run = [&](const std::string& name, const std::string& script,
                       std::vector<std::string> options) {
    write_file(temp / name, "const BLOB = " + core::json_text(Json(server.url("/slow.mp4"))) +
                                ";\n" + kDriverPrelude + script);
    std::vector<std::string> argv{LUMEROA_EXE,
                                  "--data-dir",
                                  (temp / "lumeroa").string(),
                                  "--download-dir",
                                  (temp / "downloads").string(),
                                  "--test-script",
                                  (temp / name).string()};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<RunningProgram>(argv, env, true);
  };
  const auto report = [](const RunningProgram& program, const std::string& name,
                         std::chrono::milliseconds limit) -> Json {
    const auto line = program.wait_for_line(
        [&](const std::string& text) {
          return text.starts_with("{\"" + name + "\":") || text.starts_with("{\"failed\"");
        },
        limit);
    if (!line) return Json("no report " + name);
    const auto parsed = core::parse_json(*line);
    return parsed.value && parsed.value->contains(name) ? (*parsed.value)[name] : Json(*line);
  };
  const auto output = [](const RunningProgram& program) {
    std::string text;
    for (const auto& line : program.lines()) text += line + "\n";
    return text;
  };

  auto first = run("first.js", kFirstRun, {});
  const auto item = watcher.wait_for_item(1, 60s);
  ASSERT_TRUE(item) << "the tray item never registered:\n" << output(*first);
  const TrayView tray(watcher.bus(), *item);
  EXPECT_EQ(tray.property("Id"), "org.lumeroa.media");
  EXPECT_EQ(tray.property("IconName"), "org.lumeroa.media");
  EXPECT_EQ(tray.property("Status"), "Active");
  EXPECT_EQ(tray.property("Title"), "Lumeroa Media");
  const auto entries = tray.menu();
  for (const char* label : {"Show Lumeroa Media", "Pause all", "Resume all", "Quit"}) {
    EXPECT_TRUE(entries.contains(label)) << label;
  }

  // Without a host the window cannot go to the tray; with one it can.
  EXPECT_EQ(
      unordered(report(*first, "without_host", 30s)),
      unordered(
          {{"available", false},
           {"row",
            {{"disabled", true},
             {"checked", false},
             {"hint", "Not available: this desktop has no tray to keep Lumeroa Media in."}}}}));
  watcher.set_host(true);
  EXPECT_EQ(unordered(report(*first, "with_host", 30s)),
            unordered({{"available", true},
                       {"row",
                        {{"disabled", false},
                         {"checked", true},
                         {"hint", "Keep downloading after the window is closed."}}}}));

  // Closed with "Close to tray" on: hidden, and the download goes on.
  const Json hidden = report(*first, "hidden", 60s);
  ASSERT_TRUE(hidden.is_object()) << hidden.dump() << "\n" << output(*first);
  EXPECT_EQ(hidden["visible"], Json(false));
  EXPECT_FALSE(first->wait_exit(0ms)) << "closing the window ended the program";
  // The tooltip sums the download up (at most a second behind), and moves on while the
  // window is hidden: at 64 KiB/s a percent of the file takes about 1.3 s.
  const std::regex progress("Lumeroa Media — 1 download · ([0-9]{1,2})%");
  std::vector<std::string> percents;  // the different shares the title showed, in order
  std::string title;
  for (const auto end = std::chrono::steady_clock::now() + 15s;
       percents.size() < 2 && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    title = tray.property("Title");
    std::smatch shown;
    if (std::regex_match(title, shown, progress) &&
        (percents.empty() || percents.back() != shown[1])) {
      percents.push_back(shown[1]);
    }
  }
  EXPECT_EQ(percents.size(), 2u) << "the tooltip did not follow the download: " << title;

  tray.click("Show Lumeroa Media");
  const Json shown = report(*first, "shown", 30s);
  ASSERT_TRUE(shown.is_object()) << shown.dump() << "\n" << output(*first);
  EXPECT_EQ(shown["visible"], Json(true));
  EXPECT_GT(shown["bytes"].get<std::int64_t>(), hidden["bytes"].get<std::int64_t>())
      << "the download stood still while the window was hidden";

  tray.click("Pause all");
  EXPECT_EQ(report(*first, "paused", 60s), Json("paused"));
  tray.click("Resume all");
  EXPECT_EQ(report(*first, "resumed", 60s), Json("downloading"));
  tray.click("Quit");
  const Json asked = report(*first, "asked", 60s);
  EXPECT_TRUE(asked.is_object() && asked.value("text", "").starts_with("1 download is running."))
      << asked.dump();
  EXPECT_EQ(first->wait_exit(30s), 0) << output(*first);

  // Started with the session, "Close to tray" on and a tray there: the window stays hidden,
  // and the tray's Quit (nothing running) ends the program at once.
  auto second = run("autostart.js", kAutostart, {"--autostart"});
  const Json started = report(*second, "started_hidden", 60s);
  EXPECT_EQ(started, Json({{"visible", false}})) << output(*second);
  const auto again = watcher.wait_for_item(2, 30s);
  ASSERT_TRUE(again) << "the second run's item never registered";
  TrayView(watcher.bus(), *again).click("Quit");
  EXPECT_EQ(second->wait_exit(30s), 0) << output(*second);
}

}  // namespace
}  // namespace lumeroa::testing
