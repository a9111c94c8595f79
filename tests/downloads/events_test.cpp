// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/events.h"

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "downloads/download_error.h"
#include "downloads/task.h"

namespace lumeroa::downloads {
namespace {

// Checks how download progress and failures are put into numbers and text, and how events travel
// from the producer to the listener. Events of different kinds are turned into JSON by to_json and
// compared as whole strings, while other tests push events through emit_event into an EventChannel
// and read them back with receive. The time estimate asserted on its own in the first test also
// appears as etaSecs in the progress JSON, so a change to eta_secs can break both. Most cases sit
// in tables, one row per rule, and nothing here touches the network or the disk.
TEST(EtaSecs, WholeSecondsOnlyWhenItMeansSomething) {
  // An empty eta means that no estimate is given. The first row is (1000 - 400) / 200 = 3. A speed
  // of exactly 1.0 is still too slow to give an estimate, and so is NaN. With 1200 of 1000 bytes
  // there is no estimate either, so the unsigned subtraction must not wrap to a huge number, while
  // 1000 of 1000 gives 0 and not an empty value.
  const struct {
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded;
    double speed;
    std::optional<std::uint64_t> eta;
  } cases[] = {
      {1000, 400, 200, 3},
      {1000, 400, 250, 2},  // 2.4 s: the fraction is dropped
      {1000, 400, 0.5, std::nullopt},
      {1000, 400, 1.0, std::nullopt},
      {std::nullopt, 400, 200, std::nullopt},
      {1000, 1200, 200, std::nullopt},
      {1000, 1000, 200, 0},
      {1000, 0, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The failure text prints an unknown total as 0, so a "400/0" in the output is the row without
    // a total.
    EXPECT_EQ(eta_secs({.total = c.total, .downloaded = c.downloaded, .bytes_per_sec = c.speed}),
              c.eta)
        << c.downloaded << "/" << c.total.value_or(0) << " at " << c.speed;
  }
}

// Leaves format_id, final_path, completed_at and the batch fields unset on purpose of the JSON
// test, where they must come out as null. The quotes in the title make the serializer escape them.
storage::Task sample_task() {
  return storage::Task{.id = "18c2f3a4b5c002a",
                       .url = "https://example.com/a.mp4",
                       .source_host = "example.com",
                       .title = "A \"clip\"",
                       .kind = storage::MediaKind::Audio,
                       .engine = "http",
                       .format_label = "MP4",
                       .state = storage::TaskState::Downloading,
                       .position = 3,
                       .dest_dir = "/home/ann/Videos/Lumeroa",
                       .file_name = "a.mp4",
                       .part_path = "/home/ann/Videos/Lumeroa/a.mp4.18c2f3a4b5c002a.part",
                       .total_bytes = 1000,
                       .downloaded_bytes = 400,
                       .supports_resume = true,
                       .attempts = 1,
                       .error_code = "network",
                       .error_message = "network error: reset",
                       .created_at = 1700000000000,
                       .updated_at = 1700000001000};
}

// Compares the complete text, so key order, spelling and number form are all fixed: a speed of 200
// must print as 200.0, and an unset optional must be written as null instead of being left out.
TEST(EventJson, ExactTextOfEachKind) {
  // Neighbouring raw literals are joined into one string, so the line breaks in a row add nothing
  // to the expected text. In the first row etaSecs is 3 from (1000 - 400) / 200; rows without a
  // total have a null etaSecs.
  const struct {
    EngineEvent event;
    std::string_view json;
  } cases[] = {
      {ProgressEvent{
           "t1", {.total = 1000, .downloaded = 400, .bytes_per_sec = 200, .supports_resume = true}},
       R"({"type":"progress","payload":{"id":"t1","downloaded":400,"total":1000,)"
       R"("bytesPerSec":200.0,"supportsResume":true,"stage":"downloading","etaSecs":3,)"
       R"("processed":null}})"},
      {ProgressEvent{"t1", {.downloaded = 5, .bytes_per_sec = 0.5, .processing = true}},
       R"({"type":"progress","payload":{"id":"t1","downloaded":5,"total":null,)"
       R"("bytesPerSec":0.5,"supportsResume":false,"stage":"processing","etaSecs":null,)"
       R"("processed":null}})"},
      // How far the processing is, held to 0..1; only while processing.
      {ProgressEvent{"t1", {.downloaded = 5, .processing = true, .processed = 1.5}},
       R"({"type":"progress","payload":{"id":"t1","downloaded":5,"total":null,)"
       R"("bytesPerSec":0.0,"supportsResume":false,"stage":"processing","etaSecs":null,)"
       R"("processed":1.0}})"},
      {ProgressEvent{"t1", {.downloaded = 5, .processed = 0.5}},
       R"({"type":"progress","payload":{"id":"t1","downloaded":5,"total":null,)"
       R"("bytesPerSec":0.0,"supportsResume":false,"stage":"downloading","etaSecs":null,)"
       R"("processed":null}})"},
      {RemovedEvent{"t2"}, R"({"type":"removed","payload":{"id":"t2"}})"},
      {RetryingEvent{"t3", 2, 4, "network error: timed out"},
       R"({"type":"retrying","payload":{"id":"t3","retry":2,"inSecs":4,)"
       R"("reason":"network error: timed out"}})"},
      {HistoryEvent{{.id = 9,
                     .task_id = "t4",
                     .title = "T",
                     .source_host = "h.org",
                     .format_label = "Best",
                     .done_bytes = 10,
                     .status = storage::HistoryStatus::Failed,
                     .reason = "the disk is full",
                     .finished_at = 1700000002000,
                     .url = "https://h.org/x"}},
       R"({"type":"history","payload":{"id":9,"taskId":"t4","url":"https://h.org/x","title":"T",)"
       R"("sourceHost":"h.org","formatLabel":"Best","totalBytes":null,"doneBytes":10,)"
       R"("status":"failed","reason":"the disk is full","finalPath":null,)"
       R"("finishedAt":1700000002000}})"},
      {TaskEvent{sample_task()},
       R"({"type":"task","payload":{"id":"18c2f3a4b5c002a","url":"https://example.com/a.mp4",)"
       R"("sourceHost":"example.com","title":"A \"clip\"","kind":"audio","engine":"http",)"
       R"("formatId":null,"formatLabel":"MP4","state":"downloading","position":3,)"
       R"("destDir":"/home/ann/Videos/Lumeroa","fileName":"a.mp4",)"
       R"("partPath":"/home/ann/Videos/Lumeroa/a.mp4.18c2f3a4b5c002a.part","finalPath":null,)"
       R"("totalBytes":1000,"downloadedBytes":400,"supportsResume":true,"attempts":1,)"
       R"("errorCode":"network","errorMessage":"network error: reset",)"
       R"("createdAt":1700000000000,"updatedAt":1700000001000,"completedAt":null,)"
       R"("batchId":null,"batchName":null,"note":null}})"},
  };
  // dump() without an indent gives the compact one-line form that the table holds.
  for (const auto& c : cases) EXPECT_EQ(to_json(c.event).dump(), c.json);
}

// The channel holds 1024 events. When it is full the newest event is dropped, so the ones already
// waiting keep their place and order.
TEST(EventChannelTest, FullChannelDropsWithoutBlocking) {
  EventChannel channel;
  // Fills the channel exactly to its capacity with the ids 0 to 1023, which the reading loop later
  // uses to prove the order.
  for (int i = 0; i < 1024; ++i) emit_event(channel, RemovedEvent{std::to_string(i)});
  const auto start = std::chrono::steady_clock::now();
  // No other thread reads here, so an emit that waited for room would hang the test at the first
  // of these 100 events.
  for (int i = 0; i < 100; ++i) emit_event(channel, RemovedEvent{"lost"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // never waits
  EXPECT_EQ(channel.size(), 1024u);
  for (int i = 0; i < 1024; ++i) {
    auto event = channel.receive();
    // Must be an ASSERT, because the next line dereferences the event.
    ASSERT_TRUE(event.has_value());
    // Meeting the id "lost" here would mean that a late event had pushed out an older one.
    EXPECT_EQ(std::get<RemovedEvent>(*event).id, std::to_string(i));
  }
  // The loop above has emptied the channel, so after closing, receive has nothing left to hand
  // out. An event accepted after the close would show up in the last check in place of nullopt.
  channel.close();
  emit_event(channel, RemovedEvent{"after close"});
  EXPECT_EQ(channel.receive(), std::nullopt);
}

TEST(DownloadErrors, CodesAndMessages) {
  // Each row builds a DownloadError from one of its alternatives. The code is a fixed word, while
  // the message may carry the values of the alternative, such as 503 or the two byte counts.
  const struct {
    DownloadError error;
    std::string_view code;
    std::string message;
  } cases[] = {
      {DownloadError::Network{"connection reset"}, "network", "network error: connection reset"},
      {DownloadError::Http{503}, "http", "the server answered HTTP 503"},
      {DownloadError::NotMedia{}, "not_media",
       "the link does not point to a downloadable media file"},
      {DownloadError::DiskFull{}, "disk_full", "the disk is full"},
      {DownloadError::InsufficientSpace{1000, 10}, "insufficient_space",
       "not enough free space (1000 bytes needed, 10 available)"},
      {DownloadError::Io{"Permission denied"}, "io", "file system error: Permission denied"},
      {DownloadError::Canceled{}, "canceled", "canceled"},
      {DownloadError::Unsupported{"no engine"}, "unsupported", "unsupported source: no engine"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
  }
}

TEST(DownloadErrors, FileErrorsBecomeDiskFullOrIo) {
  // Builds an error from a bare errno number in the generic category, the portable one.
  const auto from = [](int value) {
    return DownloadError::from_file_error(std::error_code(value, std::generic_category()));
  };
  // A full disk and a used-up quota are the same failure to the user, so both become DiskFull.
  EXPECT_TRUE(from(ENOSPC).is<DownloadError::DiskFull>());
  EXPECT_TRUE(from(EDQUOT).is<DownloadError::DiskFull>());
  // The same errno may also arrive in the system category. The mapping has to recognise it there
  // too, so comparing the category itself would not do.
  EXPECT_TRUE(DownloadError::from_file_error(std::error_code(ENOSPC, std::system_category()))
                  .is<DownloadError::DiskFull>());
  const auto denied = from(EACCES);
  EXPECT_TRUE(denied.is<DownloadError::Io>());
  // Any other file error keeps the system's own text behind the prefix.
  EXPECT_EQ(denied.message(), "file system error: Permission denied");
}

}  // namespace
}  // namespace lumeroa::downloads
