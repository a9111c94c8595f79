// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications as a user meets them: `lumeroa` under an X server of its own, on a
// message bus of the test's own where the test itself is the notification server. A driving
// script (`--test-script`) puts the main window in the background and downloads from a local
// server; the test records what the program asks the server to show and clicks an action.

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop_environment.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "fixtures/test_media.h"
#include "running_program.h"
#include "session_bus.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// Checks a whole round trip: the program calls Notify over the bus, NotificationServer answers and
// records the call on its service's thread, and the test thread waits for the record, sends
// ActionInvoked back and reads the reports the script prints. The recorded notices are shared by
// the two threads under one mutex. Script and test meet at one point: after its first download the
// script waits for the Player to show the item, and the test has to invoke "play" meanwhile. The
// failing download and the one with notifications off are checked once the program has ended.
constexpr const char* kServerXml = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

// A notification server that records every Notify call; its own main loop answers on a thread.
class NotificationServer {
 public:
  // One Notify call as it came in, with the id the server answered.
  struct Notice {
    std::uint32_t id = 0;
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    // Keys and labels by turns, as the call carries them: "play", "Play" is one button.
    std::vector<std::string> actions;
    // Taken from the hints; stays empty when the call carries no such hint.
    std::string desktop_entry;
    std::int32_t expire_timeout = 0;
  };

  explicit NotificationServer(const std::string& address)
      : service_(address, kName, kPath, kServerXml, kVtable, this) {}

  // The bus service holds `this` as callback data, so the object must stay where it is.
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // A copy taken under the lock, since the server thread may append at any moment.
  std::vector<Notice> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }

  // The `count`th notice (from 1), waiting up to `limit` for it.
  std::optional<Notice> wait_for(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a notice that came earlier is returned at once.
    // Notices are never removed, so a position once reached stays valid; `count` must be at least
    // 1.
    if (!arrived_.wait_for(lock, limit, [&] { return notices_.size() >= count; })) {
      return std::nullopt;
    }
    return notices_[count - 1];
  }

  // What the desktop does when the user picks an action of a notification.
  void invoke(std::uint32_t id, const std::string& action) {
    // No destination is named, so the signal is broadcast on the bus; the id tells which
    // notification is meant.
    EXPECT_TRUE(g_dbus_connection_emit_signal(service_.bus(), nullptr, kPath, kName,
                                              "ActionInvoked",
                                              g_variant_new("(us)", id, action.c_str()), nullptr));
  }

 private:
  static constexpr const char* kName = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";

  // Called on the service's thread, with the `this` given at construction in `data`. Each branch
  // answers its invocation exactly once, since the caller waits for the reply.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto& self = *static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "Notify") {
      Notice notice;
      const gchar *app_name = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariant* hints = nullptr;
      // The "&s" strings still belong to `parameters`, so they are copied into the notice below.
      // The iterator and the hints are handed over and must be released here.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &notice.replaces_id, &icon,
                    &summary, &body, &actions, &hints, &notice.expire_timeout);
      notice.app_name = app_name;
      notice.icon = icon;
      notice.summary = summary;
      notice.body = body;
      for (const gchar* action = nullptr; g_variant_iter_loop(actions, "&s", &action);) {
        notice.actions.emplace_back(action);
      }
      g_variant_iter_free(actions);
      const gchar* entry = nullptr;
      // `entry` points into the hints, so it is copied before they are released.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) notice.desktop_entry = entry;
      g_variant_unref(hints);
      // Ids far from 0 and 1, so that a reply mixed up with another number shows.
      notice.id = 40 + self.next_id_++;
      // Recorded once answered: a test that acts on the notice acts on one the program knows.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
      {
        // Held for the append alone, so that a waiter woken below finds the mutex free.
        std::lock_guard lock(self.mutex_);
        self.notices_.push_back(notice);
      }
      self.arrived_.notify_all();
    } else if (name == "GetCapabilities") {
      // The "^as" format reads the array up to its null entry.
      const gchar* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "stub", "test", "1", "1.2"));
    } else {  // CloseNotification
      // Of the four declared methods only this one is left. The id is not looked up: whichever is
      // named is reported closed, with 3, the specification's reason for a close by this call.
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      g_dbus_connection_emit_signal(self.service_.bus(), nullptr, kPath, kName,
                                    "NotificationClosed", g_variant_new("(uu)", id, 3U), nullptr);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // No property handlers, as the interface XML declares no properties.
  static constexpr GDBusInterfaceVTable kVtable = {
      &NotificationServer::on_call, nullptr, nullptr, {}};

  // The first notice gets id 40, the second 41. No lock is needed, as only on_call touches the
  // counter.
  std::uint32_t next_id_ = 0;  // the server thread's
  // Mutable, like the condition below, so that the const readers can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Notice> notices_;  // guarded by mutex_
  BusService service_;           // last: its thread answers calls with the members above
};

