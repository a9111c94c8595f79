// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <set>

#include "fixtures/test_http_server.h"
#include "manager_fixture.h"

namespace lumeroa::downloads {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::patterned_bytes;
using lumeroa::testing::serve_file;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::TestResponse;
using lumeroa::testing::wait_for;
using storage::TaskState;

// The delay formula written out independently of the implementation.
double expected_delay_secs(const std::string& id, std::uint32_t attempt) {
  // The nominal delay doubles from 2 seconds: attempt 5 gives 32, and attempt 6 would give 64 and
  // is cut to 60.
  double d = 2.0;
  for (std::uint32_t i = 1; i < attempt; ++i) d *= 2;
  d = std::min(d, 60.0);
  // The attempt number seeds the hash, so one task gets a different jitter on each attempt. For id
  // "x" and attempt 1 this yields 1 * 31 + 120 = 151. Unsigned arithmetic wraps, so long ids are
  // well defined.
  std::uint64_t h = attempt;
  for (unsigned char c : id) h = h * 31 + c;
  // This is the SplitMix64 mixing step. It spreads small differences over all bits, so ids that
  // differ in the last character still get unrelated remainders below.
  std::uint64_t x = h + 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x = x ^ (x >> 31);
  // The remainder runs from 0 to 400, which becomes -0.2 to 0.2 and then a factor of 0.8 to 1.2.
  const double factor = (static_cast<double>(x % 401) / 1000 - 0.2) + 1;
  // The second cap is needed because the jitter comes after the first one: 60 * 1.2 would be 72.
  return std::min(d * factor, 60.0);
}

TEST(RetryDelay, MatchesTheFormulaForAFixedTask) {
  const RetryPolicy policy;
  for (const std::string id : {"18c2f3a4b5c002a", "18c2f3a4b5c002b", "x"}) {
    for (std::uint32_t attempt = 1; attempt <= 5; ++attempt) {
      // Converting to a floating-point duration keeps the fraction that a cast to whole seconds
      // would drop.
      const double got = std::chrono::duration<double>(retry_delay(policy, id, attempt)).count();
      EXPECT_NEAR(got, expected_delay_secs(id, attempt), 1e-6) << id << " #" << attempt;
      // A second check that does not depend on the hash. Attempts 1 to 5 give 2, 4, 8, 16 and 32
      // seconds, and 32 * 1.2 = 38.4 stays below the cap, so the plain 20 percent band holds for
      // each of them. The 1e-9 absorbs rounding.
      const double nominal = 2.0 * (1 << (attempt - 1));
      EXPECT_GE(got, nominal * 0.8 - 1e-9);
      EXPECT_LE(got, nominal * 1.2 + 1e-9);
    }
  }
  // Late attempts are capped at the maximum delay.
  EXPECT_EQ(retry_delay(policy, "x", 40), std::chrono::seconds(60));
  // The whole seconds the retrying event announces: attempt 1 gives 1 or 2, attempt 5 25 to 38.
  std::set<long> first, fifth;
  // duration_cast truncates: attempt 1 spans 1.6 to 2.4 seconds and attempt 5 spans 25.6 to 38.4.
  // Many ids are needed so that the jitter reaches both sides of the 2-second mark.
  for (int i = 0; i < 300; ++i) {
    const std::string id = "id" + std::to_string(i);
    first.insert(
        std::chrono::duration_cast<std::chrono::seconds>(retry_delay(policy, id, 1)).count());
    fifth.insert(
        std::chrono::duration_cast<std::chrono::seconds>(retry_delay(policy, id, 5)).count());
  }
  // Equality demands that both values turn up, so it also fails if the jitter stops depending on
  // the id. The checks on attempt 5 are bounds, read from the two ends of the sorted set.
  EXPECT_EQ(first, (std::set<long>{1, 2}));
  EXPECT_GE(*fifth.begin(), 25);
  EXPECT_LE(*fifth.rbegin(), 38);
}

TEST(RetryDelay, RetryableErrors) {
  EXPECT_TRUE(is_retryable(DownloadError::Network{"x"}));
  // Three client-error statuses count as temporary, along with the 5xx range; 599 here and 600 in
  // the next list pin its upper edge.
  for (std::uint16_t s : {408, 425, 429, 500, 503, 599})
    EXPECT_TRUE(is_retryable(DownloadError::Http{s})) << s;
  for (std::uint16_t s : {400, 403, 404, 410, 416, 600})
    EXPECT_FALSE(is_retryable(DownloadError::Http{s})) << s;
  // Local disk errors are final: the task fails on the first one without using up any retries.
  EXPECT_FALSE(is_retryable(DownloadError::DiskFull{}));
  EXPECT_FALSE(is_retryable(DownloadError::InsufficientSpace{1, 0}));
  EXPECT_FALSE(is_retryable(DownloadError::Io{"x"}));
}

TEST_F(ManagerTest, StartsUpToTheLimitAndTheNextByPositionWhenOneEnds) {
  std::mutex mutex;
  std::set<std::string> released;
  std::condition_variable cv;
  start(3, [&](const DownloadJob& job, ProgressSink&, std::stop_token) {
    std::unique_lock lock(mutex);
    // Each run blocks until the test releases its file name, which lets the test choose the order
    // in which runs end. The script ignores the stop token, so every name has to be released
    // before the manager can be torn down.
    cv.wait(lock, [&] { return released.contains(job.file_name); });
    fs::create_directories(job.dest_dir);
    lumeroa::testing::write_file(job.dest_dir / job.file_name, "x");
    return std::expected<DownloadOutcome, DownloadError>(
        DownloadOutcome{job.dest_dir / job.file_name, 1});
  });
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i)
    ids.push_back(add("http://127.0.0.1/x", "scripted", "f" + std::to_string(i)));
  manager_->schedule();
  // The third task holds the last position inside the limit of 3, so once it is downloading the
  // two behind it must still be queued.
  ASSERT_TRUE(wait_for([&] { return task(ids[2]).state == TaskState::Downloading; }));
  EXPECT_EQ(manager_->running_count(), 3u);
  EXPECT_EQ(task(ids[3]).state, TaskState::Queued);
  EXPECT_EQ(task(ids[4]).state, TaskState::Queued);

