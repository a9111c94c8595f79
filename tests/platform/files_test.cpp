// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

// GetParam() yields the function under test, so the body runs once for each function listed in the
// instantiation below.
TEST_P(MoveNoReplace, MovesAndNeverReplaces) {
  TempDir temp;
  write_file(temp / "src", "payload");
  ASSERT_TRUE(GetParam()(temp / "src", temp / "dst"));
  EXPECT_EQ(read_file(temp / "dst"), "payload");
  EXPECT_FALSE(fs::exists(temp / "src"));

  // The second move meets the taken name. Both contents are checked afterwards, because a copying
  // variant could overwrite the target or unlink a source it had not copied.
  write_file(temp / "src2", "new");
  auto clash = GetParam()(temp / "src2", temp / "dst");
  // An assertion and not an expectation: error() may only be read when the result holds no value.
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(temp / "dst"), "payload");
  EXPECT_EQ(read_file(temp / "src2"), "new");

  auto missing = GetParam()(temp / "nothing", temp / "other");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// Passing the two detail functions directly exercises them inside a single folder, whichever way
// move_no_replace itself takes there.
INSTANTIATE_TEST_SUITE_P(AllPaths, MoveNoReplace,
                         ::testing::Values(&move_no_replace, &detail::link_then_unlink,
                                           &detail::copy_then_unlink));

TEST(MoveNoReplaceAcrossFileSystems, CopiesKeepsModeAndRemovesTheSource) {
  TempDir temp;
  const fs::path shm = "/dev/shm";
  // The struct keyword is needed because stat also names the function called below, and the
  // function hides the type.
  struct stat a {
  }, b{};
  // Equal device numbers mean one file system, where a plain rename would do and the copy would go
  // untested. The order matters: st_dev is compared only after both stat calls have succeeded.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(temp.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system to move across";
  }
  // This folder is shared by the whole machine, unlike a TempDir, so the process id keeps test
  // processes running at the same time apart.
  const fs::path source = shm / ("lumeroa-move-" + std::to_string(::getpid()));
  write_file(source, std::string(300000, 'z'));
  // The mode is set explicitly so that it differs from the 0644 a newly created file commonly gets
  // under umask 022. The check at the end then shows that the mode came along with the data.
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
  // The link's target is not created. fs::exists follows links and would answer false here, so
  // entry_exists has to look at the link itself.
  fs::create_symlink(temp / "gone", temp / "x");
  EXPECT_TRUE(entry_exists(temp / "x"));
}

// Each case writes `path`, with or without an old file there and with what an earlier run
// left under the temporary name, and checks what a reader finds afterwards.
TEST(WriteFileAtomically, LeavesExactlyTheNewContentWithTheModeGiven) {
  const struct {
    const char* name;
    std::optional<std::string> old_content;  // the file before, when there is one
    std::string content;
    mode_t mode;
    Durability durability;
    bool wide_leftover;  // a file of mode 0777 under the temporary name
  } cases[] = {
      {"new file", std::nullopt, "{\"pid\": 1}\n", 0600, Durability::Synced, false},
      {"replaces the old file", "old content", "new", 0644, Durability::Synced, false},
      {"unsynced replace", "old content", "new", 0640, Durability::Unsynced, false},
      {"empty content", "old content", "", 0600, Durability::Synced, false},
      {"mode as given, the umask notwithstanding", std::nullopt, "new", 0666, Durability::Synced,
       false},
      {"a leftover temporary file is emptied and made private", "old content", "new", 0600,
       Durability::Synced, true},
  };
  // With this mask a file created as 0666 comes out as 0644, so the 0666 case passes only if the
  // mode is applied regardless of the mask. The mask belongs to the whole process, hence the old
  // value is put back after the loop.
  const mode_t umask_before = ::umask(022);
  for (const auto& c : cases) {
    TempDir temp;
    const fs::path path = temp / "state.json";
    if (c.old_content) write_file(path, *c.old_content);
    if (c.wide_leftover) {
      // This must match the temporary name write_file_atomically builds: a dot, the file name, a
      // dot and the process id. With another name the leftover would stay, and the folder listing
      // below would show two entries.
      const fs::path leftover = temp / (".state.json." + std::to_string(::getpid()));
      // Longer than the new content on purpose: writing the 3 bytes of "new" over these 42 without
      // truncating would leave a tail of 39.
      write_file(leftover, "a longer stale content from an earlier run");
      fs::permissions(leftover, fs::perms::all);
    }

    const auto written = write_file_atomically(path, c.content, c.mode, c.durability);

    ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error().error.message();
    EXPECT_EQ(read_file(path), c.content) << c.name;
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(c.mode)) << c.name;
    // The listing covers the whole folder, so a stray file under an unexpected name is noticed
    // too.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"state.json"}) << c.name;  // no temporary left
  }
  ::umask(umask_before);
}

