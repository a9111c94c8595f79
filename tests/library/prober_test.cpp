// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/prober.h"

#include <algorithm>
#include <atomic>
#include <sstream>

#include <gtest/gtest.h>

#include "fixtures/processes.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_media.h"

namespace lumeroa::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using extractor::FfmpegTools;
using lumeroa::testing::TempDir;
using lumeroa::testing::wait_for;
using storage::MediaKind;

// Real tools under the sanitizers are slow; this only bounds a test that went wrong.
constexpr auto kPatience = std::chrono::seconds(120);

// Each test works on a fresh temporary directory that holds both the database and the media files.
// A test adds rows with add(), sets limits_ if it needs to, and calls start(); the prober then
// works in the background while the test polls the rows and batches_. The callbacks passed by
// start() use this fixture's members. The tests keep the prober in a local variable, so it is
// destroyed before the members its callbacks read.
class ProberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_database(temp_ / "lumeroa.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage_ = std::move(*opened);
  }

  // Uses EXPECT because the ASSERT macros only work in functions that return void. A failed insert
  // therefore returns -1 and lets the test go on.
  std::int64_t add(const fs::path& path, MediaKind kind) {
    auto lock = storage_->lock();
    auto row = storage::insert_or_refresh_media(
        lock.connection(), {.path = path.string(), .title = path.stem().string(), .kind = kind});
    EXPECT_TRUE(row.has_value()) << row.error().message();
    return row ? row->id : -1;
  }

  storage::Media row(std::int64_t id) {
    auto lock = storage_->lock();
    auto media = storage::get_media(lock.connection(), id);
    EXPECT_TRUE(media.has_value()) << media.error().message();
    return media ? *media : storage::Media{};
  }

  // A row is settled when it is either probed or missing. A deleted file ends as missing without
  // the probed flag, so waiting for probed alone would use up the whole time limit. Each row is
  // read under its own short lock, which leaves the prober room to write between reads.
  bool all_done(const std::vector<std::int64_t>& ids) {
    return std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) {
      const auto media = row(id);
      return media.probed || media.missing;
    });
  }

  std::unique_ptr<Prober> start(Prober::FindTools find_tools, ProbeTimeouts timeouts = {}) {
    return std::make_unique<Prober>(
        storage_, std::move(find_tools), thumbnails(), [this] { return limits_; },
        [this] { ++batches_; }, wake_up_, timeouts);
  }

  fs::path thumbnails() const { return temp_ / "thumbnails"; }

  TempDir temp_;
  std::shared_ptr<storage::Storage> storage_;
  WakeUp wake_up_;
  ProbeLimits limits_;  // set before start()
  // Atomic because the prober's callback increments it while the test thread reads it.
  std::atomic<int> batches_ = 0;
};

