// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/library_service.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"
#include "library/media_files.h"
#include "library_fixture.h"
#include "storage/media_store.h"

namespace lumeroa::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::wait_for;
using lumeroa::testing::write_file;

// Each row pairs an error with its exact text, so the prefix chosen for each kind of error is
// pinned as well as the detail behind it. Storage errors convert to LibraryError, and a missing
// row keeps its not-found mark through that conversion. LibraryError::io turns an error code into
// the same kind of text that Io holds directly.
TEST(LibraryError, TextsAndNotFound) {
  const struct {
    LibraryError error;
    const char* message;
    bool not_found;
  } cases[] = {
      {storage::StorageError::not_found("42"), "task 42 not found", true},
      {storage::StorageError::sqlite(1, "no such table: media"),
       "database error: no such table: media", false},
      {LibraryError::Io{"Permission denied"}, "file system error: Permission denied", false},
      {LibraryError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "file system error: No such file or directory", false},
      {LibraryError::Metadata{"ffprobe timed out"}, "metadata could not be read: ffprobe timed out",
       false},
      {LibraryError::Thumbnail{"no frame could be extracted"},
       "thumbnail could not be created: no frame could be extracted", false},
      {LibraryError::InvalidName{}, "invalid name", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    // Only the storage not-found row expects true. The missing-file error from the file system is
    // a different matter and must not be taken for an unknown id.
    EXPECT_EQ(c.error.is_not_found(), c.not_found) << c.message;
  }
}

class LibraryServiceTest : public LibraryDatabase {
 protected:
  // The base set-up runs first because the service is built on storage_. The callback only counts,
  // so in these tests changes_ equals the number of announcements made so far.
  void SetUp() override {
    LibraryDatabase::SetUp();
    service_ =
        std::make_unique<LibraryService>(storage_, temp_ / "thumbnails", [this] { ++changes_; });
  }

  // Takes the prober's wake-up if one is stored, without waiting for one.
  bool woken() {
    // The stop is requested before the wait begins, so wait has nothing to block on: it answers
    // true if a wake-up was stored and false if not. A stored one is used up, which is why a
    // second call right after answers false.
    std::stop_source stopped;
    stopped.request_stop();
    return service_->wake_up().wait(stopped.get_token());
  }

  void drop_media_table() {
    // The lock lasts to the end of this helper, so the service can take it again in the next step.
    // Afterwards every statement on the media table fails, which is how the tests provoke a
    // storage error.
    auto lock = storage_->lock();
    ASSERT_TRUE(lock->exec("DROP TABLE media"));
  }

  // A file in the download folder, registered as media.
  std::int64_t add_media(const std::string& name, const std::string& bytes = "media") {
    // The file is written first and the row is then given its path and real size, so both agree.
    // An extension that kind_from_extension doesn't know, such as ".abcdefghi", is stored as
    // video.
    const fs::path path = dl_ / name;
    write_file(path, bytes);
    auto lock = storage_->lock();
    // The row goes straight into the store and not through the service, so adding it leaves
    // changes_ at 0 and the tests can count from there.
    return storage::insert_or_refresh_media(
               lock.connection(),
               {.path = path.string(),
                .title = fs::path(name).stem().string(),
                .kind = kind_from_extension(path).value_or(storage::MediaKind::Video),
                .size_bytes = bytes.size()})
        ->id;
  }

  // Atomic because background scans announce from their own threads while the test reads the
  // count.
  std::atomic<int> changes_ = 0;
  std::unique_ptr<LibraryService> service_;  // last: its threads use the members above
};

// Covers a whole registration: the row, one announcement and one wake-up. The upper-case ".MP4"
// must still count as video, and the title loses only that last extension, so "My Clip (1)" keeps
// its number.
TEST_F(LibraryServiceTest, RegisterDownloadAddsTheFileWithItsSourceThenAnnouncesAndWakes) {
  const fs::path file = dl_ / "My Clip (1).MP4";
  write_file(file, "0123456789");
  service_->register_download(file, "task-7", "https://example.com/watch?v=1", "example.com");

  const auto media = row(file);
  ASSERT_TRUE(media.has_value());
  EXPECT_EQ(media->title, "My Clip (1)");
  EXPECT_EQ(media->kind, storage::MediaKind::Video);
  EXPECT_EQ(media->size_bytes, 10u);
  EXPECT_EQ(media->task_id, "task-7");
  EXPECT_EQ(media->source_url, "https://example.com/watch?v=1");
  EXPECT_EQ(media->source_host, "example.com");
  // The row starts unprobed, which is why a registration wakes the prober.
  EXPECT_FALSE(media->probed);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken());  // one permit, taken

  // The same file finished again (a re-download over it): one row, refreshed.
  write_file(file, "01234");
  // Only the size and the task differ this time. The path decides which row is meant, so the id
  // stays the same while size_bytes goes from 10 to 5.
  service_->register_download(file, "task-8", "https://example.com/watch?v=1", "example.com");
  EXPECT_EQ(row_count(), 1u);
  EXPECT_EQ(row(file)->size_bytes, 5u);
  EXPECT_EQ(row(file)->id, media->id);
  EXPECT_EQ(changes_, 2);
}

