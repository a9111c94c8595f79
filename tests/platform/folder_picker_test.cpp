// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/folder_picker.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

// The picker runs in the platform_child program: GTK is initialised once per process and
// stays bound to the display it found, so each case gets a fresh process with the display
// (or none) that it needs. The dialogs are answered through the picker's dialog hook, which
// platform_child uses to press the dialog's buttons or close its window.

namespace lumeroa::platform {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::BackgroundProgram;
using lumeroa::testing::ChildEnvironment;
using lumeroa::testing::run_child;
using lumeroa::testing::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An environment that reaches nothing of the machine's desktop: settings in memory, no session
// bus, no accessibility bus, no portal, files under `home`, and no display until one is set.
// Under the leak checker, fontconfig's caches (which GTK's dialogs fill) are not leaks of ours.
ChildEnvironment sandbox(const TempDir& home) {
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  ChildEnvironment env;
  const char* lsan_options = std::getenv("LSAN_OPTIONS");
  env.set("LSAN_OPTIONS", std::string(lsan_options != nullptr ? lsan_options : "") +
                              ":print_suppressions=0:suppressions=" + LSAN_GTK_SUPPRESSIONS);
  env.set("HOME", home.path().string())
      .set("XDG_DATA_HOME", (home / "data").string())
      .set("XDG_CONFIG_HOME", (home / "config").string())
      .set("XDG_CACHE_HOME", (home / "cache").string())
      .set("XDG_RUNTIME_DIR", (home / "run").string())
      .set("GSETTINGS_BACKEND", "memory")
      .set("NO_AT_BRIDGE", "1")
      .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus")
      .unset("DISPLAY")
      .unset("WAYLAND_DISPLAY")
      .unset("GDK_BACKEND")
      .unset("GTK_USE_PORTAL");
  return env;
}

std::vector<std::string> run_picker(const ChildEnvironment& env,
                                    std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {PLATFORM_CHILD, "pick"});
  const auto result = run_child(arguments, env);
  EXPECT_FALSE(result.killed) << "the picker hung";
  EXPECT_EQ(result.exit_code, 0);
  return lines_of(result.output);
}

TEST(ChosenLocation, IsTheLocalPathOrNotAPath) {
  const struct {
    const char* uri;
    std::optional<fs::path> path;  // nullopt: NotAPath
  } cases[] = {
      {"file:///tmp/chosen%20folder%20%C3%A9", "/tmp/chosen folder \xC3\xA9"},
      {"file:///", "/"},
      {"http://example.com/folder", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    GFile* location = g_file_new_for_uri(c.uri);
    const auto result = detail::chosen_location(location);
    g_object_unref(location);
    if (c.path) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(*result, c.path);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind, FolderPickerError::Kind::NotAPath);
      EXPECT_EQ(result.error().message, "The chosen location is not a folder on this computer.");
    }
  }
}

// An X display number that nothing listens on.
std::string unused_display() {
  std::ifstream sockets("/proc/net/unix");
  const std::string listening((std::istreambuf_iterator<char>(sockets)), {});
  for (int number = 64000;; ++number) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    if (!fs::exists(socket) && listening.find(socket + "\n") == std::string::npos) {
      return ":" + std::to_string(number);
    }
  }
}

TEST(FolderPickerWithoutDisplay, EveryPickAnswersThatNoDisplayIsConnected) {
  const std::string no_display = "error no-display " + std::string(kNoDisplayMessage);
  const struct {
    const char* what;
    std::optional<std::string> display;
    std::vector<std::string> arguments;  // platform_child pick ...
    size_t picks;
  } cases[] = {
      {"no display set, own GTK thread", std::nullopt, {}, 2},
      {"a display nobody serves, own GTK thread", unused_display(), {}, 2},
      {"no display set, main context", std::nullopt, {"--main-context", "cancel"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    ChildEnvironment env = sandbox(home);
    if (c.display) env.set("DISPLAY", *c.display);
    EXPECT_EQ(run_picker(env, c.arguments), std::vector<std::string>(c.picks, no_display));
  }
}

// One Xvfb server for the cases that show dialogs. It picks a free display number itself
// (-displayfd) and announces it once it accepts connections.
class FolderPickerOnDisplay : public ::testing::Test {
 protected:
  static constexpr const char* kXvfb = "/usr/bin/Xvfb";

  static void SetUpTestSuite() {
    if (::access(kXvfb, X_OK) != 0) return;
    xvfb_ = new BackgroundProgram(
        {kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
        ChildEnvironment());
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (xvfb_ == nullptr) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(xvfb_->announcement().empty()) << "Xvfb did not start";
  }

  ChildEnvironment environment() const {
    ChildEnvironment env = sandbox(home_);
    env.set("DISPLAY", ":" + xvfb_->announcement()).set("GDK_BACKEND", "x11");
    return env;
  }

  TempDir home_;
  static BackgroundProgram* xvfb_;
};

BackgroundProgram* FolderPickerOnDisplay::xvfb_ = nullptr;

TEST_F(FolderPickerOnDisplay, AnswersWhatTheUserDidInEachDialog) {
  // Folders to choose, with a space and a non-ASCII letter in their names.
  const fs::path a = home_ / "chosen \xC3\xA9";
  const fs::path b = home_ / "other one";
  fs::create_directories(a);
  fs::create_directories(b);
  const std::string accept_a = "accept:" + a.string();
  const std::string accept_b = "accept:" + b.string();
  const std::string folder_a = "folder " + a.string();
  const std::string folder_b = "folder " + b.string();

  // Each row's picks run at once, and are answered only when all their dialogs are shown; the
  // answers come back sorted.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> answers;
  } cases[] = {
      {"canceled", {"cancel"}, {"canceled"}},
      {"window closed", {"close"}, {"canceled"}},
      {"folder chosen", {accept_a}, {folder_a}},
      {"three dialogs at once", {accept_a, "cancel", accept_b}, {"canceled", folder_a, folder_b}},
      {"main context, from workers",
       {"--main-context", accept_b, "cancel"},
       {"canceled", folder_b}},
      {"main context, on its own thread", {"--main-thread", accept_a}, {folder_a}},
      {"main context, on its own thread, canceled", {"--main-thread", "close"}, {"canceled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run_picker(environment(), c.arguments), c.answers);
  }
}

}  // namespace
}  // namespace lumeroa::platform
