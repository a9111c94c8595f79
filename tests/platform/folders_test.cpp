// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/folders.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::platform {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::TempDir;

// Pins down which folder wins when several sources name one. The first and last tests each build
// up a single Environment step by step, so every expectation depends on the fields set above it
// and the statements cannot be reordered. The middle test feeds literal user-dirs text to the
// entry parser, whose rules the last test then relies on through a real file in a temporary
// folder. A missing answer is a result without a value.
TEST(DataDir, OverrideThenEnvironmentThenXdgThenHome) {
  Environment env{.home = "/home/ann"};
  EXPECT_EQ(*data_dir(env), "/home/ann/.local/share/org.lumeroa.media");
  // The XDG rules accept only absolute paths here, so a relative value counts as unset and the
  // home default stays.
  env.xdg_data_home = "relative/ignored";
  EXPECT_EQ(*data_dir(env), "/home/ann/.local/share/org.lumeroa.media");
  env.xdg_data_home = "/data";
  EXPECT_EQ(*data_dir(env), "/data/org.lumeroa.media");
  env.data_dir = "/portable";
  EXPECT_EQ(*data_dir(env), "/portable");
  // The argument beats env.data_dir, which still holds "/portable"; neither of these two gets the
  // application's name appended.
  EXPECT_EQ(*data_dir(env, fs::path("/cli")), "/cli");

  EXPECT_FALSE(data_dir(Environment{}).has_value());  // no home, no override
}

TEST(UserDirs, ReadsEntriesExpandsHomeAndSkipsDisabledOnes) {
  const fs::path home = "/home/ann";
  const std::string text =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
      "XDG_VIDEOS_DIR=\"/media/films\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n";
  EXPECT_EQ(user_dir_entry(text, "XDG_VIDEOS_DIR", home), fs::path("/media/films"));
  EXPECT_EQ(user_dir_entry(text, "XDG_DOWNLOAD_DIR", home), fs::path("/home/ann/Downloads"));
  // "$HOME/" expands to the home folder itself, the XDG way of switching an entry off, so the
  // result is nullopt and not "/home/ann".
  EXPECT_EQ(user_dir_entry(text, "XDG_MUSIC_DIR", home), std::nullopt);
  EXPECT_EQ(user_dir_entry(text, "XDG_PICTURES_DIR", home), fs::path("/home/ann/My \"Pics\""));
  EXPECT_EQ(user_dir_entry(text, "XDG_VIDEO", home), std::nullopt);  // prefix of a key
  EXPECT_EQ(user_dir_entry("XDG_VIDEOS_DIR=\"relative\"\n", "XDG_VIDEOS_DIR", home), std::nullopt);
}

TEST(DefaultDownloadDir, VideosThenDownloadsThenHomeVideos) {
  TempDir temp;
  Environment env{.home = temp.path().string(), .xdg_config_home = (temp / "config").string()};
  // No configuration at all.
  EXPECT_EQ(*default_download_dir(env), temp / "Videos" / "Lumeroa");

  fs::create_directories(temp / "config");
  // Videos points at the home folder and so counts as disabled; the choice falls through to Dl,
  // which the test never creates.
  lumeroa::testing::write_file(temp / "config" / "user-dirs.dirs",
                               "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_VIDEOS_DIR=\"$HOME\"\n");
  EXPECT_EQ(*default_download_dir(env), temp / "Dl" / "Lumeroa");

  lumeroa::testing::write_file(temp / "config" / "user-dirs.dirs",
                               "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_VIDEOS_DIR=\"$HOME/Vids\"\n");
  EXPECT_EQ(*default_download_dir(env), temp / "Vids" / "Lumeroa");

  EXPECT_FALSE(default_download_dir(Environment{}).has_value());
}

}  // namespace
}  // namespace lumeroa::platform