// Runs in the main page after the prelude. CLIP and MISSING (links on the local server) are
// defined in front.
constexpr const char* kDriver = R"js(

// The page hears of an ended download after the shell has decided about its notification:
// both are queued on the main loop in that order.
const histories = [];
await until(() => window.lumeroaEvents, 10000);
const sink = window.lumeroaEvents;
const emit = sink.emit.bind(sink);
sink.emit = (name, payload) => {
  if (name === 'downloads://event' && payload.type === 'history') histories.push(payload.payload);
  emit(name, payload);
};
const ended = async (id) => {
  await until(() => histories.some((h) => h.taskId === id), 30000);
  return histories.find((h) => h.taskId === id) || null;
};
const download = async (url, title) => {
  const started = await call('downloads_start', {request: {
    url, title, kind: 'video', engine: 'http', formatId: null, formatLabel: 'MP4',
    extension: 'mp4', startNow: true}});
  return started.ok ? ended(started.ok.id) : started;
};
const background = async () => {
  await native({native: 'unfocus'});
  await until(async () => !(await native({native: 'window_active'})), 5000);
  return !(await native({native: 'window_active'}));
};

await report('background', await background());
const first = await download(CLIP, 'Evening Walk');
await report('completed', first);
// The test clicks "Play" on the notification.
const item = (await call('library_by_task', {taskId: first?.taskId})).ok;
const title = () => document.getElementById('player-title')?.textContent.trim();
await until(() => item && title() === item.title, 30000);
await report('played', {title: title() ?? null, expected: item?.title ?? null,
  active: await native({native: 'window_active'})});

await report('background_again', await background());
await report('broken', await download(MISSING, 'Lost Clip'));

await call('settings_set', {key: 'notifications', value: false});
await report('background_when_off', await background());
await report('completed_when_off', await download(CLIP + '?again', 'Quiet Clip'));
)js";