// The five files stand for five outcomes: audio with embedded cover art, a video container without
// a picture, a real video, a file that cannot be read as media, and a file that is gone.
TEST_F(ProberTest, WaitsForTheToolsThenProbesTheBacklog) {
  auto tools = lumeroa::testing::system_ffmpeg();
  ASSERT_TRUE(tools.has_value()) << "ffmpeg and ffprobe must be installed";
  using namespace lumeroa::testing;
  const auto media = temp_ / "media";
  make_mp3_with_cover(*tools, media / "cover.mp3");
  make_audio_only_mp4(*tools, media / "audio-only.mp4");
  make_video(*tools, "320x240", media / "clip.mp4");
  // The file exists but its bytes form no media container, so the probe itself fails. This differs
  // from gone.mp4, where there is no file to probe.
  write_file(media / "garbage.mp4", std::string(4096, '\x5a'));
  write_file(media / "gone.mp4", "deleted before its turn");

  const auto cover = add(media / "cover.mp3", MediaKind::Audio);
  const auto audio_only = add(media / "audio-only.mp4", MediaKind::Video);
  const auto clip = add(media / "clip.mp4", MediaKind::Video);
  const auto garbage = add(media / "garbage.mp4", MediaKind::Video);
  const auto gone = add(media / "gone.mp4", MediaKind::Video);
  // Removed after its row was added and before the prober starts, so the row is due while its file
  // is absent.
  fs::remove(media / "gone.mp4");
  const std::vector<std::int64_t> ids = {cover, audio_only, clip, garbage, gone};

  // Both variables are shared with the lookup callback. They are declared before the prober, so
  // they outlive it when the test returns early from a failed assertion.
  std::atomic<bool> installed = false;
  std::atomic<int> lookups = 0;
  const auto prober = start([&]() -> std::optional<FfmpegTools> {
    ++lookups;
    return installed ? tools : std::nullopt;
  });
  // Without the tools nothing is touched, and the prober sleeps until it is woken.
  ASSERT_TRUE(wait_for([&] { return lookups == 1; }));
  for (const auto id : ids) {
    EXPECT_FALSE(row(id).probed);
    EXPECT_FALSE(row(id).missing);
  }
  EXPECT_EQ(batches_, 0);
  EXPECT_EQ(lookups, 1);

  // The flag must be set before the wake-up. In the other order the prober could look again, still
  // find no tools and go back to sleep.
  installed = true;
  wake_up_.notify();
  // Waiting for the counter as well makes the check independent of whether the callback runs
  // before or after the last row is stored.
  ASSERT_TRUE(wait_for([&] { return all_done(ids) && batches_ > 0; }, kPatience));

  const auto mp3 = row(cover);
  EXPECT_EQ(mp3.kind, MediaKind::Audio);
  EXPECT_EQ(mp3.audio_codec, "mp3");
  ASSERT_TRUE(mp3.duration_secs.has_value());
  EXPECT_NEAR(*mp3.duration_secs, 1.0, 0.2);
  // ffprobe reports cover art as a video stream, yet the file must stay audio and get no
  // thumbnail.
  EXPECT_EQ(mp3.thumbnail, std::nullopt);

  const auto sound = row(audio_only);
  EXPECT_EQ(sound.kind, MediaKind::Audio) << "no picture: audio, whatever the extension said";
  EXPECT_EQ(sound.audio_codec, "aac");
  EXPECT_EQ(sound.thumbnail, std::nullopt);

  const auto video = row(clip);
  EXPECT_EQ(video.kind, MediaKind::Video);
  EXPECT_EQ(video.width, 320U);
  EXPECT_EQ(video.height, 240U);
  // ffprobe names this format with a comma-separated list that begins with mov; the row holds just
  // that first name.
  EXPECT_EQ(video.container, "mov");
  // Thumbnails are named after the row id, so a row with id 3 gets 3.jpg.
  const auto thumbnail = thumbnails() / (std::to_string(clip) + ".jpg");
  EXPECT_EQ(video.thumbnail, thumbnail.string());
  EXPECT_EQ(lumeroa::testing::frame_size(*tools, thumbnail), std::pair(320, 240));

  const auto unreadable = row(garbage);
  EXPECT_TRUE(unreadable.probed);
  EXPECT_EQ(unreadable.duration_secs, std::nullopt);
  EXPECT_EQ(unreadable.container, std::nullopt);
  EXPECT_EQ(unreadable.kind, MediaKind::Video) << "a failed probe changes nothing but the flag";

  const auto deleted = row(gone);
  EXPECT_TRUE(deleted.missing);
  EXPECT_FALSE(deleted.probed);
}

TEST_F(ProberTest, ProbesNoMoreFilesAtOnceThanTheLimitAllows) {
  // Each fake ffprobe counts the ones running beside it (itself included) into a log.
  const auto running = temp_ / "running";
  const auto log = temp_ / "log";
  fs::create_directories(running);
  // No script is written for ffmpeg: the fake ffprobe reports only an audio stream, so no
  // thumbnail has to be cut.
  const FfmpegTools tools{temp_ / "ffmpeg", temp_ / "ffprobe"};
  // Each run drops a marker named after its shell's process id, logs how many markers exist, and
  // sleeps so that parallel runs overlap. It removes its marker before it ends, so a run started
  // afterwards does not count it.
  lumeroa::testing::write_script(
      tools.ffprobe, "touch '" + running.string() + "'/$$\n" +  //
                         "ls '" + running.string() + "' | wc -l >> '" + log.string() + "'\n" +
                         "sleep 0.3\n" + "rm '" + running.string() + "'/$$\n" +
                         R"(echo '{"streams":[{"codec_type":"audio","codec_name":"opus"}]}')");

  // A limit of 0 must still let one probe run; otherwise the backlog would never finish.
  const struct {
    unsigned concurrency;
    int at_most;
  } cases[] = {{0, 1}, {2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.concurrency);
    // Drops the counts of the previous round. Removing a file that does not exist yet is no error.
    fs::remove(log);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i) {
      // The limit is part of the name, so the second round gets new files and new rows instead of
      // reusing probed ones.
      const auto file = temp_ / ("c" + std::to_string(c.concurrency) + "-" + std::to_string(i));
      lumeroa::testing::write_file(file, "x");
      ids.push_back(add(file, MediaKind::Video));
    }
    limits_.concurrency = c.concurrency;
    // Destroyed at the end of each round, before the next one writes limits_, which has no
    // synchronization of its own.
    const auto prober = start([&] { return std::optional(tools); });
    ASSERT_TRUE(wait_for([&] { return all_done(ids); }, kPatience));

    std::istringstream counts(lumeroa::testing::read_file(log));
    std::vector<int> seen;
    for (int count = 0; counts >> count;) seen.push_back(count);
    // Every run logs one number, so six numbers for six files also show that no file was probed
    // twice.
    EXPECT_EQ(seen.size(), ids.size());
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), c.at_most);
    EXPECT_EQ(row(ids.front()).audio_codec, "opus");
  }
}

