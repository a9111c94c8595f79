// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/scan.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "library/media_files.h"
#include "library_fixture.h"
#include "storage/media_store.h"

namespace lumeroa::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeroa::testing::TempDir;
using lumeroa::testing::write_file;
using storage::MediaKind;

// The kind depends only on the text after the last dot of the final path component, compared
// without regard to case. So a.b.webm is video while video.mp4.part is nothing. Bytes that are not
// UTF-8 do no harm in the stem, but in the extension they prevent a match.
TEST(MediaFiles, KindFromExtension) {
  const struct {
    const char* path;
    std::optional<MediaKind> kind;
  } cases[] = {
      {"/d/Clip.MP4", MediaKind::Video},
      {"/d/song.Opus", MediaKind::Audio},
      {"/d/a.b.webm", MediaKind::Video},
      {"clip.M\u212AV", MediaKind::Video},  // Kelvin sign: "k" in lower case
      {"/d/bad\xff name.mp3", MediaKind::Audio},
      {"/d/notes.txt", std::nullopt},
      {"/d/README", std::nullopt},
      {"/d/video.mp4.part", std::nullopt},
      {"/d/clip.mp\xff", std::nullopt},
      {"/d/clip.", std::nullopt},
      {"/d/.mp4", std::nullopt},  // a hidden file's name, not an extension
      {"/d/clip.mp4/", std::nullopt},
      {"/d/clip.mp4x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_from_extension(c.path), c.kind) << c.path;

  const std::vector<std::string> video = {"mp4", "m4v", "webm", "mkv", "mov", "avi", "ogv"};
  const std::vector<std::string> audio = {"mp3",  "m4a", "flac", "ogg", "oga",
                                          "opus", "wav", "aac",  "weba"};
  for (const auto& ext : video) {
    EXPECT_EQ(kind_from_extension("x." + ext), MediaKind::Video) << ext;
    // The whole extension has to match: x.mp4 is video, x.mp42 is not.
    EXPECT_EQ(kind_from_extension("x." + ext + "2"), std::nullopt) << ext;
  }
  for (const auto& ext : audio) EXPECT_EQ(kind_from_extension("X." + ext), MediaKind::Audio) << ext;
}

// The title is the file name without its last extension, with inner dots and outer spaces kept. A
// name that is blank, counting Unicode spaces such as U+3000, or that is not valid UTF-8, becomes
// "Untitled"; so does a path ending in a slash, which has no file name.
TEST(MediaFiles, TitleFromFileName) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/d/Clip.MP4", "Clip"},
      {"/d/a.b.webm", "a.b"},
      {"/d/song.Opus", "song"},
      {"/d/ padded .mp4", " padded "},  // not trimmed
      {"/d/Ünïcode ☂ clip.webm", "Ünïcode ☂ clip"},
      {"/d/README", "README"},
      {"/d/   .mp4", "Untitled"},
      {"/d/\u3000\t\u00a0.mp3", "Untitled"},
      {"/d/bad\xff.mp4", "Untitled"},
      {"/d/", "Untitled"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_file_name(c.path), c.title) << c.path;
}

// Comparing the JSON text checks the key names along with the numbers and gives readable output on
// failure.
std::string counts(const ScanReport& report) {
  return to_json(report).dump();
}

// The doubled braces are fmt's escape for literal ones: counts(1, 0, 0) gives
// {"added":1,"missing":0,"restored":0}.
std::string counts(int added, int missing, int restored) {
  return fmt::format(R"({{"added":{},"missing":{},"restored":{}}})", added, missing, restored);
}

// The tests lay out files below dl_, add rows by hand where a file should already be known, and
// then check both the report's counts and the stored rows. Together they fix the scan's course: it
// registers the files it visits, then marks the rows below the folder whose files are gone.
class ScanTest : public LibraryDatabase {
 protected:
  // For scans that should succeed. On failure it records the error and returns a zero report;
  // tests that expect an error or pass a stop token call scan_library directly.
  ScanReport scan(const fs::path& folder) {
    auto report = scan_library(*storage_, folder);
    EXPECT_TRUE(report.has_value()) << report.error().message();
    return report.value_or(ScanReport{});
  }

  // Registers a path without creating a file, which is how the tests get rows whose files are
  // gone.
  storage::Media add_row(const fs::path& path) {
    auto lock = storage_->lock();
    return *storage::insert_or_refresh_media(lock.connection(),
                                             {.path = path.string(), .title = "Stored"});
  }
};

// A folder's name is judged differently from a file's: folder.mp4 is entered like any other
// folder, while folders that start with a dot or end in .part.d are skipped with all they contain.
TEST_F(ScanTest, RegistersMediaFilesAndSkipsEverythingElse) {
  const struct {
    const char* name;
    const char* title;  // null: not registered
    MediaKind kind = MediaKind::Video;
  } files[] = {
      {"Clip.MP4", "Clip"},
      {"song.Opus", "song", MediaKind::Audio},
      {"a.b.webm", "a.b"},
      {"   .mp4", "Untitled"},
      {"sub/Nested.M4A", "Nested", MediaKind::Audio},
      {"folder.mp4/inner.ogg", "inner", MediaKind::Audio},
      {"notes.txt", nullptr},
      {"README", nullptr},
      {"video.mp4.part", nullptr},
      {"VIDEO.MP4.PART", nullptr},
      {"movie.mp4.part-Frag12", nullptr},
      {"x.ytdl", nullptr},
      {"x.part.d/inside.mp4", nullptr},
      {".cache/cached.mp4", nullptr},
      {".hidden.mp3", nullptr},
  };
  int expected = 0;
  for (const auto& file : files) {
    // Five bytes, to be compared with size_bytes below.
    write_file(dl_ / file.name, "12345");
    if (file.title) ++expected;
  }

  EXPECT_EQ(counts(scan(dl_)), counts(expected, 0, 0));
  EXPECT_EQ(row_count(), static_cast<std::size_t>(expected));
  for (const auto& file : files) {
    const auto media = row(dl_ / file.name);
    if (!file.title) {
      EXPECT_FALSE(media.has_value()) << file.name;
      continue;
    }
    ASSERT_TRUE(media.has_value()) << file.name;
    EXPECT_EQ(media->title, file.title);
    EXPECT_EQ(media->kind, file.kind) << file.name;
    EXPECT_EQ(media->size_bytes, 5u) << file.name;
    // A file found by scanning has no download behind it, so its source and task fields stay
    // empty.
    EXPECT_FALSE(media->source_host || media->source_url || media->task_id) << file.name;
  }
  // A second scan over unchanged files must report nothing, since known files are not counted as
  // added again.
  EXPECT_EQ(counts(scan(dl_)), counts(0, 0, 0));
}

// The limit counts folders below the root: three.mp4 lies in the third level and is found,
// four.mp4 lies in the fourth and is not.
TEST_F(ScanTest, WalksThreeFolderLevelsAndLeavesUnvisitedRowsAlone) {
  write_file(dl_ / "1/2/3/three.mp4", "");
  write_file(dl_ / "1/2/3/4/four.mp4", "");
  // Registered before and present, but never visited: too deep, hidden, in a partial
  // download's folder.
  const fs::path unvisited[] = {dl_ / "1/2/3/4/registered.mp4", dl_ / ".hidden/h.mp4",
                                dl_ / "y.part.d/y.mp4"};
  for (const auto& path : unvisited) {
    write_file(path, "");
    add_row(path);
  }

  EXPECT_EQ(counts(scan(dl_)), counts(1, 0, 0));
  EXPECT_TRUE(row(dl_ / "1/2/3/three.mp4"));
  EXPECT_FALSE(row(dl_ / "1/2/3/4/four.mp4"));
  // Not being visited is no proof that a file is gone. These files still exist on disk, so their
  // rows must stay present.
  for (const auto& path : unvisited) EXPECT_FALSE(row(path)->missing) << path;
}

TEST_F(ScanTest, SkipsSymbolicLinksToFilesAndFolders) {
  write_file(temp_ / "elsewhere/real.mp4", "");
  write_file(temp_ / "elsewhere/sub/deep.mp4", "");
  write_file(dl_ / "own.mp4", "");
  fs::create_symlink(temp_ / "elsewhere/real.mp4", dl_ / "link.mp4");
  fs::create_directory_symlink(temp_ / "elsewhere/sub", dl_ / "linked");

  EXPECT_EQ(counts(scan(dl_)), counts(1, 0, 0));
  EXPECT_TRUE(row(dl_ / "own.mp4"));
  // A single row also shows that the link targets were not registered under their real paths.
  EXPECT_EQ(row_count(), 1u);
}

TEST_F(ScanTest, StopsAtOnceAfterFiftyThousandEntries) {
  // The root lists three entries. The first of "p" and "q" to be taken lists 25,006 and its
  // "sub" (taken next, as the stack's top) one more; the other folder crosses the limit while
  // it is being listed, so its "sub" is never reached. Fillers are half hidden: every entry
  // counts, whatever its name.
  write_file(dl_ / "top.mp4", "");
  for (const char* side : {"p", "q"}) {
    write_file(dl_ / side / "sub" / (std::string(side) + ".mp4"), "");
    // None of the fillers has a media extension, so they use up the entry limit without changing
    // the added count.
    for (int i = 0; i < 25'005; ++i) {
      write_file(dl_ / side / (i % 2 ? fmt::format("f{}.txt", i) : fmt::format(".h{}", i)), "");
    }
  }

  // The root's 3 entries, the first folder's 25,006 and its sub's 1 make 25,010. The second
  // folder's 25,006 would bring the total to 50,016, so the limit falls inside its listing. What
  // remains is top.mp4 and one nested file.
  EXPECT_EQ(counts(scan(dl_)), counts(2, 0, 0));
  EXPECT_TRUE(row(dl_ / "top.mp4"));
  // The order of a directory listing is not defined, so either side may come first, but exactly
  // one of the two files may be registered.
  EXPECT_NE(row(dl_ / "p/sub/p.mp4").has_value(), row(dl_ / "q/sub/q.mp4").has_value());
}

// A FIFO with no writer blocks whoever opens it; the walk must not be one of them.
TEST_F(ScanTest, PassesOverFifosWithoutOpeningThem) {
  write_file(dl_ / "clip.mp4", "");
  fs::create_directories(dl_ / "sub");
  // Both names have media extensions, so only the file type can rule them out.
  for (const fs::path& fifo : {dl_ / "stream.mp4", dl_ / "sub" / "radio.mp3"}) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }
  // Runs on its own thread so that the wait for it can time out and report a scan that blocks.
  auto scanning = std::async(std::launch::async, [&] { return scan_library(*storage_, dl_); });
  ASSERT_EQ(scanning.wait_for(10s), std::future_status::ready) << "the scan blocked on a FIFO";
  const auto report = scanning.get();
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(counts(*report), counts(1, 0, 0));
  EXPECT_FALSE(row(dl_ / "stream.mp4"));
  EXPECT_FALSE(row(dl_ / "sub" / "radio.mp3"));
}

