// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/tool_locator.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::TempDir;

// Digests made up for the test; only their shape matters here.
const std::string kYtDlpDigest = "0123456789abcdef" + std::string(48, 'a');
// Sixteen distinct characters plus 48 of padding give the 64 hex digits of a SHA-256. The first
// sixteen reappear as the folder name in pinned_folder().
const std::string kFfmpegDigest = "fedcba9876543210" + std::string(48, 'b');

// The order matters, since tests reach yt-dlp as [0] and FFmpeg as [1]. Each call returns a fresh
// list, so a test may alter its own copy.
std::vector<ComponentPin> test_pins() {
  return {
      {.id = ComponentId::YtDlp,
       .name = "yt-dlp",
       .sha256 = kYtDlpDigest,
       .executable = "yt-dlp",
       .download_size = 100},
      {.id = ComponentId::Ffmpeg,
       .name = "FFmpeg",
       .sha256 = kFfmpegDigest,
       .executable = "ffmpeg",
       .download_size = 200},
  };
}

// The default permissions include the execute bit, which the PATH search demands. Pass perms
// without it to create a file that is there but does not count as a program.
void make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
  lumeroa::testing::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, perms);
}

class ToolLocatorTest : public ::testing::Test {
 protected:
  fs::path components() const { return temp_ / "components"; }
  // The layout is component, first 16 digits of the pin's digest, executable. If kYtDlpDigest
  // changes, this literal has to change with it.
  fs::path pinned_ytdlp() const { return components() / "yt-dlp" / "0123456789abcdef" / "yt-dlp"; }
  // The component folder is lower case although the pin's name is "FFmpeg", so the display name is
  // not what the path uses.
  fs::path pinned_folder() const { return components() / "ffmpeg" / "fedcba9876543210"; }
  // Two PATH folders; the system's tools go into the second.
  std::string path_value() const { return (temp_ / "bin1").string() + ":" + system_bin().string(); }
  fs::path system_bin() const { return temp_ / "bin2"; }

  // Builds a new locator on each call, from the same folders and pins, so a test can change the
  // files between two calls.
  ToolLocator locator() const { return ToolLocator(components(), test_pins(), path_value()); }

  TempDir temp_;
};

TEST_F(ToolLocatorTest, PrefersThePinnedBuildToTheSystemsPrograms) {
  // The system's programs are complete too, so a Managed result below proves precedence and not
  // just a lack of alternatives.
  for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe"}) make_program(system_bin() / name);
  make_program(pinned_ytdlp());
  make_program(pinned_folder() / "ffmpeg");
  make_program(pinned_folder() / "ffprobe");

  const auto tools = locator();
  EXPECT_EQ(tools.locate_ytdlp(), pinned_ytdlp());
  EXPECT_EQ(tools.locate_ffmpeg(), (FfmpegTools{pinned_folder() / "ffmpeg",
                                                pinned_folder() / "ffprobe", ToolSource::Managed}));
  EXPECT_EQ(tools.locate_ffmpeg_folder(), pinned_folder());
  EXPECT_EQ(tools.ytdlp_source(), ToolSource::Managed);

  // The same files under another pin's folder are another build, not installed.
  auto other = test_pins();
  // This digest moves the expected folder to ffmpeg/cccccccccccccccc, which does not exist, so the
  // lookup falls through to PATH even though the earlier build is still on disk.
  other[1].sha256 = std::string(64, 'c');
  EXPECT_EQ(ToolLocator(components(), other, path_value()).locate_ffmpeg(),
            (FfmpegTools{system_bin() / "ffmpeg", system_bin() / "ffprobe"}));
}

