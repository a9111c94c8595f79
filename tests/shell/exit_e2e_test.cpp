// SPDX-License-Identifier: GPL-3.0-or-later
// Closing is bounded: from SIGTERM to the end of `lumeroa serve` takes at most a second and a
// half, whatever the download folder holds and whatever the command threads are stuck in.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/child_process.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"
#include "running_program.h"
#include "serve_fixture.h"
#include "shell/loopback/exit_watchdog.h"
#include "shell/loopback/instance_file.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// A folder on a FUSE mount whose server never answers, as a network share whose server went
// away: every call that reaches it (opening, listing, the status of an entry) waits.
class HungMount {
 public:
  explicit HungMount(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    const std::string options =
        fmt::format("fd={},rootmode=40000,user_id={},group_id={}", fd_, ::getuid(), ::getgid());
    mounted_ =
        ::mount("lumeroa-hung", dir_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  // Closing the device ends the connection: whoever still waits gets an error. Then the mount
  // point is an ordinary folder again.
  ~HungMount() {
    if (fd_ >= 0) ::close(fd_);
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  HungMount(const HungMount&) = delete;
  HungMount& operator=(const HungMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  int fd_ = -1;
  bool mounted_ = false;
};

// The threads of `pid` that wait for an answer of a FUSE server.
int threads_waiting_on_fuse(pid_t pid) {
  int waiting = 0;
  std::error_code ec;
  for (fs::directory_iterator it(fmt::format("/proc/{}/task", pid), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::ifstream in(it->path() / "wchan");
    std::string where;
    std::getline(in, where);
    if (where.starts_with("fuse") || where == "request_wait_answer") ++waiting;
  }
  return waiting;
}

class ExitBound : public ServeFixture {
 protected:
  ExitBound() { fs::create_directories(downloads_); }

  // Sends SIGTERM and expects a clean end within the promised bound, the instance file gone.
  void expect_bounded_exit(RunningProgram& app) {
    ASSERT_TRUE(fs::exists(data_ / "instance.json"));
    app.send(SIGTERM);
    const auto status = app.wait_exit(1500ms);
    ASSERT_TRUE(status.has_value()) << "still running 1.5 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(fs::exists(data_ / "instance.json"));
  }
};

// A FIFO that no one writes blocks whoever opens it: neither the scans nor the file endpoint
// may, or closing would wait for them.
TEST_F(ExitBound, FifosInTheDownloadFolderBlockNothing) {
  fs::create_directories(downloads_ / "sub");
  for (const fs::path& fifo : {downloads_ / "stream.mp4", downloads_ / "sub" / "radio.mp3"}) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
  }
  auto app = start_app(true);

  const auto rescan = run_child(invoke_argv("library_rescan"), env_, 20s);
  ASSERT_FALSE(rescan.killed) << "the rescan blocked on a FIFO";
  EXPECT_EQ(rescan.exit_code, 0) << rescan.output;
  EXPECT_EQ(Json::parse(rescan.output)["added"], 0);

  const Json instance = Json::parse(read_file(data_ / "instance.json"));
  const int port = instance["port"].get<int>();
  const auto fifo =
      http_request(port, "GET",
                   fmt::format("/asset{}?token={}", (downloads_ / "stream.mp4").string(),
                               instance["token"].get<std::string>()),
                   {{"Host", fmt::format("127.0.0.1:{}", port)}}, {}, 10s);
  ASSERT_TRUE(fifo) << "the file endpoint blocked on a FIFO";
  EXPECT_EQ(fifo->status, 403);  // refused at once: not a file it may show

  expect_bounded_exit(*app);
}

// The start-up scan and a rescan hang in a folder whose mount does not answer; the rescan's
// client holds a request of the loopback server open meanwhile. None of them may hold the
// program open.
TEST_F(ExitBound, ScansAndACommandHungInAFolderDoNotHoldTheProgramOpen) {
  HungMount hung(downloads_ / "share");
  if (!hung.mounted()) GTEST_SKIP() << "mounting a FUSE file system needs CAP_SYS_ADMIN";
  // Under the address sanitizer the leak check at exit stops every thread first, and a thread
  // waiting on a FUSE mount that never answers cannot be stopped: the check would hang the
  // end of a program that closes in time. The other tests keep the check.
  env_.set("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
  auto app = start_app(true);
  ASSERT_TRUE(wait_for([&] { return threads_waiting_on_fuse(app->pid()) >= 1; }, 10s))
      << "the start-up scan never reached the hung folder";

  RunningProgram rescan(invoke_argv("library_rescan"), env_);
  ASSERT_TRUE(wait_for([&] { return threads_waiting_on_fuse(app->pid()) >= 2; }, 10s))
      << "the rescan never reached the hung folder";

  expect_bounded_exit(*app);
  EXPECT_TRUE(rescan.wait_exit(10s)) << "the client outlived the program";
}

// The last resort of closing, in a child process of its own: it ends the process with the
// status given, and removes the instance file only when that still names this process.
TEST(ExitWatchdog, EndsTheProcessAndRemovesOnlyItsOwnInstanceFile) {
  const struct {
    const char* name;
    bool own;  // the file names the process itself, else another running one (init)
  } cases[] = {{"own instance file", true}, {"another instance's file", false}};
  for (const auto& c : cases) {
    TempDir data;
    EXPECT_EXIT(
        {
          const long pid = c.own ? static_cast<long>(::getpid()) : 1L;
          if (!shell::write_instance_file(data.path(), {pid, 1, "token"})) std::_Exit(9);
          shell::arm_exit_watchdog(data.path(), 50ms, 0);
          for (;;) std::this_thread::sleep_for(1s);
        },
        ::testing::ExitedWithCode(0), "closing took too long")
        << c.name;
    EXPECT_EQ(fs::exists(shell::instance_file_path(data.path())), !c.own) << c.name;
  }
}

}  // namespace
}  // namespace lumeroa::testing