// register_download hands back no result here, so a refusal shows only in what doesn't happen: no
// row, no announcement, no wake-up. The three names stand for a file that isn't media, a file that
// doesn't exist and a folder with a media extension.
TEST_F(LibraryServiceTest, RegisterDownloadDropsWhatCannotBeRegistered) {
  write_file(dl_ / "subs.en.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
  fs::create_directories(dl_ / "folder.webm");
  // A file that could be registered, so that the last call below can fail only because of the
  // missing table.
  write_file(dl_ / "kept.mp3", "x");
  for (const char* name : {"subs.en.srt", "gone.mp4", "folder.webm"}) {
    service_->register_download(dl_ / name, "t", "https://e.com/a", "e.com");
    EXPECT_FALSE(row(dl_ / name)) << name;
  }
  drop_media_table();  // a storage failure is dropped as well
  service_->register_download(dl_ / "kept.mp3", "t", "https://e.com/a", "e.com");
  EXPECT_EQ(changes_, 0);
  EXPECT_FALSE(woken());
}

// Runs one scan for each outcome in turn: files added, nothing new, a file lost, and a failure.
// The count and the wake-up are checked after each, and woken() also empties the stored wake-up so
// the next step starts clean.
TEST_F(LibraryServiceTest, ScanAnnouncesAndWakesOnlyWhenSomethingChanged) {
  write_file(dl_ / "a.mp4", "");
  write_file(dl_ / "b.flac", "");
  auto first = service_->scan(dl_);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Comparing the dumped text pins the member names and their order as well as the numbers.
  EXPECT_EQ(to_json(*first).dump(), R"({"added":2,"missing":0,"restored":0})");
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(woken());

  auto again = service_->scan(dl_);
  ASSERT_TRUE(again.has_value());
  // A default report has all counters at zero: a scan that finds the stored rows correct succeeds
  // without a word to anyone.
  EXPECT_EQ(*again, ScanReport{});
  EXPECT_EQ(changes_, 1);
  EXPECT_FALSE(woken());

  fs::remove(dl_ / "a.mp4");
  // The row of a lost file is marked and counted under missing. That is a change too, so it
  // announces and wakes just as an addition does.
  EXPECT_EQ(service_->scan(dl_), (ScanReport{.missing = 1}));
  EXPECT_EQ(changes_, 2);
  EXPECT_TRUE(woken());

  drop_media_table();
  auto failed = service_->scan(dl_);
  ASSERT_FALSE(failed.has_value());
  // A failed scan carries the storage error to its caller, and neither the count nor the wake-up
  // moves.
  EXPECT_TRUE(failed.error().is<LibraryError::Store>());
  EXPECT_EQ(changes_, 2);
  EXPECT_FALSE(woken());
}

TEST_F(LibraryServiceTest, BackgroundScansRunAloneAndMatchOneAtATime) {
  for (int i = 0; i < 20; ++i) write_file(dl_ / ("clip" + std::to_string(i) + ".mp4"), "");
  service_->start_background_scan(dl_);
  // Waits for the announcement and not for the end of the scan. The row count checked next
  // therefore shows that the rows are stored by the time the change is announced.
  ASSERT_TRUE(wait_for([&] { return changes_ == 1; }));
  EXPECT_EQ(row_count(), 20u);

  // Several at once: their matching is serialised, so every file is added once and only the
  // first to match announces a change.
  write_file(dl_ / "late.webm", "");
  for (int i = 0; i < 3; ++i) service_->start_background_scan(dl_);
  // The count can be checked for equality only once all three scans have ended; before that, a
  // late one could still raise it. One new file makes 20 + 1 rows and takes changes_ from 1 to 2.
  ASSERT_TRUE(service_->wait_for_background_scans(10s));
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(row_count(), 21u);
}

// After stop_scans a direct scan still succeeds, but with an empty report, so callers needn't
// treat a stop as an error. A background scan started afterwards ends in time and leaves the
// waiting file unregistered.
TEST_F(LibraryServiceTest, StoppedScansChangeNothingAndAnnounceNothing) {
  write_file(dl_ / "clip.mp4", "");
  service_->stop_scans();
  const auto report = service_->scan(dl_);
  ASSERT_TRUE(report.has_value()) << report.error().message();
  EXPECT_EQ(*report, ScanReport{});
  service_->start_background_scan(dl_);
  ASSERT_TRUE(service_->wait_for_background_scans(10s));
  EXPECT_EQ(row_count(), 0u);
  EXPECT_EQ(changes_, 0);
  EXPECT_FALSE(woken());
}

TEST_F(LibraryServiceTest, BackgroundScanFailureGoesToStandardError) {
  drop_media_table();
  ::testing::internal::CaptureStderr();
  // Nobody receives the result of a background scan, so its error is printed. The capture has to
  // be in place before the scan starts or the line could be missed.
  service_->start_background_scan(dl_);
  ASSERT_TRUE(service_->wait_for_background_scans(10s));
  // The service goes before the captured text is read, so nothing it runs can still be writing.
  // changes_ belongs to the fixture and stays readable.
  service_.reset();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(printed.starts_with("library scan failed: database error: ")) << printed;
  EXPECT_TRUE(printed.ends_with("\n"));
  EXPECT_EQ(changes_, 0);
}

// Follows one row through present, lost, still lost and back again. The count goes 0, 1, 1, 2:
// reading the row announces only when the flag really flips.
TEST_F(LibraryServiceTest, GetMediaFreshBringsTheMissingFlagInLineAndAnnouncesOnlyAChange) {
  const auto id = add_media("clip.mp4");
  EXPECT_FALSE(service_->get_media_fresh(id)->missing);
  EXPECT_EQ(changes_, 0);
  fs::remove(dl_ / "clip.mp4");
  EXPECT_TRUE(service_->get_media_fresh(id)->missing);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(service_->get_media_fresh(id)->missing);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(row(dl_ / "clip.mp4")->missing);  // stored, not only answered

  // The same path exists again, so the next read clears the flag on the same row.
  write_file(dl_ / "clip.mp4", "media");
  EXPECT_FALSE(service_->get_media_fresh(id)->missing);
  EXPECT_EQ(changes_, 2);

  // Only one row was added, so 999 is an id without a row. That is an error and not a missing
  // file, and it announces nothing.
  const auto gone = service_->get_media_fresh(999);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().is_not_found());
  EXPECT_EQ(changes_, 2);
}

