// SPDX-License-Identifier: GPL-3.0-or-later
// "Launch at startup": the desktop's autostart entry follows the switch.

#include "app/autostart.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;

TEST(Autostart, ExecArgumentsAreQuotedAndEscapedAsDesktopEntriesReadThem) {
  // Two layers of escaping meet in these rows. Inside quotes a quote, dollar sign, backtick or
  // backslash gets a backslash, and then each backslash is doubled for the entry's string value.
  // One backslash therefore ends as four, and a quote ends as two backslashes and the quote. A
  // percent sign is doubled because a single one starts a field code, and an empty argument needs
  // quotes to exist at all.
  const struct {
    std::string_view argument;
    std::string_view written;
  } cases[] = {
      {"/usr/bin/lumeroa", "/usr/bin/lumeroa"},
      {"/home/ana/My Media", R"("/home/ana/My Media")"},
      {"/tmp/100%", R"("/tmp/100%%")"},
      {R"(/tmp/a"b$c`d)", R"("/tmp/a\\"b\\$c\\`d")"},
      {R"(/tmp/back\slash)", R"("/tmp/back\\\\slash")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_argument(c.argument), c.written) << c.argument;
}

TEST(Autostart, TheSwitchWritesAndRemovesTheEntry) {
  TempDir temp;
  platform::Environment env;
  env.home = (temp / "home").string();
  env.xdg_config_home = (temp / "config").string();
  // The space forces quotes around the --data-dir argument, which the Exec check below spells out.
  const fs::path data = temp / "my data";
  auto app = AppState::start(env, {.data_dir = data, .download_dir = temp / "downloads"});
  ASSERT_TRUE(app) << app.error();
  const CommandTable& commands = (*app)->commands();
  const fs::path entry = temp / "config" / "autostart" / "org.lumeroa.media.desktop";

  const Reply on = commands.dispatch("settings_set", {{"key", "launchAtStartup"}, {"value", true}});
  ASSERT_EQ(on.kind, Reply::Kind::Ok) << on.text << on.body.dump();
  EXPECT_EQ(on.body["launchAtStartup"], true);
  const std::string text = read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  // It starts this program on this data folder.
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  // The program's path goes through exec_argument because it depends on where the test was built.
  EXPECT_NE(text.find("Exec=" + exec_argument(program) + " --autostart --data-dir \"" +
                      data.string() + "\""),
            std::string::npos)
      << text;

  const Reply off =
      commands.dispatch("settings_set", {{"key", "launchAtStartup"}, {"value", false}});
  ASSERT_EQ(off.kind, Reply::Kind::Ok) << off.text;
  EXPECT_FALSE(fs::exists(entry));

  // Where the entry cannot be written, the switch stays off and says why.
  fs::remove_all(temp / "config");
  { std::ofstream blocker(temp / "config"); }
  // A plain file now stands where the config folder should be, so the autostart folder cannot be
  // created, whatever rights the user has.
  const Reply refused =
      commands.dispatch("settings_set", {{"key", "launchAtStartup"}, {"value", true}});
  EXPECT_EQ(refused.body.value("code", ""), "autostart_failed") << refused.body.dump();
  // Read back separately, to show that the refused value was not stored.
  EXPECT_EQ(commands.dispatch("settings_get", {}).body["launchAtStartup"], false);
}

}  // namespace
}  // namespace lumeroa::app
