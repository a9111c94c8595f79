// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/opener.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

// The opener runs in the platform_child program: GIO reads the desktop's applications and MIME
// associations once per process, and the session bus is a per-process connection, so every
// case gets a fresh process with a desktop of its own.

namespace lumeroa::platform {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::BackgroundProgram;
using lumeroa::testing::ChildEnvironment;
using lumeroa::testing::run_child;
using lumeroa::testing::TempDir;
using lumeroa::testing::wait_for;
using lumeroa::testing::write_file;

constexpr const char* kNoBus = "unix:path=/nonexistent/bus";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A desktop of its own: one application, "recorder", which writes every path it is asked to
// open as a line of a file, is the default for the MIME types given; *.mp4 files are
// video/mp4 and *.unhandled files a type that no application handles. Nothing on the machine
// is consulted: no system applications, no session bus, no display.
class Desktop {
 public:
  explicit Desktop(const std::vector<std::string>& handled) {
    const fs::path share = temp_ / "share";
    fs::create_directories(share / "applications");
    fs::create_directories(share / "mime");
    fs::create_directories(temp_ / "config");
    fs::create_directories(temp_ / "home");
    fs::create_directories(temp_ / "run");
    fs::permissions(temp_ / "run", fs::perms::owner_all);

    write_file(temp_ / "recorder.sh",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
    fs::permissions(temp_ / "recorder.sh", fs::perms::owner_all);
    std::string types;
    std::string defaults = "[Default Applications]\n";
    for (const auto& type : handled) {
      types += type + ";";
      defaults += type + "=recorder.desktop\n";
    }
    write_file(share / "applications" / "recorder.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                   (temp_ / "recorder.sh").string() + " %f\nMimeType=" + types + "\n");
    write_file(temp_ / "config" / "mimeapps.list", defaults);
    write_file(share / "mime" / "globs2",
               "50:video/mp4:*.mp4\n50:application/x-lumeroa-unhandled:*.unhandled\n");
  }

  const TempDir& temp() const { return temp_; }

  ChildEnvironment environment() const {
    ChildEnvironment env;
    env.set("HOME", (temp_ / "home").string())
        .set("XDG_DATA_HOME", (temp_ / "share").string())
        .set("XDG_DATA_DIRS", (temp_ / "share").string())
        .set("XDG_CONFIG_HOME", (temp_ / "config").string())
        .set("XDG_CONFIG_DIRS", (temp_ / "config").string())
        .set("XDG_RUNTIME_DIR", (temp_ / "run").string())
        .set("DBUS_SESSION_BUS_ADDRESS", kNoBus)
        .set("GIO_USE_VFS", "local")
        .unset("XDG_CURRENT_DESKTOP")
        .unset("DISPLAY")
        .unset("WAYLAND_DISPLAY")
        .unset("GTK_USE_PORTAL");
    return env;
  }

  // The paths the recorder was asked to open, sorted, once there are `count` of them.
  std::vector<std::string> opened(size_t count) const {
    wait_for([&] { return lines_of(lumeroa::testing::read_file(record_)).size() >= count; });
    return sorted(lines_of(lumeroa::testing::read_file(record_)));
  }

 private:
  TempDir temp_;
  fs::path record_ = temp_ / "opened.txt";
};

const std::vector<std::string> kRecorderTypes = {"inode/directory", "video/mp4"};

std::vector<std::string> run_opener(const ChildEnvironment& env,
                                    std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), PLATFORM_CHILD);
  const auto result = run_child(arguments, env);
  EXPECT_FALSE(result.killed) << "the opener hung";
  EXPECT_EQ(result.exit_code, 0);
  return lines_of(result.output);
}

// A file name that a URI must escape: a space, a '#' and a non-ASCII letter.
const std::string kAwkwardName = "clip #1 \xC3\xA9.mp4";

TEST(OpenWithDefault, OpensFilesAndFoldersWithTheirDefaultApplicationFromManyThreads) {
  Desktop desktop(kRecorderTypes);
  const fs::path folder_a = desktop.temp() / "folder a";
  const fs::path folder_b = desktop.temp() / "folder #b";
  fs::create_directories(folder_a);
  fs::create_directories(folder_b);
  const fs::path clip = folder_a / kAwkwardName;
  const fs::path other = folder_b / "other.mp4";
  write_file(clip, "not really a video");
  write_file(other, "also not a video");  // an empty file would be text/plain to GIO

  const std::vector<std::string> paths = {folder_a, folder_b, clip, other};
  std::vector<std::string> arguments = {"open"};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  EXPECT_EQ(run_opener(desktop.environment(), arguments),
            std::vector<std::string>(paths.size(), "ok"));
  EXPECT_EQ(desktop.opened(paths.size()), sorted(paths));
}

TEST(OpenWithDefault, FailsWithGlibsMessageWhenNothingCanOpenThePath) {
  Desktop desktop(kRecorderTypes);
  write_file(desktop.temp() / "notes.unhandled", "");
  const struct {
    const char* what;
    fs::path path;
  } cases[] = {
      {"a type no application handles", desktop.temp() / "notes.unhandled"},
      {"a file that does not exist", desktop.temp() / "missing.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto lines = run_opener(desktop.environment(), {"open", c.path});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("error ")) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("error ").size()) << "an empty message";
  }
}

// A message bus of the test's own. With a file manager, the bus starts the platform_child
// file manager when the first call for it arrives.
class SessionBus {
 public:
  enum class FileManager { None, Answers, Fails };

  explicit SessionBus(FileManager file_manager) {
    fs::create_directories(temp_ / "services");
    write_file(
        temp_ / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" +
            temp_.path().string() + "</listen>\n  <servicedir>" + (temp_ / "services").string() +
            "</servicedir>\n  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n");
    if (file_manager != FileManager::None) {
      write_file(temp_ / "services" / "org.freedesktop.FileManager1.service",
                 std::string("[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=") +
                     PLATFORM_CHILD + " file-manager " + record().string() +
                     (file_manager == FileManager::Fails ? " fail" : "") + "\n");
    }
    daemon_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{kDaemon, "--nofork", "--print-address=3",
                                 "--config-file=" + (temp_ / "bus.conf").string()},
        ChildEnvironment());
  }

  static bool available() { return ::access(kDaemon, X_OK) == 0; }
  const std::string& address() const { return daemon_->announcement(); }
  // What the file manager was asked to show: one URI a line, then "startup-id=...".
  fs::path record() const { return temp_ / "shown.txt"; }

 private:
  static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";
  TempDir temp_;
  std::unique_ptr<BackgroundProgram> daemon_;
};

struct FallbackCase {
  const char* what;
  std::optional<const char*> address;  // the session bus address; nullopt: none set
  std::optional<SessionBus::FileManager> own_bus;
};

void PrintTo(const FallbackCase& c, std::ostream* out) {
  *out << c.what;
}

class RevealFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(RevealFallback, OpensTheContainingFolderWhenNoFileManagerAnswers) {
  const FallbackCase& c = GetParam();
  if (c.own_bus && !SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  Desktop desktop(kRecorderTypes);
  const fs::path folder = desktop.temp() / "media";
  fs::create_directories(folder);
  write_file(folder / kAwkwardName, "");

  std::optional<SessionBus> bus;
  ChildEnvironment env = desktop.environment();
  if (c.own_bus) {
    bus.emplace(*c.own_bus);
    ASSERT_FALSE(bus->address().empty()) << "the message bus did not start";
    env.set("DBUS_SESSION_BUS_ADDRESS", bus->address());
  } else if (c.address) {
    env.set("DBUS_SESSION_BUS_ADDRESS", *c.address);
  } else {
    env.unset("DBUS_SESSION_BUS_ADDRESS");
  }
  EXPECT_EQ(run_opener(env, {"reveal", folder / kAwkwardName}), std::vector<std::string>{"ok"});
  EXPECT_EQ(desktop.opened(1), std::vector<std::string>{folder.string()});
  if (c.own_bus == SessionBus::FileManager::Fails) {
    EXPECT_TRUE(fs::exists(bus->record())) << "the file manager was never asked";
  }
}

INSTANTIATE_TEST_SUITE_P(
    NoFileManager, RevealFallback,
    ::testing::Values(
        FallbackCase{"no bus at the address", kNoBus, std::nullopt},
        FallbackCase{"no bus address at all", std::nullopt, std::nullopt},
        FallbackCase{"nobody owns the name", std::nullopt, SessionBus::FileManager::None},
        FallbackCase{"the file manager fails", std::nullopt, SessionBus::FileManager::Fails}),
    [](const auto& info) {
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST(Reveal, AsksTheFileManagerToShowTheFile) {
  if (!SessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  Desktop desktop(kRecorderTypes);
  const fs::path file = desktop.temp() / kAwkwardName;
  write_file(file, "");
  SessionBus bus(SessionBus::FileManager::Answers);
  ASSERT_FALSE(bus.address().empty()) << "the message bus did not start";

  ChildEnvironment env = desktop.environment();
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
  EXPECT_EQ(run_opener(env, {"reveal", file}), std::vector<std::string>{"ok"});
  // The file manager recorded the call before answering it, and reveal waited for the answer.
  EXPECT_EQ(
      lumeroa::testing::read_file(bus.record()),
      "file://" + desktop.temp().path().string() + "/clip%20%231%20%C3%A9.mp4\n" + "startup-id=\n");
}

TEST(Reveal, FailsWithTheMessageOfTheFolderOpenWhenBothWaysFail) {
  Desktop desktop({"video/mp4"});  // nothing opens folders
  write_file(desktop.temp() / "clip.mp4", "");
  const auto opened = run_opener(desktop.environment(), {"open", desktop.temp().path()});
  ASSERT_EQ(opened.size(), 1u);
  ASSERT_TRUE(opened[0].starts_with("error ")) << opened[0];
  EXPECT_GT(opened[0].size(), std::string("error ").size()) << "an empty message";
  EXPECT_EQ(run_opener(desktop.environment(), {"reveal", desktop.temp() / "clip.mp4"}), opened);
}

}  // namespace
}  // namespace lumeroa::platform