  {
    std::lock_guard lock(mutex);
    // Ending the middle run shows that the free slot goes by position: f3 is next in line and f4
    // keeps waiting. The test does not call schedule() again, so the end of a run has to start the
    // next one.
    released.insert("f1");
  }
  cv.notify_all();
  ASSERT_TRUE(reaches(ids[1], TaskState::Completed));
  ASSERT_TRUE(wait_for([&] { return task(ids[3]).state == TaskState::Downloading; }));
  EXPECT_EQ(task(ids[4]).state, TaskState::Queued);
  EXPECT_EQ(manager_->running_count(), 3u);
  {
    std::lock_guard lock(mutex);
    // Names are released before some runs begin: f4 starts later, finds its name already in the
    // set and does not block.
    for (int i = 0; i < 5; ++i) released.insert("f" + std::to_string(i));
  }
  cv.notify_all();
  for (const auto& id : ids) ASSERT_TRUE(reaches(id, TaskState::Completed));
}

TEST_F(ManagerTest, RetriesServerErrorsAndSucceedsOnTheSixthRun) {
  const std::string content = patterned_bytes(2000);
  std::atomic<int> calls{0};
  TestHttpServer server([&](const TestRequest& r) {
    // The post-increment sees 0 to 4 for the first five requests, which get a 503; the sixth sees
    // 5 and is served. The counter is atomic because the handler does not run on the test's
    // thread.
    if (calls++ < 5) return TestResponse{.status = 503};
    return serve_file(content, r);
  });
  start();
  const auto id = add(server.url("/clip.mp4"));
  manager_->schedule();
  ASSERT_TRUE(reaches(id, TaskState::Completed));
  const auto done = task(id);
  // Attempts count the failed runs. The successful sixth run adds nothing, and the earlier count
  // is not reset.
  EXPECT_EQ(done.attempts, 5u);
  EXPECT_EQ(done.final_path, (temp_ / "out" / "clip.mp4").string());
  EXPECT_EQ(done.part_path, std::nullopt);
  EXPECT_EQ(done.downloaded_bytes, 2000u);
  EXPECT_EQ(done.total_bytes, 2000u);
  EXPECT_EQ(lumeroa::testing::read_file(*done.final_path), content);
  const auto retries = log_.all<RetryingEvent>(id);
  ASSERT_EQ(retries.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(retries[i].retry, i + 1);
    EXPECT_EQ(retries[i].in_secs, 1u);  // below a second with the test's policy
    EXPECT_EQ(retries[i].reason, "the server answered HTTP 503");
  }
  const auto rows = history();
  // The five failed runs in between leave no history; one row is written when the task finally
  // ends.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, storage::HistoryStatus::Completed);
  EXPECT_EQ(rows[0].final_path, done.final_path);
  EXPECT_EQ(rows[0].reason, std::nullopt);
  // Polled because the event passes through the log's thread and may arrive after the row is
  // already visible.
  ASSERT_TRUE(wait_for([&] { return log_.all<HistoryEvent>(id).size() == 1; }));
}

