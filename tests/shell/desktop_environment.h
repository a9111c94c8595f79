// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::testing {

// What a desktop program under test runs with: a home and XDG folders of its own in `temp`,
// settings kept in memory, no accessibility bus or portal, never the real release site, and
// `session_bus` as its message bus. Under the leak checker: GTK's suppressions, and
// JavaScriptCore's, whose allocator keeps blocks to the end of the process that the checker
// can only see through pointers it does not follow. No frame of ours is in either.
inline void set_desktop_environment(ChildEnvironment& env, const TempDir& temp,
                                    const std::string& session_bus) {
  write_file(temp / "lsan.supp",
             read_file(LSAN_GTK_SUPPRESSIONS) + "leak:libjavascriptcoregtk-4.1.so\n");
  const char* lsan_options = std::getenv("LSAN_OPTIONS");
  env.set("LSAN_OPTIONS",
          std::string(lsan_options != nullptr ? lsan_options : "") +
              ":print_suppressions=0:suppressions=" + (temp / "lsan.supp").string());
  env.set("HOME", temp.path().string())
      .set("XDG_DATA_HOME", (temp / "data").string())
      .set("XDG_CONFIG_HOME", (temp / "config").string())
      .set("XDG_CACHE_HOME", (temp / "cache").string())
      .set("XDG_RUNTIME_DIR", (temp / "run").string())
      .set("GSETTINGS_BACKEND", "memory")
      .set("LUMEROA_YTDLP_RELEASES", "http://127.0.0.1:9/releases")  // never the real site
      .set("NO_AT_BRIDGE", "1")
      .set("DBUS_SESSION_BUS_ADDRESS", session_bus)
      .unset("WAYLAND_DISPLAY")
      .unset("GTK_USE_PORTAL");
}

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

// An X server of the test's own (check that kXvfb is there first); `env` is pointed at it.
// Empty `announcement()` when it did not start.
inline std::unique_ptr<BackgroundProgram> start_xvfb(ChildEnvironment& env) {
  auto xvfb = std::make_unique<BackgroundProgram>(
      std::vector<std::string>{kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                               "1600x1000x24"},
      env);
  if (!xvfb->announcement().empty()) {
    env.set("DISPLAY", ":" + xvfb->announcement()).set("GDK_BACKEND", "x11");
  }
  return xvfb;
}

// What every driving script (`--test-script`) starts with: `report` prints a line
// {name: value}, `native` asks the test driver, `call` calls a command as the page does,
// `until` polls a check, `listed` reads a task from the downloads list.
inline constexpr const char* kDriverPrelude = R"js(
const test = window.webkit.messageHandlers.lumeroaTest;
const report = (name, value) => test.postMessage({print: {[name]: value}});
const native = (request) => test.postMessage(request);
const call = (command, args) => window.webkit.messageHandlers.lumeroa.postMessage({command, args});
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (check, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (await check()) return true;
  return false;
};
const asset = (path) =>
  `${window.lumeroaAssets.origin}/asset${encodeURI(path)}?token=${window.lumeroaAssets.token}`;
const listed = async (id) => ((await call('downloads_list', {})).ok || []).find((t) => t.id === id);
)js";

}  // namespace lumeroa::testing
