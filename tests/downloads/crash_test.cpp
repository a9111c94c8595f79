// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "fixtures/test_http_server.h"
#include "manager_fixture.h"

// Kills a real download process in mid-transfer and checks that the application can pick up from
// what it left on disk. For each fraction, the test adds a task, starts a child process on the
// same database, and kills it once the part file is large enough. A manager in this process then
// recovers the task, finds it paused and resumes it. The finished file must match the served
// content, and the last request must show that the transfer continued rather than started over.
extern char** environ;

namespace lumeroa::downloads {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::serve_file;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::wait_for;
using storage::TaskState;

// FNV-1a: a digest of the whole file, so that a single wrong or missing byte shows.
std::uint64_t digest(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The bytes are read as unsigned char; a negative char would be widened with its sign and flip
  // the upper bits of h too.
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

using CrashRecovery = ManagerTest;

TEST_F(CrashRecovery, KilledMidTransferThenResumedGivesTheIdenticalFile) {
  std::string content(8 * 1024 * 1024, '\0');
  // The bytes vary with their position, so a resume that is off by a few bytes changes the digest.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  // A slow line (about 6 MB/s) so that the child can be caught mid-transfer.
  TestHttpServer server([&](const TestRequest& r) {
    auto response = serve_file(content, r);
    response.pace = std::chrono::milliseconds(10);
    return response;
  });

  for (double fraction : {0.15, 0.5, 0.85}) {
    SCOPED_TRACE(fraction);
    // Each round gets its own name, such as kill-50.bin for 0.5, so no round finds another's part
    // file.
    const std::string file = "kill-" + std::to_string(static_cast<int>(fraction * 100)) + ".bin";
    const auto id = add(server.url("/" + file), "http", file);
    const fs::path part = part_path_for(task(id));

    pid_t child = 0;
    // The string needs a variable of its own, because args holds a pointer into it until the
    // spawn.
    const std::string db = (temp_ / "lumeroa.db").string();
    char* args[] = {const_cast<char*>(DOWNLOAD_CHILD), const_cast<char*>(db.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&child, DOWNLOAD_CHILD, nullptr, nullptr, args, environ), 0);
    // For 0.15 this is 1258291 of the 8388608 bytes.
    const auto threshold =
        static_cast<std::uintmax_t>(fraction * static_cast<double>(content.size()));
    const bool reached = wait_for(
        [&] {
          // Until the child creates the file, file_size fails and returns the largest possible
          // value, which passes the comparison. The check of ec, made after the call, is what
          // rejects it.
          std::error_code ec;
          return fs::file_size(part, ec) >= threshold && !ec;
        },
        30s);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child is killed and reaped, so a timeout leaves no process behind.
    ASSERT_TRUE(reached);
    // A child that had ended by itself would not show a crash at all.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Measured once the child is gone, so the size can no longer grow.
    const auto left = fs::file_size(part);
    ASSERT_LT(left, content.size());

    // The next start of the application.
    start(3);
    ASSERT_TRUE(manager_->recover());
    EXPECT_EQ(task(id).state, TaskState::Paused);
    ASSERT_TRUE(manager_->resume(id));
    ASSERT_TRUE(reaches(id, TaskState::Completed, 60s));
    const auto done = task(id);
    ASSERT_TRUE(done.final_path.has_value());
    const std::string got = lumeroa::testing::read_file(*done.final_path);
    EXPECT_EQ(got.size(), content.size());
    EXPECT_EQ(digest(got), digest(content));
    // Offsets count from 0, so the size of the part file is also the offset of the first missing
    // byte. A download restarted from the beginning would pass the digest check but fail here.
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(left) + "-");
    // Ends this manager before the next round starts its own child on the same database.
    manager_.reset();
  }
}

}  // namespace
}  // namespace lumeroa::downloads