TEST_F(ScanTest, AStoppedScanEndsWithoutChangingTheLibrary) {
  for (int i = 0; i < 2'000; ++i) write_file(dl_ / fmt::format("clip{}.mp4", i), "");
  ASSERT_EQ(::mkfifo((dl_ / "stream.mp4").c_str(), 0600), 0);
  add_row(dl_ / "gone.mp4");
  std::stop_source stop;
  // The stop is requested before the scan begins, so the result does not depend on timing.
  stop.request_stop();

  const auto report = scan_library(*storage_, dl_, stop.get_token());
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(*report, ScanReport{});
  // The one row is the one added by hand; none of the 2,000 clips was registered.
  EXPECT_EQ(row_count(), 1u);
  EXPECT_FALSE(row(dl_ / "gone.mp4")->missing);       // not visited, so not judged
  EXPECT_EQ(counts(scan(dl_)), counts(2'000, 1, 0));  // the next scan sees the folder whole
}

TEST_F(ScanTest, MarksRemovedFilesMissingAndRestoresReturningOnesKeepingTheRow) {
  write_file(dl_ / "clip.mp4", "abc");
  write_file(dl_ / "song.mp3", "abc");
  ASSERT_EQ(counts(scan(dl_)), counts(2, 0, 0));
  const auto before = *row(dl_ / "clip.mp4");
  {
    // The inner scope releases the lock before the calls below use the same storage.
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::store_probe_result(lock.connection(), before.id,
                                            {.duration_secs = 61.5,
                                             .width = 640,
                                             .height = 360,
                                             .video_codec = "h264",
                                             .container = "mov",
                                             .kind = MediaKind::Video,
                                             .thumbnail = "/t/1.jpg"}));
  }
  // Taken after the probe results are stored, so the comparisons at the end cover them too.
  const auto probed = *row(dl_ / "clip.mp4");

  fs::remove(dl_ / "clip.mp4");
  EXPECT_EQ(counts(scan(dl_)), counts(0, 1, 0));
  auto gone = *row(dl_ / "clip.mp4");
  EXPECT_TRUE(gone.missing);
  EXPECT_FALSE(row(dl_ / "song.mp3")->missing);
  EXPECT_EQ(counts(scan(dl_)), counts(0, 0, 0));  // already marked

  write_file(dl_ / "clip.mp4", "abcdef");
  EXPECT_EQ(counts(scan(dl_)), counts(0, 0, 1));
  auto back = *row(dl_ / "clip.mp4");
  EXPECT_FALSE(back.missing);
  // Clearing the flag on both copies lets the comparison with the earlier row cover everything
  // else.
  back.missing = gone.missing = false;
  EXPECT_EQ(back, probed);  // id, title, probe results and thumbnail all kept
  EXPECT_EQ(gone, probed);
  EXPECT_EQ(back.title, "clip");
}

TEST_F(ScanTest, LeavesRowsOutsideTheScannedFolderAlone) {
  // Files that are gone, in the old download folder and in a folder whose name only begins
  // with the scanned folder's name.
  const fs::path outside[] = {temp_ / "old/clip.mp4", temp_ / "downloads2/clip.mp4",
                              temp_ / "clip.mp4"};
  // The second path starts with the same characters as the scanned folder, so a plain text prefix
  // check without a separator would wrongly include it.
  for (const auto& path : outside) add_row(path);
  write_file(dl_ / "new.mp4", "");

  // The folder as a user or a setting may spell it; the file inside is registered once.
  const fs::path spellings[] = {dl_, dl_.string() + "/", dl_ / ".", dl_ / "sub" / ".."};
  for (const auto& folder : spellings) {
    SCOPED_TRACE(folder);
    add_row(dl_ / "sub/gone.mp4");  // (re-)registering clears the missing mark
    // Paths compare by their components, so only the first spelling equals dl_. That round adds
    // new.mp4; later ones find it known. Each round marks the re-registered gone.mp4 missing
    // again.
    EXPECT_EQ(counts(scan(folder)), counts(folder == dl_ ? 1 : 0, 1, 0));
    EXPECT_TRUE(row(dl_ / "sub/gone.mp4")->missing);
    for (const auto& path : outside) EXPECT_FALSE(row(path)->missing) << path;
  }
  // Three outside rows, new.mp4 and gone.mp4. Storing the file under another spelling would raise
  // the number.
  EXPECT_EQ(row_count(), 5u);
}

// A folder that does not exist is an empty result, not an error. Rows below it are marked at any
// depth, and those elsewhere are left alone.
TEST_F(ScanTest, MissingFolderFindsNothingAndMarksItsRowsMissing) {
  add_row(dl_ / "a.mp4");
  add_row(dl_ / "deep/er/b.ogg");
  add_row(temp_ / "other/c.mp4");

  EXPECT_EQ(counts(scan(dl_)), counts(0, 2, 0));
  EXPECT_TRUE(row(dl_ / "a.mp4")->missing);
  EXPECT_TRUE(row(dl_ / "deep/er/b.ogg")->missing);
  EXPECT_FALSE(row(temp_ / "other/c.mp4")->missing);
}

TEST_F(ScanTest, StoresNamesThatAreNotUtf8InTheirReplacedFormAndKeepsThemPresent) {
  write_file(dl_ / "bad\xff.mp4", "");
  write_file(dl_ / "dir\xfe/x.mp3", "");

  EXPECT_EQ(counts(scan(dl_)), counts(2, 0, 0));
  // The invalid byte is stored as U+FFFD, so the stored path no longer names the file on disk.
  const auto bad = row(dl_ / "bad\uFFFD.mp4");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->title, "Untitled");
  EXPECT_EQ(row(dl_ / "dir\uFFFD/x.mp3")->title, "x");
  // Looking up the stored path on disk would find nothing and mark the rows missing. Two more
  // scans also catch rows that would switch between missing and restored.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(counts(scan(dl_)), counts(0, 0, 0));
}

TEST_F(ScanTest, StorageFailureEndsTheScanAndKeepsWhatWasWrittenBefore) {
  write_file(dl_ / "new.mp4", "");
  add_row(dl_ / "gone.mp4");
  {
    // Registering the new file works; marking the gone one missing (done after it) fails.
    auto lock = storage_->lock();
    // The trigger refuses only updates that set missing to 1, so inserting the new row is not
    // affected.
    ASSERT_TRUE(
        lock->exec("CREATE TRIGGER refuse BEFORE UPDATE OF missing ON media WHEN NEW.missing = 1 "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  auto report = scan_library(*storage_, dl_);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().is<LibraryError::Store>());
  EXPECT_EQ(report.error().message(), "database error: refused");
  // The new row stays although the scan failed, so registering and marking do not stand or fall
  // together.
  EXPECT_TRUE(row(dl_ / "new.mp4"));
  EXPECT_FALSE(row(dl_ / "gone.mp4")->missing);

  {
    auto lock = storage_->lock();
    // Without the table the scan cannot read or write any row, so this failure does not depend on
    // the trigger.
    ASSERT_TRUE(lock->exec("DROP TABLE media"));
  }
  report = scan_library(*storage_, dl_);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().message().starts_with("database error: no such table"))
      << report.error().message();
}

}  // namespace
}  // namespace lumeroa::library