TEST_F(LibraryServiceTest, RenameKeepsTheFolderAndTheExtensionAndNeverOverwrites) {
  const auto clip = add_media("clip.webm");
  add_media("clip2.webm");
  const auto upper = add_media("Loud.MP4");
  const auto odd = add_media("file.abcdefghi");

  // "clip2.webm" belongs to another row, so the file gets the next free name, "clip2 (1).webm",
  // and the other file keeps its bytes.
  const auto taken = service_->rename_media(clip, "clip2");
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(taken->path, (dl_ / "clip2 (1).webm").string());
  EXPECT_EQ(taken->title, "clip2");  // as typed: the number belongs to the file name
  EXPECT_TRUE(fs::exists(dl_ / "clip2 (1).webm"));
  EXPECT_EQ(read_file(dl_ / "clip2.webm"), "media");
  EXPECT_EQ(changes_, 1);

  // The same title again: nothing moves, nothing is announced.
  const auto same = service_->rename_media(clip, " clip2 ");
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(same->path, taken->path);
  EXPECT_EQ(changes_, 1);

  // Longer than a title may be. The rename is expected to shorten it and succeed rather than
  // refuse.
  const std::string long_title(250, 'x');
  const auto shortened = service_->rename_media(upper, long_title);
  ASSERT_TRUE(shortened.has_value()) << shortened.error().message();
  // At most 200 characters are taken; the file-name rules may shorten the name further.
  const std::string shortened_title = shortened->title;
  EXPECT_GT(shortened_title.size(), 100u);
  EXPECT_LE(shortened_title.size(), 200u);
  EXPECT_EQ(shortened_title, std::string(shortened_title.size(), 'x'));
  // The file was added as "Loud.MP4"; its extension is kept in kind but comes back in lower case.
  EXPECT_EQ(fs::path(shortened->path).extension(), ".mp4");

  // The slash is the risky character here: taken literally it would put the file into a subfolder
  // "a". The parent folder must still be dl_.
  const auto unsafe = service_->rename_media(upper, "a/b:c*?");
  ASSERT_TRUE(unsafe.has_value()) << unsafe.error().message();
  const fs::path unsafe_path = unsafe->path;
  EXPECT_EQ(unsafe_path.parent_path(), dl_);
  EXPECT_TRUE(fs::exists(unsafe_path));

  // The title is what the user typed; only the file name is made safe.
  const std::string typed = R"(Test Pattern: 1080p / "HD"?)";
  const auto kept = service_->rename_media(upper, typed);
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(kept->title, typed);
  EXPECT_EQ(fs::path(kept->path).parent_path(), dl_);
  EXPECT_EQ(fs::path(kept->path).filename().string().find_first_of("/:\"?"), std::string::npos)
      << kept->path;
  // A title whose safe file name is the current one still changes the title.
  const auto retitled = service_->rename_media(upper, R"(Test Pattern_ 1080p _ _HD_?)");
  ASSERT_TRUE(retitled.has_value());
  EXPECT_EQ(retitled->title, R"(Test Pattern_ 1080p _ _HD_?)");

  // The title "x" is an ordinary one. What sets this row apart is its long extension ".abcdefghi",
  // and the rename is refused with InvalidName instead of dropping or changing it.
  const auto refused = service_->rename_media(odd, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<LibraryError::InvalidName>());
}