TEST_F(ManagerTest, SixthFailureEndsFailed) {
  TestHttpServer server([&](const TestRequest&) { return TestResponse{.status = 500}; });
  start();
  const auto id = add(server.url("/clip.mp4"));
  manager_->schedule();
  ASSERT_TRUE(reaches(id, TaskState::Failed));
  const auto failed = task(id);
  // The first run and five retries all fail. The sixth failure exceeds the policy's five retries,
  // so it is counted but announces no further retry, hence six attempts and six requests against
  // five retrying events.
  EXPECT_EQ(failed.attempts, 6u);
  EXPECT_EQ(failed.error_code, "http");
  EXPECT_EQ(failed.error_message, "the server answered HTTP 500");
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_EQ(log_.all<RetryingEvent>(id).size(), 5u);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].reason, "the server answered HTTP 500");
}

TEST_F(ManagerTest, FinalStatusesFailAtOnceAndThrottlingIsRetried) {
  // Each round has its own server and manager but shares the database, so the checks go by task id
  // and the file names differ.
  for (int status : {404, 403, 429, 408}) {
    std::atomic<int> calls{0};
    TestHttpServer server([&](const TestRequest& r) {
      // Just the first request fails, so a retried task succeeds on its second run with exactly
      // one retrying event.
      if (calls++ == 0) return TestResponse{.status = status};
      return serve_file("abc", r);
    });
    // Replaces the previous round's manager. That round's task has already ended, so no run is cut
    // off.
    start();
    const auto id = add(server.url("/clip.mp4"), "http", "f" + std::to_string(status) + ".mp4");
    manager_->schedule();
    const bool retried = status == 429 || status == 408;
    ASSERT_TRUE(reaches(id, retried ? TaskState::Completed : TaskState::Failed)) << status;
    EXPECT_EQ(log_.all<RetryingEvent>(id).size(), retried ? 1u : 0u) << status;
    if (!retried) {
      EXPECT_EQ(task(id).error_message, "the server answered HTTP " + std::to_string(status));
      // A final status is not counted as an attempt, unlike the sixth HTTP 500 in
      // SixthFailureEndsFailed.
      EXPECT_EQ(task(id).attempts, 0u);
    }
  }
}

TEST_F(ManagerTest, PauseKeepsResumableDataAndDropsTheRest) {
  const std::string content = patterned_bytes(400000);
  for (bool resumable : {true, false}) {
    TestHttpServer server([&](const TestRequest& r) {
      // The two rounds differ in the Accept-Ranges header alone; it decides whether the partial
      // data is worth keeping.
      auto response = serve_file(
          content, r,
          {.accept_ranges = resumable ? std::optional<std::string>("bytes") : std::nullopt});
      // The server sends 150,000 of the 400,000 bytes and then goes silent, so the pause lands
      // mid-body at a known count. The client's 5-second read timeout is long enough not to end
      // the run first.
      response.stall_after = 150000;
      response.stall = 30s;
      return response;
    });
    start();
    const auto id = add(server.url("/clip.mp4"), "http", resumable ? "r.mp4" : "n.mp4");
    manager_->schedule();
    const fs::path part = part_path_for(task(id));
    ASSERT_TRUE(
        wait_for([&] { return fs::exists(part) && task(id).state == TaskState::Downloading; }));
    // The row says Downloading before all 150,000 bytes have arrived. The sleep lets the transfer
    // reach the stall; pausing earlier would break the exact counts below.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(manager_->pause(id));
    ASSERT_TRUE(reaches(id, TaskState::Paused));
    const auto paused = task(id);
    EXPECT_EQ(paused.supports_resume, resumable);
    if (resumable) {
      // The row and the file must agree to the byte, because a later resume asks the server to
      // continue from this count.
      EXPECT_EQ(paused.downloaded_bytes, 150000u);
      EXPECT_EQ(fs::file_size(part), 150000u);
    } else {
      EXPECT_EQ(paused.downloaded_bytes, 0u);
      EXPECT_FALSE(fs::exists(part));
    }
    EXPECT_TRUE(history().empty());  // a pause writes no history
    // Ends the manager while this round's server, a local of the loop body, still exists.
    manager_.reset();
  }
}