TEST_F(ToolLocatorTest, InstalledMeansARegularFileAtTheExpectedPlace) {
  const auto pin = test_pins()[0];
  // Each row sets up the disk through make, which runs only inside the loop, after the components
  // folder has been emptied.
  const struct {
    std::string what;
    std::function<void()> make;
    bool installed;
  } cases[] = {
      {"regular file", [&] { make_program(pinned_ytdlp()); }, true},
      {"link to a regular file",
       [&] {
         // The target lies outside components(), so the link has to be followed for the file to
         // count.
         make_program(temp_ / "elsewhere");
         fs::create_directories(pinned_ytdlp().parent_path());
         fs::create_symlink(temp_ / "elsewhere", pinned_ytdlp());
       },
       true},
      {"folder of that name", [&] { fs::create_directories(pinned_ytdlp()); }, false},
      {"dangling link",
       [&] {
         // The parent folder has to exist before a link can be created in it. Nothing ever creates
         // "nowhere", so the link leads to no file.
         fs::create_directories(pinned_ytdlp().parent_path());
         fs::create_symlink(temp_ / "nowhere", pinned_ytdlp());
       },
       false},
      {"nothing", [] {}, false},
      {"file under the wrong component folder",
       [&] { make_program(components() / "ffmpeg" / "0123456789abcdef" / "yt-dlp"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the regular file from the first row would still be there and make the later
    // rows look installed.
    fs::remove_all(components());
    c.make();
    // For the linked file the answer is the path of the link itself, not that of its target.
    EXPECT_EQ(installed_path(components(), pin),
              c.installed ? std::optional(pinned_ytdlp()) : std::nullopt);
  }

  // A pin whose digest is not complete cannot be verified, so it is never installed.
  auto unverified = pin;
  // These 16 digits match the folder name exactly, so the file made next sits at the expected
  // place and only the short digest can cause the refusal.
  unverified.sha256 = "0123456789abcdef";
  make_program(pinned_ytdlp());
  EXPECT_FALSE(is_usable(unverified));
  EXPECT_EQ(installed_path(components(), unverified), std::nullopt);
  // The length is now right, 16 + 48 = 64, so this row isolates the letter case: upper-case digits
  // make a pin unusable.
  unverified.sha256 = "0123456789ABCDEF" + std::string(48, 'a');
  EXPECT_FALSE(is_usable(unverified));
}

TEST_F(ToolLocatorTest, TheUpdateChannelsCurrentBuildWinsWhenItsLinkIsSound) {
  make_program(system_bin() / "yt-dlp");
  make_program(pinned_ytdlp());
  const fs::path folder = components() / "yt-dlp";
  // Channel builds use the same layout as pinned ones. The folder name equals the first 16 digits
  // of the digest recorded in build.json.
  make_program(folder / "aaaaaaaaaaaaaaaa" / "yt-dlp");
  lumeroa::testing::write_file(
      folder / "aaaaaaaaaaaaaaaa" / "build.json",
      R"({"sha256":")" + std::string(64, 'a') + R"(","version":"2099.01.01"})");
  make_program(folder / "bbbbbbbbbbbbbbbb" / "yt-dlp");  // no record: digest unknown

  // The absolute path leads to a folder that does hold an executable yt-dlp. Getting the pinned
  // build there shows that a working link is not enough: it has to name a build in the same
  // folder.
  const struct {
    std::string what;
    std::optional<std::string> current;  // the link's target, when there is a link
    std::optional<fs::path> found;
  } cases[] = {
      {"no link: the pinned build", std::nullopt, pinned_ytdlp()},
      {"a build", "aaaaaaaaaaaaaaaa", folder / "aaaaaaaaaaaaaaaa" / "yt-dlp"},
      {"a build without a record", "bbbbbbbbbbbbbbbb", folder / "bbbbbbbbbbbbbbbb" / "yt-dlp"},
      {"a missing build", "cccccccccccccccc", pinned_ytdlp()},
      {"a path out of the folder", "../bin2", pinned_ytdlp()},
      {"an absolute path", (system_bin()).string(), pinned_ytdlp()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link and not the build it points to. In the first row there is no link yet, and
    // fs::remove then just returns false.
    fs::remove(folder / "current");
    if (c.current) fs::create_directory_symlink(*c.current, folder / "current");
    EXPECT_EQ(locator().locate_ytdlp(), c.found);
    // Holds in every row, because the pinned build used as the fallback is a managed one as well.
    EXPECT_EQ(locator().ytdlp_source(), ToolSource::Managed);
  }

  // The loop's last row left a link to an absolute path, so a sound one is put back before the
  // record is read.
  fs::remove(folder / "current");
  fs::create_directory_symlink("aaaaaaaaaaaaaaaa", folder / "current");
  // Looks the build up through the name of the link; digest and version then come from the
  // build.json beside the program.
  const auto build = managed_build(components(), "current");
  ASSERT_TRUE(build.has_value());
  EXPECT_EQ(build->sha256, std::string(64, 'a'));
  EXPECT_EQ(build->version, "2099.01.01");
  EXPECT_EQ(managed_build(components(), "previous"), std::nullopt);

  // Nothing managed: the system's program, reported as such.
  fs::remove_all(components());
  EXPECT_EQ(locator().locate_ytdlp(), system_bin() / "yt-dlp");
  EXPECT_EQ(locator().ytdlp_source(), ToolSource::System);
}

TEST_F(ToolLocatorTest, FindsTheSystemsProgramsOnPath) {
  // Readable and writable but not executable, so the search has to pass over it and go on to the
  // next folder.
  make_program(temp_ / "bin1" / "ffmpeg", fs::perms::owner_read | fs::perms::owner_write);
  // Folders normally carry the execute bit, so a check of permissions alone would take this one
  // for a program.
  fs::create_directories(temp_ / "bin1" / "ffprobe");
  make_program(system_bin() / "ffmpeg");
  make_program(system_bin() / "ffprobe");
  make_program(temp_ / "bin3" / "ffmpeg");
  const auto bin1 = (temp_ / "bin1").string();
  const auto bin2 = system_bin().string();
  const auto bin3 = (temp_ / "bin3").string();

  // The row with doubled, leading and trailing colons contains empty entries. They are skipped and
  // do not end the search, so bin2 is still reached.
  const struct {
    std::string path_value;
    std::optional<fs::path> found;
  } cases[] = {
      {bin1 + ":" + bin2 + ":" + bin3, system_bin() / "ffmpeg"},  // not executable, then found
      {bin3 + ":" + bin2, temp_ / "bin3" / "ffmpeg"},             // the first one wins
      {"::" + bin1 + "::" + bin2 + ":", system_bin() / "ffmpeg"},
      {bin1, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_value);
    EXPECT_EQ(find_on_path("ffmpeg", c.path_value), c.found);
  }
  EXPECT_EQ(find_on_path("ffprobe", bin1 + ":" + bin2), system_bin() / "ffprobe")
      << "a folder named like the program does not count";

  // Relative entries name whatever the current folder is; they are never searched.
  const auto previous = fs::current_path();
  // From here "bin3" would resolve to a folder with an executable ffmpeg, so finding nothing shows
  // that the entry was ignored.
  fs::current_path(temp_.path());
  EXPECT_EQ(find_on_path("ffmpeg", "bin3"), std::nullopt);
  // A relative entry is passed over without stopping the search: the absolute bin2 after it still
  // answers.
  EXPECT_EQ(find_on_path("ffmpeg", "bin3:" + bin2), system_bin() / "ffmpeg");
  // The current folder belongs to the whole process, so it is restored for later tests. The checks
  // above use EXPECT, which does not return early and skip this line.
  fs::current_path(previous);

  // Without pins, PATH is all there is.
  EXPECT_EQ(ToolLocator(components(), {}, bin1 + ":" + bin2).locate_ffmpeg(),
            (FfmpegTools{system_bin() / "ffmpeg", system_bin() / "ffprobe"}));
}

TEST_F(ToolLocatorTest, FfmpegNeedsBothPrograms) {
  // The two programs have to come from the same place. A pinned ffprobe and an ffmpeg on PATH are
  // one of each, yet the result is empty.
  const struct {
    std::string what;
    std::vector<fs::path> programs;
    std::optional<FfmpegTools> found;
  } cases[] = {
      {"nothing anywhere", {}, std::nullopt},
      {"only ffmpeg on PATH", {system_bin() / "ffmpeg"}, std::nullopt},
      {"only ffprobe on PATH", {system_bin() / "ffprobe"}, std::nullopt},
      {"pinned ffmpeg without its ffprobe", {pinned_folder() / "ffmpeg"}, std::nullopt},
      {"pinned ffprobe without its ffmpeg",
       {pinned_folder() / "ffprobe", system_bin() / "ffmpeg"},
       std::nullopt},
      {"pinned build incomplete, PATH complete",
       {pinned_folder() / "ffmpeg", system_bin() / "ffmpeg", system_bin() / "ffprobe"},
       FfmpegTools{system_bin() / "ffmpeg", system_bin() / "ffprobe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both places are emptied, since a program left from an earlier row could complete a pair that
    // this row means to leave incomplete.
    fs::remove_all(components());
    fs::remove_all(system_bin());
    for (const auto& program : c.programs) make_program(program);
    EXPECT_EQ(locator().locate_ffmpeg(), c.found);
    // The folder is expected exactly when the pair is, and it is the one that holds ffmpeg.
    EXPECT_EQ(locator().locate_ffmpeg_folder(),
              c.found ? std::optional(c.found->ffmpeg.parent_path()) : std::nullopt);
  }
  EXPECT_EQ(locator().locate_ytdlp(), std::nullopt);
}

}  // namespace
}  // namespace lumeroa::extractor