// A failure names the path it concerns, leaves what was at `path` as it was and removes the
// temporary file it made.
TEST(WriteFileAtomically, AFailureLeavesTheOldEntry) {
  // The same naming pattern as in the test above, needed here to block the name and to recognise
  // it in the error.
  const std::string temporary_name = ".state.json." + std::to_string(::getpid());
  const struct {
    const char* name;
    bool target_is_folder;    // else the old file is "old content"
    bool temporary_is_taken;  // a folder under the temporary name
    bool error_names_temporary;
    std::errc error;
  } cases[] = {
      {"the temporary file cannot be created", false, true, true, std::errc::is_a_directory},
      {"the rename cannot replace a folder", true, false, false, std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    TempDir temp;
    const fs::path path = temp / "state.json";
    const fs::path temporary = temp / temporary_name;
    if (c.target_is_folder) {
      // Renaming a file onto a folder fails with EISDIR. The inner folder is there to show that
      // the target's contents survive the attempt.
      fs::create_directories(path / "inside");
    } else {
      write_file(path, "old content");
    }
    // Opening a folder for writing fails, so the call ends before it has a temporary file of its
    // own and the error carries the temporary path.
    if (c.temporary_is_taken) fs::create_directory(temporary);

    const auto written = write_file_atomically(path, "new", 0600);

    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error().path, c.error_names_temporary ? temporary : path) << c.name;
    EXPECT_EQ(written.error().error, c.error) << c.name;
    if (c.target_is_folder) {
      EXPECT_TRUE(fs::is_directory(path / "inside")) << c.name;
    } else {
      EXPECT_EQ(read_file(path), "old content") << c.name;
    }
    // Only a temporary file made by the call goes; a folder already under its name stays.
    EXPECT_EQ(fs::exists(temporary), c.temporary_is_taken) << c.name;
  }
}

TEST(FolderIsWritable, CreatesTestsAndCleansUp) {
  TempDir temp;
  EXPECT_TRUE(folder_is_writable(temp / "new" / "deep"));
  EXPECT_TRUE(fs::is_directory(temp / "new" / "deep"));
  EXPECT_FALSE(fs::exists(temp / "new" / "deep" / ".lumeroa-write-test"));
  write_file(temp / "file", "x");
  // The missing parents cannot be created beneath a regular file; this is reported as false, not
  // thrown.
  EXPECT_FALSE(folder_is_writable(temp / "file" / "below"));  // a file is in the way
}

// GoogleTest builds a new fixture object for each test, so the folder and the counter start
// afresh. Sources lie beside "out", not in it, and so do not take up names there.
class PlaceUnique : public ::testing::Test {
 protected:
  fs::path make_source(const std::string& content = "new data") {
    // The counter gives source-0, source-1 and so on, so several sources can exist at once within
    // a test.
    const fs::path path = temp_ / ("source-" + std::to_string(counter_++));
    write_file(path, content);
    return path;
  }
  fs::path folder() {
    // Does nothing when the folder already exists.
    fs::create_directories(temp_ / "out");
    return temp_ / "out";
  }

  TempDir temp_;
  int counter_ = 0;
};

TEST_F(PlaceUnique, TakesTheNameOrTheFirstFreeCounter) {
  const fs::path dir = folder();
  auto first = place_unique(make_source("1"), dir, "clip.mp4");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(*first, dir / "clip.mp4");
  EXPECT_EQ(*place_unique(make_source("2"), dir, "clip.mp4"), dir / "clip (1).mp4");
  EXPECT_EQ(*place_unique(make_source("3"), dir, "clip.mp4"), dir / "clip (2).mp4");
  // Freeing number 1 while 2 is still taken shows that the search starts from the lowest number on
  // each call, and does not continue after the highest.
  fs::remove(dir / "clip (1).mp4");
  EXPECT_EQ(*place_unique(make_source("4"), dir, "clip.mp4"), dir / "clip (1).mp4");
  EXPECT_EQ(read_file(dir / "clip.mp4"), "1");
  EXPECT_EQ(read_file(dir / "clip (2).mp4"), "3");

  // A leading dot does not start an extension, so the counter goes at the end, as it does for a
  // name without a dot.
  EXPECT_EQ(*place_unique(make_source(), dir, ".hidden"), dir / ".hidden");
  EXPECT_EQ(*place_unique(make_source(), dir, ".hidden"), dir / ".hidden (1)");
  EXPECT_EQ(*place_unique(make_source(), dir, "noext"), dir / "noext");
  EXPECT_EQ(*place_unique(make_source(), dir, "noext"), dir / "noext (1)");
}