TEST_F(ManagerTest, ResumeContinuesFromThePartFile) {
  const std::string content = patterned_bytes(400000);
  // Atomic because the test clears it while the server's handler reads it.
  std::atomic<bool> stall{true};
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    if (stall) {
      response.stall_after = 100000;
      response.stall = 30s;
    }
    return response;
  });
  start();
  const auto id = add(server.url("/clip.mp4"));
  manager_->schedule();
  const fs::path part = part_path_for(task(id));
  // The first 100,000 bytes sit in the engine's write buffer until the stop writes them out.
  ASSERT_TRUE(wait_for([&] { return task(id).state == TaskState::Downloading; }));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(manager_->pause(id));
  ASSERT_TRUE(reaches(id, TaskState::Paused));
  // Cleared between the pause and the resume, so the second request is sent to its end instead of
  // stalling again.
  stall = false;
  EXPECT_TRUE(manager_->resume(id));
  ASSERT_TRUE(reaches(id, TaskState::Completed));
  EXPECT_EQ(lumeroa::testing::read_file(*task(id).final_path), content);
  EXPECT_EQ(fs::exists(part), false);
  ASSERT_EQ(server.request_count(), 2u);
  // The kept bytes have offsets 0 to 99,999, so the second request starts at 100,000. Comparing
  // the content alone would not notice a download that started over.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=100000-");
}

TEST_F(ManagerTest, ProcessingCannotBePausedAndPauseAllLeavesIt) {
  start(3, [&](const DownloadJob&, ProgressSink& sink, std::stop_token stop) {
    // This report is what moves the row to Processing; the run then holds there until it is
    // stopped.
    sink.report({.downloaded = 10, .processing = true});
    return wait_for_stop(stop);
  });
  const auto id = add("http://127.0.0.1/x", "scripted");
  manager_->schedule();
  ASSERT_TRUE(wait_for([&] { return task(id).state == TaskState::Processing; }));
  auto refused = manager_->pause(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "this action is not possible while the task is Processing");
  manager_->pause_all();
  // Nothing should happen here, so there is no condition to poll for; the pause gives a wrongly
  // sent stop time to show.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(manager_->is_running(id));
  EXPECT_EQ(task(id).state, TaskState::Processing);
  // Processing refuses a pause but accepts a cancel, which reaches the script through the stop
  // token.
  ASSERT_TRUE(manager_->cancel(id));
  ASSERT_TRUE(reaches(id, TaskState::Canceled));
}

TEST_F(ManagerTest, QueueOperationsOnIdleTasks) {
  start();  // nothing here schedules the queue, so both tasks stay idle
  const auto a = add("http://127.0.0.1/a");
  const auto b = add("http://127.0.0.1/b");
  EXPECT_TRUE(manager_->resume(a));  // queued: nothing to do
  EXPECT_EQ(task(a).state, TaskState::Queued);

  ASSERT_TRUE(manager_->pause(a));
  EXPECT_EQ(task(a).state, TaskState::Paused);
  // Pausing twice counts as success, so callers need not check the state first.
  ASSERT_TRUE(manager_->pause(a));  // already paused
  // Task b was added second; index 0 moves it ahead of a.
  ASSERT_TRUE(manager_->move(b, 0));
  {
    auto lock = storage_->lock();
    EXPECT_EQ(storage::list_open_tasks(lock.connection())->front().id, b);
  }
  EXPECT_FALSE(manager_->move("ghost", 0).has_value());

  // Set by SQL, so no run and no history row stand behind it. That is why the history at the end
  // holds the canceled task alone.
  force(b, "state = 'completed'");
  EXPECT_EQ(manager_->resume(b).error().message(),
            "this action is not possible while the task is Completed");
  EXPECT_FALSE(manager_->cancel(b).has_value());
  // Task a is paused here, and a retry is refused in that state.
  EXPECT_FALSE(manager_->retry(a).has_value());
  EXPECT_EQ(manager_->pause("ghost").error().message(), "task ghost not found");

  // Canceling an idle task: history row with no bytes and no path.
  ASSERT_TRUE(manager_->cancel(a));
  EXPECT_EQ(task(a).state, TaskState::Canceled);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, storage::HistoryStatus::Canceled);
  EXPECT_EQ(history()[0].done_bytes, 0u);
  EXPECT_EQ(history()[0].final_path, std::nullopt);
}