TEST_F(LibraryServiceTest, DeleteRemovesFileThumbnailAndRowEvenWhenTheFileIsGone) {
  const auto kept = add_media("kept.mp4");
  const auto gone = add_media("gone.mp4");
  write_file(temp_ / "thumbnails" / "1.jpg", "jpeg");
  {
    auto lock = storage_->lock();
    // Ties the thumbnail to the row by its stored path, so that the deletion has a picture to
    // remove along with the file.
    ASSERT_TRUE(
        storage::store_probe_result(lock.connection(), kept,
                                    {.kind = storage::MediaKind::Video,
                                     .thumbnail = (temp_ / "thumbnails" / "1.jpg").string()}));
  }
  ASSERT_TRUE(service_->delete_media(kept).has_value());
  EXPECT_FALSE(fs::exists(dl_ / "kept.mp4"));
  EXPECT_FALSE(fs::exists(temp_ / "thumbnails" / "1.jpg"));
  // The file disappears behind the service's back. Deleting its row must still succeed, since
  // otherwise such a row could not be got rid of. Each of the two deletions announces once.
  fs::remove(dl_ / "gone.mp4");
  ASSERT_TRUE(service_->delete_media(gone).has_value());
  EXPECT_EQ(row_count(), 0u);
  EXPECT_EQ(changes_, 2);
}

TEST_F(LibraryServiceTest, SubtitleSidecarsFollowARenameAndGoWithADeletion) {
  const auto clip = add_media("clip.webm");
  const auto fresh = add_media("fresh.webm");
  add_media("taken.webm");
  // Each sidecar holds its own original name as its content, so later reads show which file ended
  // up where. "clip2.en.vtt" merely begins with the same letters as "clip" and must not be counted
  // as its sidecar.
  for (const char* name : {"clip.en.vtt", "clip.de.SRT", "taken.en.vtt", "clip2.en.vtt"}) {
    write_file(dl_ / name, name);
  }
  const auto tracks = service_->subtitle_tracks(clip);
  ASSERT_TRUE(tracks.has_value());
  // The two are "clip.en.vtt" and "clip.de.SRT"; the case of the extension makes no difference.
  EXPECT_EQ(tracks->size(), 2u);

  // Numbered because "taken.webm" exists: the sidecars take the number too, and the other
  // file's sidecar stays its own.
  const auto renamed = service_->rename_media(clip, "taken");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().message();
  EXPECT_EQ(renamed->path, (dl_ / "taken (1).webm").string());
  EXPECT_EQ(read_file(dl_ / "taken (1).en.vtt"), "clip.en.vtt");
  EXPECT_EQ(read_file(dl_ / "taken (1).de.SRT"), "clip.de.SRT");
  EXPECT_EQ(read_file(dl_ / "taken.en.vtt"), "taken.en.vtt");
  EXPECT_FALSE(fs::exists(dl_ / "clip.en.vtt"));
  EXPECT_EQ(service_->subtitle_tracks(clip)->size(), 2u);

  // A sidecar whose new name is taken stays where it is; nothing is replaced.
  write_file(dl_ / "Moved.en.vtt", "someone else's");
  // No "Moved.webm" exists, so the media file takes the name without a number although one sidecar
  // name is in use.
  ASSERT_TRUE(service_->rename_media(clip, "Moved").has_value());
  EXPECT_EQ(read_file(dl_ / "Moved.en.vtt"), "someone else's");
  EXPECT_EQ(read_file(dl_ / "taken (1).en.vtt"), "clip.en.vtt");
  EXPECT_EQ(read_file(dl_ / "Moved.de.SRT"), "clip.de.SRT");

  // A deletion takes the file's sidecars, and those only.
  ASSERT_TRUE(service_->delete_media(clip).has_value());
  EXPECT_FALSE(fs::exists(dl_ / "Moved.de.SRT"));
  // Sidecars belong to a file by name, not by origin. Once the clip is called "Moved", this one
  // counts as its own and goes with it, while "taken (1).en.vtt", left behind earlier, no longer
  // matches and stays.
  EXPECT_FALSE(fs::exists(dl_ / "Moved.en.vtt"));
  EXPECT_TRUE(fs::exists(dl_ / "taken (1).en.vtt"));
  EXPECT_TRUE(fs::exists(dl_ / "taken.en.vtt"));
  EXPECT_TRUE(fs::exists(dl_ / "clip2.en.vtt"));
  // A known file without sidecars gives an empty list, whereas an unknown id gives an error.
  EXPECT_TRUE(service_->subtitle_tracks(fresh)->empty());

  const auto unknown = service_->subtitle_tracks(999);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is_not_found());
}