TEST_F(ProberTest, AThumbnailThatTimesOutKeepsTheOldOneAndTheRestIsStored) {
  auto real = lumeroa::testing::system_ffmpeg();
  ASSERT_TRUE(real.has_value()) << "ffmpeg and ffprobe must be installed";
  lumeroa::testing::make_video(*real, "320x240", temp_ / "clip.mp4");
  const auto id = add(temp_ / "clip.mp4", MediaKind::Video);
  {
    // A thumbnail from before, and the row due for probing again.
    auto lock = storage_->lock();
    ASSERT_TRUE(storage::store_probe_result(lock.connection(), id, {.thumbnail = "/old.jpg"}));
    // Storing a result marks the row as probed, so the flag is reset to make the prober take it
    // up.
    ASSERT_TRUE(lock->exec("UPDATE media SET probed = 0"));
  }
  const auto pid_file = temp_ / "pid";
  const FfmpegTools tools{temp_ / "hanging-ffmpeg", real->ffprobe};
  // The shell ignores TERM, and the background sleep inherits that, so a polite request ends
  // neither. The sleep's process id goes to the file, and wait keeps the shell alive beside it.
  lumeroa::testing::write_script(
      tools.ffmpeg, "trap '' TERM; sleep 1000 & echo $! > '" + pid_file.string() + "'; wait");

  const auto prober = start([&] { return std::optional(tools); }, {30s, 5s, 300ms});
  ASSERT_TRUE(wait_for([&] { return row(id).probed; }, kPatience));
  const auto media = row(id);
  EXPECT_EQ(media.width, 320U);
  EXPECT_EQ(media.video_codec, "mpeg4");
  EXPECT_EQ(media.thumbnail, "/old.jpg");
  // This is the sleep started by the script, not the script itself. Its end shows that the timeout
  // reaches the tool's children too.
  const pid_t grandchild = lumeroa::testing::pid_written_to(pid_file);
  EXPECT_TRUE(wait_for([&] { return lumeroa::testing::process_gone(grandchild); }));
}

TEST_F(ProberTest, DestructionStopsTheRunningToolsAndLeavesTheirRowsForLater) {
  const auto pid_file = temp_ / "pid";
  const FfmpegTools tools{temp_ / "ffmpeg", temp_ / "ffprobe"};
  const std::string hang = "trap '' TERM; sleep 1000 & echo $! > '" + pid_file.string() + "'; wait";
  const std::string video = R"(echo '{"streams":[{"codec_type":"video","width":64}]}')";
  // The first round hangs in ffprobe. In the second, ffprobe answers at once with a video stream
  // and ffmpeg hangs, so the stop arrives between probing and storing.
  for (const bool in_thumbnail : {false, true}) {
    SCOPED_TRACE(in_thumbnail ? "while cutting the thumbnail" : "while probing");
    // Otherwise the second round could read the first round's process id and not wait for its own
    // tool.
    fs::remove(pid_file);
    lumeroa::testing::write_script(tools.ffprobe, in_thumbnail ? video : hang);
    lumeroa::testing::write_script(tools.ffmpeg, hang);
    const auto file = temp_ / (in_thumbnail ? "b.mp4" : "a.mp4");
    lumeroa::testing::write_file(file, "x");
    const auto id = add(file, MediaKind::Video);

    // The time limits are an hour away: only the stop can end the tool before the test's own
    // time runs out.
    auto prober = start([&] { return std::optional(tools); }, {1h, 1h, 1h});
    // Waiting for the id guarantees that a tool is running when the prober is destroyed.
    const pid_t grandchild = lumeroa::testing::pid_written_to(pid_file);
    ASSERT_GT(grandchild, 0);
    prober.reset();
    EXPECT_TRUE(wait_for([&] { return lumeroa::testing::process_gone(grandchild); }));
    EXPECT_FALSE(row(id).probed);
    // In the second round ffprobe has already reported a width of 64. It must not be stored,
    // because the row is to be probed again as a whole.
    EXPECT_EQ(row(id).width, std::nullopt);
    EXPECT_EQ(batches_, 0);
  }
}

}  // namespace
}  // namespace lumeroa::library