TEST_F(ManagerTest, StartNowIgnoresTheLimit) {
  start(1, [&](const DownloadJob&, ProgressSink&, std::stop_token stop) {
    return wait_for_stop(stop);
  });
  const auto a = add("http://127.0.0.1/a", "scripted");
  const auto b = add("http://127.0.0.1/b", "scripted");
  manager_->schedule();
  ASSERT_TRUE(wait_for([&] { return task(a).state == TaskState::Downloading; }));
  EXPECT_EQ(task(b).state, TaskState::Queued);
  // Pausing b first shows that start_now also accepts a paused task, and rules out an ordinary
  // scheduling pass as the reason it starts.
  ASSERT_TRUE(manager_->pause(b));
  ASSERT_TRUE(manager_->start_now(b));
  ASSERT_TRUE(wait_for([&] { return task(b).state == TaskState::Downloading; }));
  EXPECT_EQ(manager_->running_count(), 2u);
  // Downloading is not a state to start from.
  EXPECT_EQ(manager_->start_now(b).error().message(),
            "this action is not possible while the task is Downloading");
  // The refused call must not have added a second worker for b: still one each for a and b, over
  // the limit of 1.
  EXPECT_EQ(manager_->running_count(), 2u);
}

TEST_F(ManagerTest, CancelDeletesPartialDataAndWritesHistory) {
  start(3, [&](const DownloadJob& job, ProgressSink& sink, std::stop_token stop) {
    lumeroa::testing::write_file(job.part_path, "partial");
    // The directory is made after the file, so once the test sees it the file exists too.
    // Canceling has to remove both the part file and its ".d" neighbour.
    fs::create_directories(job.part_path.string() + ".d");
    // Reported before the script looks at the stop token, so the 7 bytes are sent however early
    // the cancel arrives.
    sink.report({.downloaded = 7, .supports_resume = true});
    return wait_for_stop(stop);
  });
  const auto id = add("http://127.0.0.1/a", "scripted");
  manager_->schedule();
  const fs::path part = part_path_for(task(id));
  ASSERT_TRUE(wait_for([&] { return fs::exists(part.string() + ".d"); }));
  ASSERT_TRUE(manager_->cancel(id));
  ASSERT_TRUE(reaches(id, TaskState::Canceled));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(part.string() + ".d"));
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, storage::HistoryStatus::Canceled);
  EXPECT_EQ(history()[0].done_bytes, 7u);
}