TEST_F(LibraryServiceTest, ClearingTheThumbnailsAnswersWhatTheyHeldAndProbesAgain) {
  add_media("a.mp4");
  const fs::path thumbnails = temp_ / "thumbnails";
  write_file(thumbnails / "7.jpg", std::string(1000, 'j'));
  write_file(thumbnails / "8.jpg", std::string(24, 'j'));
  // Only the files directly in the folder count.
  write_file(thumbnails / "old" / "9.jpg", std::string(5, 'j'));
  // Following the link would count the 1000 bytes of "7.jpg" twice. The expected sum is 1000 + 24
  // = 1024, without the link and without the 5 bytes in the subfolder.
  fs::create_symlink(thumbnails / "7.jpg", thumbnails / "link.jpg");
  EXPECT_EQ(service_->thumbnail_bytes(), 1024u);
  {
    auto lock = storage_->lock();
    // Marks the row as done, so that its return to the unprobed rows below can only come from
    // clear_thumbnails.
    ASSERT_TRUE(lock->exec("UPDATE media SET probed = 1, thumbnail = 'x'"));
  }

  const auto held = service_->clear_thumbnails();
  ASSERT_TRUE(held.has_value()) << held.error().message();
  EXPECT_EQ(*held, 1024u);
  // The whole folder goes, including the subfolder whose bytes were not counted.
  EXPECT_FALSE(fs::exists(thumbnails));
  EXPECT_EQ(service_->thumbnail_bytes(), 0u);
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(woken());
  {
    auto lock = storage_->lock();
    EXPECT_EQ(storage::next_unprobed_media(lock.connection(), 10)->size(), 1u);
  }

  // With no folder left, nothing is held; the rows are reset all the same.
  const auto again = service_->clear_thumbnails();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(changes_, 2);
}

TEST_F(LibraryServiceTest, ProbeLimitsAndSharedParts) {
  const ProbeLimits defaults = service_->probe_limits();
  EXPECT_EQ(defaults.concurrency, 1u);
  EXPECT_EQ(defaults.ffmpeg_threads, 1u);
  EXPECT_EQ(defaults.thumbnail_px, 360u);
  // Three different numbers, so that a mix-up between the members would show.
  service_->set_probe_limits({.concurrency = 4, .ffmpeg_threads = 2, .thumbnail_px = 480});
  const ProbeLimits changed = service_->probe_limits();
  EXPECT_EQ(changed.concurrency, 4u);
  EXPECT_EQ(changed.ffmpeg_threads, 2u);
  EXPECT_EQ(changed.thumbnail_px, 480u);

  // Compares addresses: the service must hand out the very storage it was given, because others
  // lock the same object.
  EXPECT_EQ(&service_->storage(), storage_.get());
  EXPECT_EQ(service_->thumbnails_dir(), temp_ / "thumbnails");
  service_->notify_changed();
  EXPECT_EQ(changes_, 1);
  service_->wake_prober();
  service_->wake_prober();
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken());  // wake-ups collapse into one
}

}  // namespace
}  // namespace lumeroa::library
