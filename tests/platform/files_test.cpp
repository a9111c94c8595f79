#include "platform/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::platform {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::write_file;

using MoveFn = std::expected<void, std::error_code> (*)(const fs::path&, const fs::path&);

// Every way of moving keeps the same promises: the data arrives, the source is gone, and an
// existing target is never replaced.
class MoveNoReplace : public ::testing::TestWithParam<MoveFn> {};

TEST_P(MoveNoReplace, MovesAndNeverReplaces) {
  TempDir temp;
  write_file(temp / "src", "payload");
  ASSERT_TRUE(GetParam()(temp / "src", temp / "dst"));
  EXPECT_EQ(read_file(temp / "dst"), "payload");
  EXPECT_FALSE(fs::exists(temp / "src"));

  write_file(temp / "src2", "new");
  auto clash = GetParam()(temp / "src2", temp / "dst");
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(temp / "dst"), "payload");
  EXPECT_EQ(read_file(temp / "src2"), "new");

  auto missing = GetParam()(temp / "nothing", temp / "other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, MoveNoReplace,
                         ::testing::Values(&move_no_replace, &detail::link_then_unlink,
                                           &detail::copy_then_unlink));

TEST(MoveNoReplaceAcrossFileSystems, CopiesKeepsModeAndRemovesTheSource) {
  TempDir temp;
  const fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(temp.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system to move across";
  }
  const fs::path source = shm / ("lumeroa-move-" + std::to_string(::getpid()));
  write_file(source, std::string(300000, 'z'));
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(move_no_replace(source, temp / "moved"));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_file(temp / "moved").size(), 300000u);
  EXPECT_EQ(fs::status(temp / "moved").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(EntryExists, SeesDanglingLinks) {
  TempDir temp;
  EXPECT_FALSE(entry_exists(temp / "x"));
  fs::create_symlink(temp / "gone", temp / "x");
  EXPECT_TRUE(entry_exists(temp / "x"));
}

}  // namespace
}  // namespace lumeroa::platform