TEST_F(ManagerTest, FailureRulesAndRetryKeepsResumableData) {
  std::atomic<int> runs{0};
  start(3, [&](const DownloadJob& job, ProgressSink& sink, std::stop_token) {
    ++runs;
    // The first run leaves five bytes and ends with an error that is not retried, so the second
    // run can come from the explicit retry alone.
    if (runs == 1) {
      lumeroa::testing::write_file(job.part_path, "12345");
      sink.report({.downloaded = 5, .supports_resume = true});
      return std::expected<DownloadOutcome, DownloadError>(
          std::unexpected(DownloadError::DiskFull{}));
    }
    EXPECT_EQ(lumeroa::testing::read_file(job.part_path), "12345");  // kept for the retry
    return std::expected<DownloadOutcome, DownloadError>(std::unexpected(DownloadError::Http{404}));
  });
  const auto id = add("http://127.0.0.1/a", "scripted");
  manager_->schedule();
  ASSERT_TRUE(reaches(id, TaskState::Failed));
  EXPECT_EQ(task(id).error_code, "disk_full");
  EXPECT_EQ(task(id).downloaded_bytes, 5u);
  ASSERT_TRUE(manager_->retry(id));
  // Waiting for the second run first makes sure that the Failed state seen next belongs to it and
  // not to the first run.
  ASSERT_TRUE(wait_for([&] { return runs == 2; }));
  ASSERT_TRUE(reaches(id, TaskState::Failed));
  EXPECT_EQ(task(id).error_code, "http");
  // Each final failure writes its own row, so one task can appear in the history more than once.
  EXPECT_EQ(history().size(), 2u);

  // A link that no longer passes the check, and an unknown engine, fail before any run.
  const auto bad_link = add("ftp://example.com/a", "scripted");
  const auto bad_engine = add("http://127.0.0.1/a", "torrent");
  manager_->schedule();
  ASSERT_TRUE(reaches(bad_link, TaskState::Failed));
  ASSERT_TRUE(reaches(bad_engine, TaskState::Failed));
  EXPECT_EQ(task(bad_link).error_message,
            "unsupported source: only http and https links are supported");
  EXPECT_EQ(task(bad_engine).error_message, "unsupported source: engine torrent");
  // The count is still 2, so neither of the rejected tasks reached the script.
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(ManagerTest, ProgressPersistsAtMostEveryTwoSecondsButEveryReportIsAnEvent) {
  std::atomic<bool> reported{false};
  start(3, [&](const DownloadJob&, ProgressSink& sink, std::stop_token stop) {
    // Twenty reports in a tight loop fall well inside the two seconds between writes; the counts
    // run from 10 to 200.
    for (std::uint64_t i = 1; i <= 20; ++i)
      sink.report({.total = 1000, .downloaded = i * 10, .supports_resume = true});
    reported = true;
    return wait_for_stop(stop);
  });
  const auto id = add("http://127.0.0.1/a", "scripted");
  manager_->schedule();
  ASSERT_TRUE(wait_for([&] { return reported.load(); }));
  ASSERT_TRUE(wait_for([&] { return log_.all<ProgressEvent>(id).size() == 20; }));
  // Only the first report was written: it changed the resume support.
  EXPECT_EQ(task(id).downloaded_bytes, 10u);
  EXPECT_TRUE(task(id).supports_resume);
  // The event stream is ahead of the row: the last event says 200 while the store still holds 10.
  EXPECT_EQ(log_.all<ProgressEvent>(id).back().report.downloaded, 200u);
}

TEST_F(ManagerTest, RecoveryAfterACrash) {
  // One slot, held by a run that never ends: recovery's own scheduling pass starts exactly one.
  start(1, [&](const DownloadJob&, ProgressSink&, std::stop_token stop) {
    return wait_for_stop(stop);
  });
  const auto resumable = add("http://127.0.0.1/a", "scripted");
  const auto fresh = add("http://127.0.0.1/b", "scripted");
  const auto analyzing = add("http://127.0.0.1/c", "scripted");
  // These rows look as a killed process would leave them: active states with no worker behind
  // them.
  force(resumable, "state = 'downloading', supports_resume = 1, downloaded_bytes = 500");
  force(fresh, "state = 'processing', downloaded_bytes = 500");
  force(analyzing, "state = 'analyzing', downloaded_bytes = 500");
  // The first task can resume and is paused with its 500 bytes. The second goes back to the queue
  // at 0 and takes the single slot. The third is queued as well, but finds the slot taken.
  ASSERT_TRUE(manager_->recover());
  EXPECT_EQ(task(resumable).state, TaskState::Paused);
  // This task has no part file and still keeps its 500, whereas the http task without one in
  // RecoveryTakesTheByteCountFromThePartFile drops to 0.
  EXPECT_EQ(task(resumable).downloaded_bytes, 500u);
  // The interrupted run without resume support starts again from nothing, first in line.
  ASSERT_TRUE(wait_for([&] { return task(fresh).state == TaskState::Downloading; }));
  EXPECT_EQ(task(fresh).downloaded_bytes, 0u);
  EXPECT_EQ(task(analyzing).state, TaskState::Queued);
  // Recovery itself sends no events: only the restarted run's moves are announced.
  EXPECT_TRUE(log_.all<TaskEvent>(resumable).empty());
  EXPECT_TRUE(log_.all<TaskEvent>(analyzing).empty());
}

TEST_F(ManagerTest, RecoveryCanResumeInterruptedDownloadsAtOnce) {
  start(2, [&](const DownloadJob&, ProgressSink&, std::stop_token stop) {
    return wait_for_stop(stop);
  });
  const auto resumable = add("http://127.0.0.1/a", "scripted");
  const auto paused = add("http://127.0.0.1/b", "scripted");
  force(resumable, "state = 'downloading', supports_resume = 1, downloaded_bytes = 500");
  force(paused, "state = 'paused', supports_resume = 1, downloaded_bytes = 500");
  // With true, an interrupted download that can resume is started again instead of being paused.
  // The limit of 2 leaves a slot free, so a lack of room is not what keeps the other task paused.
  ASSERT_TRUE(manager_->recover(true));
  ASSERT_TRUE(wait_for([&] { return task(resumable).state == TaskState::Downloading; }));
  EXPECT_EQ(task(resumable).downloaded_bytes, 500u);
  // What the user paused stays paused.
  EXPECT_EQ(task(paused).state, TaskState::Paused);
}

TEST_F(ManagerTest, RecoveryTakesTheByteCountFromThePartFile) {
  start(1);
  const auto kept = add("http://127.0.0.1/a", "http", "a.mp4");
  const auto larger = add("http://127.0.0.1/b", "http", "b.mp4");
  const auto missing = add("http://127.0.0.1/c", "http", "c.mp4");
  // Progress was last stored seconds before the kill; the part files went on growing.
  force(kept,
        "state = 'downloading', supports_resume = 1, downloaded_bytes = 100, total_bytes = 9000");
  force(larger,
        "state = 'downloading', supports_resume = 1, downloaded_bytes = 100, total_bytes = 50");
  force(missing, "state = 'downloading', supports_resume = 1, downloaded_bytes = 700");
  // add() stores the folder's name without creating it, so it must exist before the part files are
  // written.
  fs::create_directories(temp_ / "out");
  // The file's 4,321 bytes replace the stored 100, being below the total of 9,000.
  lumeroa::testing::write_file(part_path_for(task(kept)), std::string(4321, 'x'));
  // The file is larger than the recorded total: of 80 and 50 the smaller is taken.
  lumeroa::testing::write_file(part_path_for(task(larger)), std::string(80, 'x'));
  ASSERT_TRUE(manager_->recover());
  EXPECT_EQ(task(kept).state, TaskState::Paused);
  EXPECT_EQ(task(kept).downloaded_bytes, 4321u);
  EXPECT_EQ(task(larger).downloaded_bytes, 50u);  // never above the total
  EXPECT_EQ(task(missing).downloaded_bytes, 0u);  // nothing to resume: a fresh start
}

TEST_F(ManagerTest, AFolderThatCannotBeMadeFailsTheTaskOnce) {
  start();
  fs::create_directories(temp_ / "out");
  // A regular file stands where the task's folder needs a parent directory, so creating
  // "out/file/sub" must fail.
  lumeroa::testing::write_file(temp_ / "out" / "file", "a regular file");
  const auto id = add("http://127.0.0.1/a");
  force(id, "dest_dir = '" + (temp_ / "out" / "file" / "sub").string() + "'");
  manager_->schedule();
  // The short timeout fits a failure that comes at once, without a round of retries.
  ASSERT_TRUE(reaches(id, TaskState::Failed, 1s));
  EXPECT_EQ(task(id).error_code, "io");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, storage::HistoryStatus::Failed);
  // Idle afterwards: the failed task is not started again and its row stays as it is.
  const auto updated = task(id).updated_at;
  // Snapshots of the row's time and the event count: a task that was started again and again would
  // change them during the sleep.
  const auto events = log_.all<TaskEvent>(id).size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(task(id).updated_at, updated);
  EXPECT_EQ(log_.all<TaskEvent>(id).size(), events);
  EXPECT_EQ(manager_->running_count(), 0u);
}