TEST_F(PlaceUnique, EntriesOfAnyKindCountAsTaken) {
  const fs::path dir = folder();
  fs::create_directory(dir / "a.mp4");
  fs::create_symlink(dir / "nowhere", dir / "a (1).mp4");  // dangling link
  // The folder holds the plain name and the dangling link holds number 1, which leaves 2 as the
  // first free one.
  EXPECT_EQ(*place_unique(make_source(), dir, "a.mp4"), dir / "a (2).mp4");
  EXPECT_TRUE(fs::is_directory(dir / "a.mp4"));
  EXPECT_TRUE(fs::is_symlink(dir / "a (1).mp4"));
}

TEST_F(PlaceUnique, CounterNamesStayWithinTheLengthLimit) {
  const fs::path dir = folder();
  const std::string stem(175, 'x');  // stem + ".mp4" = 179 bytes
  ASSERT_TRUE(place_unique(make_source(), dir, stem + ".mp4"));
  auto second = place_unique(make_source(), dir, stem + ".mp4");
  ASSERT_TRUE(second.has_value());
  // Adding " (1)" to 179 bytes would make 183, over the limit of 180, so the stem loses 3 bytes:
  // 172 + 4 + 4 = 180. The extension and the counter stay whole.
  EXPECT_EQ(second->filename().string(), std::string(172, 'x') + " (1).mp4");
  EXPECT_EQ(second->filename().string().size(), 180u);

  std::string wide;  // 2-byte characters: the cut never splits one
  // 87 characters of 2 bytes make 174, and ".webm" brings the name to 179, so it fits until a
  // counter is added.
  for (int i = 0; i < 87; ++i) wide += "\u00E9";
  ASSERT_TRUE(place_unique(make_source(), dir, wide + ".webm"));
  auto cut = place_unique(make_source(), dir, wide + ".webm");
  ASSERT_TRUE(cut.has_value());
  // 175 bytes for stem and counter, 171 for the stem: the last whole character ends at 170.
  EXPECT_EQ(cut->filename().string(), wide.substr(0, 170) + " (1).webm");
}

TEST_F(PlaceUnique, GivesUpAfterNineThousandNineHundredNinetyNine) {
  const fs::path dir = folder();
  write_file(dir / "x.mp4", "");
  // Together with the plain name this takes 10,000 names, up to the last counter tried. Empty
  // files are enough, since only the names matter.
  for (int n = 1; n <= 9999; ++n) write_file(dir / ("x (" + std::to_string(n) + ").mp4"), "");
  const fs::path source = make_source();
  auto result = place_unique(source, dir, "x.mp4");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "too many files with the same name");
  EXPECT_TRUE(fs::exists(source));  // left in place
}

TEST_F(PlaceUnique, MissingFolderIsTheSystemsErrorAndTheSourceStays) {
  const fs::path source = make_source();
  auto result = place_unique(source, temp_ / "no" / "such" / "folder", "a.mp4");
  ASSERT_FALSE(result.has_value());
  // The cause is a variant; std::get throws if it holds something other than a system error code,
  // which also fails the test.
  EXPECT_EQ(std::get<std::error_code>(result.error().cause), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(fs::exists(source));
}

TEST_F(PlaceUnique, ConcurrentPlacementsNeverOverwrite) {
  const fs::path dir = folder();
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<fs::path> sources;
  // Each source holds its own index, 0 to 199, so an overwritten file would show up as a missing
  // content.
  for (int i = 0; i < kThreads * kEach; ++i) sources.push_back(make_source(std::to_string(i)));
  std::atomic<bool> go{false};
  // One list per thread, created before the threads start, so each thread appends to its own list
  // without a lock.
  std::vector<std::vector<fs::path>> placed(kThreads);
  {
    // The threads are joined when this vector leaves the scope, so the lists are complete before
    // they are read. The flag has to be set inside the scope, or the join would wait for ever.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it while earlier threads are
      // already running.
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kEach; ++i) {
          // Each thread has its own run of 25 sources: thread 3 with i = 4 takes number 79. Only
          // the target name is contested.
          auto result = place_unique(sources[t * kEach + i], dir, "same.mp4");
          ASSERT_TRUE(result.has_value()) << result.error().message();
          placed[t].push_back(*result);
        }
      });
    }
    // Releases the spinning threads together, so that their calls overlap as much as possible.
    go = true;
  }
  std::set<std::string> contents;
  std::set<fs::path> paths;
  for (const auto& list : placed) {
    for (const auto& path : list) {
      paths.insert(path);
      contents.insert(read_file(path));
    }
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads * kEach));  // none overwritten
}

}  // namespace
}  // namespace lumeroa::platform