TEST(DesktopNotifications, TellOfEndedDownloadsInTheBackgroundAndOpenThePlayerOnPlay) {
  // A missing tool skips the test before anything has been started.
  if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  if (::access(kDbusDaemon, X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
  const auto ffmpeg = system_ffmpeg();
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";

  TempDir temp;
  fs::create_directories(temp / "run");
  // Replaces the mode outright, so the folder is 0700 whatever the umask left.
  fs::permissions(temp / "run", fs::perms::owner_all);
  make_media(*ffmpeg,
             {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "libx264",
              "-pix_fmt", "yuv420p"},
             temp / "source" / "clip.mp4");
  // Declared before the server, whose handler refers to it on each request and so must go first.
  const std::string clip = read_file(temp / "source" / "clip.mp4");
  TestHttpServer server([&](const TestRequest& request) {
    // The third download's "/clip.mp4?again" does not match and gets the clip like the first.
    if (request.target.starts_with("/missing")) return TestResponse{.status = 404};
    return serve_file(clip, request);
  });

  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "the message bus did not start";
  // Set up before the program starts, so that its first Notify finds a server.
  NotificationServer notifications(bus.address());

  ChildEnvironment env;
  set_desktop_environment(env, temp, bus.address());
  const auto xvfb = start_xvfb(env);
  ASSERT_FALSE(xvfb->announcement().empty()) << "Xvfb did not start";

  // JSON text is also a JavaScript string literal, so the links arrive quoted and escaped.
  write_file(temp / "driver.js",
             "const CLIP = " + core::json_text(Json(server.url("/clip.mp4"))) +
                 ";\nconst MISSING = " + core::json_text(Json(server.url("/missing.mp4"))) + ";\n" +
                 kDriverPrelude + kDriver);
  // Standard error is collected too, so output() can show why a run went wrong. Declared after the
  // bus and the display, the program is killed and reaped before they go away.
  RunningProgram program(
      {LUMEROA_EXE, "--data-dir", (temp / "lumeroa").string(), "--download-dir",
       (temp / "downloads").string(), "--test-script", (temp / "driver.js").string()},
      env, true);
  const auto output = [&] {
    std::string text;
    for (const auto& line : program.lines()) text += line + "\n";
    return text;
  };

  // A script that broke ends the wait early.
  std::optional<NotificationServer::Notice> completed;
  // Waits in slices of half a second, up to 90 seconds in all: if the program exits after three
  // seconds, the loop ends about 500 ms later at most.
  for (const auto end = std::chrono::steady_clock::now() + 90s;
       !completed && std::chrono::steady_clock::now() < end;) {
    completed = notifications.wait_for(1, 500ms);
    // A zero limit makes this a single poll that does not block.
    if (!completed && program.wait_exit(0ms)) break;
  }
  ASSERT_TRUE(completed) << "no notification of the completed download:\n" << output();
  // Must come before the wait for the exit: the script is held until the Player shows the item,
  // for up to 30 seconds.
  notifications.invoke(completed->id, "play");
  ASSERT_TRUE(program.wait_exit(120s)) << "the driving script did not end";

  std::map<std::string, Json> reports;
  // A report is an object with a single member: {"background":true} becomes reports["background"]
  // = true. Other output is skipped, and a repeated name keeps its last value.
  for (const auto& line : program.lines()) {
    const auto parsed = core::parse_json(line);
    if (parsed.value && parsed.value->is_object() && parsed.value->size() == 1)
      reports[parsed.value->begin().key()] = parsed.value->begin().value();
  }
  // Not the failing download, which kDriver reports as "broken".
  ASSERT_FALSE(reports.contains("failed")) << reports["failed"].dump();
  for (const char* name : {"background", "background_again", "background_when_off"}) {
    // A report that never came reads as null, so a step that did not run fails here too.
    EXPECT_EQ(reports[name], Json(true)) << name << ": the window kept the focus";
  }

  EXPECT_EQ(completed->summary, "Download complete");
  EXPECT_EQ(completed->body, "Evening Walk");
  // Flat pairs of key and label; "play" is the key invoked above.
  EXPECT_EQ(completed->actions, (std::vector<std::string>{"default", "Open", "play", "Play",
                                                          "reveal", "Show in folder"}));
  EXPECT_EQ(completed->app_name, "Lumeroa Media");
  // 0 means a new notification that replaces no earlier one.
  EXPECT_EQ(completed->replaces_id, 0U);
  EXPECT_EQ(completed->icon, "org.lumeroa.media");
  EXPECT_EQ(completed->desktop_entry, "org.lumeroa.media");
  // -1 leaves it to the server how long the notification shows.
  EXPECT_EQ(completed->expire_timeout, -1);
  EXPECT_EQ(reports["completed"].value("status", ""), "completed") << reports["completed"].dump();

  // "Play" brought the window forward with the downloaded item in the Player.
  const Json& played = reports["played"];
  // A missing report is null, and the lookups below need an object.
  ASSERT_TRUE(played.is_object()) << played.dump();
  // Without this check a missing item and a missing title would both be null and compare equal
  // below.
  EXPECT_TRUE(played["expected"].is_string()) << "the download became no library item";
  EXPECT_EQ(played["title"], played["expected"]) << played.dump();
  EXPECT_EQ(played["active"], Json(true)) << "the window was not brought forward";

  // The failure, with the reason the download ended with.
  const Json& failed = reports["broken"];
  ASSERT_EQ(failed.value("status", ""), "failed") << failed.dump();
  const std::string reason = failed.value("reason", "");
  // With an empty reason, a body of just "Lost Clip: " would pass below.
  EXPECT_FALSE(reason.empty());
  // The second notice in order of arrival, returned at once if it is already recorded.
  const auto failure = notifications.wait_for(2, 5s);
  ASSERT_TRUE(failure) << "no notification of the failed download";
  EXPECT_EQ(failure->summary, "Download failed");
  EXPECT_EQ(failure->body, "Lost Clip: " + reason);
  EXPECT_EQ(failure->actions, (std::vector<std::string>{"default", "Open"}));

  // With the setting off, the third download ended without a word.
  EXPECT_EQ(reports["completed_when_off"].value("status", ""), "completed")
      << reports["completed_when_off"].dump();
  // Not merely an early look: the shell decides about a notification before the page hears of the
  // ended download, and the script waited for that.
  EXPECT_EQ(notifications.notices().size(), 2U);
}

}  // namespace
}  // namespace lumeroa::testing