TEST_F(ManagerTest, AWorkerTheStoreFailsUnderIsNotRelaunchedInALoop) {
  start(2);
  const auto stuck = add("http://127.0.0.1/a");
  {
    // Every write to this task's row fails, as on a database that went bad under us.
    auto lock = storage_->lock();
    // The trigger refuses updates to this one row while reads and other rows still work, so a
    // worker cannot move the task out of Queued. To a scheduling pass it keeps looking ready to
    // start.
    ASSERT_TRUE(lock->exec("CREATE TRIGGER refuse BEFORE UPDATE ON tasks WHEN old.id = '" + stuck +
                           "' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  manager_->schedule();
  // Lets the first launch fail and clear away before the sampling begins.
  std::this_thread::sleep_for(200ms);
  int seen_running = 0;
  // Samples over at least 0.2 seconds; a worker relaunched in a loop would be caught running in
  // some of them.
  for (int i = 0; i < 2000; ++i) {
    if (manager_->is_running(stuck)) ++seen_running;
    std::this_thread::sleep_for(100us);
  }
  EXPECT_EQ(seen_running, 0);
  EXPECT_EQ(task(stuck).state, TaskState::Queued);
  {
    auto lock = storage_->lock();
    ASSERT_TRUE(lock->exec("DROP TRIGGER refuse"));
  }
  // Once the store works again a command gives it its chance.
  ASSERT_TRUE(manager_->resume(stuck));
  // Leaving Queued is enough to show that the task was launched; the test does not care how the
  // download itself ends.
  EXPECT_TRUE(wait_for([&] { return task(stuck).state != TaskState::Queued; }));
}

TEST_F(ManagerTest, APauseOrCancelDuringTheLaunchIsNeverLost) {
  // The record a scheduling pass took before the pause must not start the task.
  start(3, [&](const DownloadJob&, ProgressSink&, std::stop_token stop) {
    return wait_for_stop(stop);
  });
  const auto paused = add("http://127.0.0.1/a", "scripted");
  const auto canceled = add("http://127.0.0.1/b", "scripted");
  // Copies taken while both rows are still queued, standing in for the records a scheduling pass
  // would hold.
  const auto stale_paused = task(paused);
  const auto stale_canceled = task(canceled);
  ASSERT_TRUE(manager_->pause(paused));
  ASSERT_TRUE(manager_->cancel(canceled));
  // launch() gets a record that still says Queued, so it has to go by the current row and not by
  // its argument.
  manager_->launch(stale_paused);
  manager_->launch(stale_canceled);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(manager_->running_count(), 0u);
  EXPECT_EQ(task(paused).state, TaskState::Paused);
  EXPECT_EQ(task(canceled).state, TaskState::Canceled);

  // A pause or cancel of a running task answers once the worker has carried it out.
  const auto a = add("http://127.0.0.1/c", "scripted");
  const auto b = add("http://127.0.0.1/d", "scripted");
  manager_->schedule();
  // A count of 2 says that the workers exist, not that the rows have left Queued, so the pause and
  // the cancel may arrive very early in a run.
  ASSERT_TRUE(wait_for([&] { return manager_->running_count() == 2; }));
  ASSERT_TRUE(manager_->pause(a));
  // Checked directly, without reaches(): when the call returns, the row is final and the worker is
  // gone.
  EXPECT_EQ(task(a).state, TaskState::Paused);
  EXPECT_FALSE(manager_->is_running(a));
  ASSERT_TRUE(manager_->cancel(b));
  EXPECT_EQ(task(b).state, TaskState::Canceled);
  EXPECT_FALSE(manager_->is_running(b));
}

TEST_F(ManagerTest, ShutdownWaitsAboutASecondAndLeavesRowsForRecovery) {
  start(2, [&](const DownloadJob&, ProgressSink&, std::stop_token stop) {
    return wait_for_stop(stop);
  });
  const auto a = add("http://127.0.0.1/a", "scripted");
  const auto b = add("http://127.0.0.1/b", "scripted");
  const auto c = add("http://127.0.0.1/c", "scripted");
  manager_->schedule();
  // Both workers have moved their tasks on (either may get there first).
  ASSERT_TRUE(wait_for([&] {
    return manager_->running_count() == 2 && task(a).state == TaskState::Downloading &&
           task(b).state == TaskState::Downloading;
  }));
  const auto began = std::chrono::steady_clock::now();
  manager_->shutdown();
  // Both engines answer the stop promptly; the generous bound leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(manager_->running_count(), 0u);
  EXPECT_EQ(task(a).state, TaskState::Downloading);  // left for the next start's recovery
  // A shutdown is neither a pause nor a cancel, so it writes no history row and leaves the state
  // for recover() to sort out.
  EXPECT_TRUE(history().empty());
  // The freed slots start nothing while the application closes.
  std::this_thread::sleep_for(100ms);
  // Task c was next in line and would have taken a freed slot if ended runs still triggered
  // scheduling.
  EXPECT_EQ(task(c).state, TaskState::Queued);
  EXPECT_EQ(manager_->running_count(), 0u);
}

TEST_F(ManagerTest, ShutdownDoesNotWaitForAStubbornEngine) {
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};
  start(3, [&](const DownloadJob&, ProgressSink&, std::stop_token) {
    inside = true;
    while (!release) std::this_thread::sleep_for(5ms);  // ignores the stop
    return std::expected<DownloadOutcome, DownloadError>(
        std::unexpected(DownloadError::Canceled{}));
  });
  add("http://127.0.0.1/a", "scripted");
  manager_->schedule();
  // Without this wait the shutdown could come before the engine is entered, and there would be no
  // stubborn run to measure.
  ASSERT_TRUE(wait_for([&] { return inside.load(); }));
  const auto began = std::chrono::steady_clock::now();
  manager_->shutdown();
  const auto took = std::chrono::steady_clock::now() - began;
  // The lower bound shows that the worker got its second to finish, the upper one that shutdown
  // then gave up on it.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  // Has to come before the reset, whose join would otherwise wait for a loop that does not end.
  release = true;
  manager_.reset();  // joins the worker while `release` still exists
}

}  // namespace
}  // namespace lumeroa::downloads
