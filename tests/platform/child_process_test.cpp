// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/child_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/processes.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::platform {
namespace {

using namespace std::chrono_literals;
using lumeroa::testing::pid_written_to;
using lumeroa::testing::process_gone;
using lumeroa::testing::TempDir;
using lumeroa::testing::wait_for;
using Clock = ChildProcess::Clock;

// A guard against a test hanging for ever, never the subject of a test.
Clock::time_point far() {
  return Clock::now() + 60s;
}

std::unique_ptr<ChildProcess> start(const std::string& script, const ChildOptions& options = {}) {
  auto child = ChildProcess::spawn({"/bin/sh", "-c", script}, options);
  EXPECT_TRUE(child.has_value()) << child.error().message();
  return child ? std::move(*child) : nullptr;
}

TEST(ChildProcess, CapturesTheChosenStreamsAndTheExitStatus) {
  const std::string both = "echo out; echo err >&2; exit 3";
  const struct {
    std::string script;
    ChildOptions options;
    std::string out;
    std::string err;
    ExitStatus status;
  } cases[] = {
      {both, {.capture_stdout = true, .capture_stderr = true}, "out\n", "err\n", {3, 0}},
      {both, {}, "out\n", "", {3, 0}},
      {both, {.capture_stdout = false, .capture_stderr = true}, "", "err\n", {3, 0}},
      {"echo out; kill -KILL $$", {}, "out\n", "", {0, SIGKILL}},
      {"printf 'no line end'", {}, "no line end", "", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto child = start(c.script, c.options);
    ASSERT_TRUE(child);
    const auto output = child->read(1 << 20, far());
    EXPECT_EQ(output.end, ReadEnd::Complete);
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
    EXPECT_FALSE(output.out_truncated || output.err_truncated);
    const auto status = child->wait(far());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(status->success(), c.status == ExitStatus{});
    EXPECT_EQ(child->wait(far()), status) << "a reaped program keeps its status";
  }
}

TEST(ChildProcess, KeepsTheFirstBytesAndDrainsTheRest) {
  // A megabyte fills the pipe many times over: the program only gets to its last line (and
  // to its exit) if the rest is read and dropped.
  auto child = start("head -c 1000000 /dev/zero; echo done >&2",
                     {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(child);
  const auto output = child->read(1000, far());
  EXPECT_EQ(output.end, ReadEnd::Complete);
  EXPECT_EQ(output.out, std::string(1000, '\0'));
  EXPECT_TRUE(output.out_truncated);
  EXPECT_EQ(output.err, "done\n");
  EXPECT_FALSE(output.err_truncated);
  EXPECT_EQ(child->wait(far()), ExitStatus{});

  // Each stream with a cap of its own: a chatty error stream stays small.
  child = start("head -c 5000 /dev/zero >&2; echo out",
                {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(child);
  const auto split = child->read(1000, 10, far());
  EXPECT_EQ(split.out, "out\n");
  EXPECT_EQ(split.err, std::string(10, '\0'));
  EXPECT_TRUE(split.err_truncated);
  EXPECT_FALSE(split.out_truncated);
}

TEST(ChildProcess, ReadEndsAtItsDeadlineOrOnStopAndTheProgramRunsOn) {
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop" : "deadline");
    auto child = start("echo started; exec sleep 1000");
    ASSERT_TRUE(child);
    std::stop_source stop;
    std::jthread stopper;
    if (by_stop) {
      stopper = std::jthread([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
      });
    }
    // Stopping is tested with a deadline an hour away: if the stop were missed, the test
    // would hang instead of passing.
    const auto deadline = Clock::now() + (by_stop ? std::chrono::milliseconds(1h) : 300ms);
    const auto output = child->read(1 << 20, deadline, stop.get_token());
    EXPECT_EQ(output.end, by_stop ? ReadEnd::Stopped : ReadEnd::TimedOut);
    EXPECT_EQ(output.out, "started\n");
    EXPECT_FALSE(process_gone(child->pid()));
  }
}

// Everything `read_some` reports until the program has exited, with the bytes of each stream.
struct Collected {
  std::string out;
  std::string err;
  std::vector<OutputEvent::Kind> ends;  // every report other than Data, in order
  std::vector<ChildStream> ended;       // the streams whose end was reported, in order
};

Collected collect_until_exit(ChildProcess& child) {
  Collected seen;
  char buffer[16];  // small, so that lines arrive in pieces
  for (;;) {
    const auto event = child.read_some(buffer, far());
    if (event.kind == OutputEvent::Kind::Data) {
      (event.stream == ChildStream::Out ? seen.out : seen.err).append(buffer, event.size);
      continue;
    }
    seen.ends.push_back(event.kind);
    if (event.kind == OutputEvent::Kind::StreamEnd) {
      seen.ended.push_back(event.stream);
      continue;
    }
    return seen;
  }
}

TEST(ChildProcess, ReadSomeReportsOutputAsItComesThenTheExit) {
  using Kind = OutputEvent::Kind;
  auto child = start("printf 'a line longer than the buffer\\n'; echo err >&2; exit 3",
                     {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(child);
  const auto seen = collect_until_exit(*child);
  EXPECT_EQ(seen.out, "a line longer than the buffer\n");
  EXPECT_EQ(seen.err, "err\n");
  // Both ends come before the exit: nothing written is lost to an early exit report.
  EXPECT_EQ(seen.ends, (std::vector{Kind::StreamEnd, Kind::StreamEnd, Kind::Exited}));
  EXPECT_EQ(child->wait(far()), (ExitStatus{3, 0}));
  char buffer[16];
  EXPECT_EQ(child->read_some(buffer, far()).kind, Kind::Complete);
}

TEST(ChildProcess, ReadSomeWakesForEachPieceAndEndsOnStopOrDeadline) {
  using Kind = OutputEvent::Kind;
  auto child = start("echo first; exec sleep 1000");
  ASSERT_TRUE(child);
  char buffer[64];
  // The piece comes while the program runs on; a reader that waited for the end would hang.
  const auto first = child->read_some(buffer, far());
  ASSERT_EQ(first.kind, Kind::Data);
  EXPECT_EQ(std::string(buffer, first.size), "first\n");

  EXPECT_EQ(child->read_some(buffer, Clock::now() + 200ms).kind, Kind::TimedOut);

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  EXPECT_EQ(child->read_some(buffer, Clock::now() + 1h, stop.get_token()).kind, Kind::Stopped);
  EXPECT_FALSE(process_gone(child->pid()));
}

TEST(ChildProcess, ReadSomeSeesTheExitWhileAHelperHoldsTheOutputOpen) {
  using Kind = OutputEvent::Kind;
  TempDir temp;
  const auto pid_file = temp / "helper.pid";
  // The helper inherits standard output, so the stream stays open after the program exits.
  auto child = start("sleep 1000 & echo $! > '" + pid_file.string() + "'; echo done");
  ASSERT_TRUE(child);
  const pid_t helper = pid_written_to(pid_file);
  ASSERT_GT(helper, 0);
  const auto seen = collect_until_exit(*child);
  EXPECT_EQ(seen.out, "done\n");
  EXPECT_EQ(seen.ends, std::vector{Kind::Exited});

  // Collecting the program kills the group, which closes the stream.
  EXPECT_EQ(child->wait(far()), ExitStatus{});
  EXPECT_TRUE(wait_for([&] { return process_gone(helper); }));
  char buffer[16];
  EXPECT_EQ(child->read_some(buffer, far()), (OutputEvent{Kind::StreamEnd, ChildStream::Out, 0}));
  EXPECT_EQ(child->read_some(buffer, far()).kind, Kind::Complete);
}

TEST(ChildProcess, ReadSomeDoesNotLetAFloodStarveTheOtherStream) {
  // Standard output never runs dry (read in small pieces, it stays full); the error line
  // must still get through.
  auto child = start("yes & sleep 0.2; echo err >&2; wait",
                     {.capture_stdout = true, .capture_stderr = true});
  ASSERT_TRUE(child);
  char buffer[16];
  std::string err;
  for (int round = 0; round < 1'000'000 && err.empty(); ++round) {
    const auto event = child->read_some(buffer, far());
    ASSERT_EQ(event.kind, OutputEvent::Kind::Data);
    if (event.stream == ChildStream::Err) err.assign(buffer, event.size);
  }
  EXPECT_EQ(err, "err\n");
}

TEST(ChildProcess, KillsTheWholeGroupWhenTheProgramsTimeEnds) {
  // The program ignores SIGTERM and leaves a grandchild behind; both must go in every case.
  enum class End { TimedOut, Stopped, Destroyed, Exited };
  for (const End end : {End::TimedOut, End::Stopped, End::Destroyed, End::Exited}) {
    SCOPED_TRACE(static_cast<int>(end));
    TempDir temp;
    const auto pid_file = temp / "grandchild.pid";
    const std::string tail = end == End::Exited ? "exit 0" : "wait";
    auto child = start("trap '' TERM; sleep 1000 & echo $! > '" + pid_file.string() + "'; " + tail,
                       {.capture_stdout = false});
    ASSERT_TRUE(child);
    const pid_t leader = child->pid();
    const pid_t grandchild = pid_written_to(pid_file);
    ASSERT_GT(grandchild, 0);

    std::stop_source stop;
    std::jthread stopper;
    switch (end) {
      case End::TimedOut:
        EXPECT_EQ(child->wait(Clock::now() + 300ms), std::unexpected(WaitEnd::TimedOut));
        break;
      case End::Stopped:
        stopper = std::jthread([&] {
          std::this_thread::sleep_for(200ms);
          stop.request_stop();
        });
        EXPECT_EQ(child->wait(Clock::now() + 1h, stop.get_token()),
                  std::unexpected(WaitEnd::Stopped));
        break;
      case End::Destroyed:
        child.reset();
        break;
      case End::Exited:
        EXPECT_EQ(child->wait(far()), ExitStatus{});
        break;
    }
    EXPECT_TRUE(process_gone(leader));
    EXPECT_TRUE(wait_for([&] { return process_gone(grandchild); }));
    if (child && end != End::Exited) {
      EXPECT_EQ(child->wait(far()), (ExitStatus{0, SIGKILL}));
    }
  }
}

TEST(ChildProcess, RunsBelowNormalPriorityOnlyWhenAsked) {
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  if (own > 10) GTEST_SKIP() << "the tests already run below the priority the tools get";
  // Field 19 of the stat line is the niceness; cut's own name has no space to shift it.
  for (const bool below_normal : {true, false}) {
    auto child = start("cut -d ' ' -f 19 /proc/self/stat", {.below_normal_priority = below_normal});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read(1024, far()).out, std::to_string(below_normal ? 10 : own) + "\n");
    EXPECT_EQ(child->wait(far()), ExitStatus{});
  }
}

TEST(ChildProcess, GetsNullInputAndNoOtherDescriptors) {
  // This process's own input is a pipe for the moment, so that an inherited input would
  // show; and a descriptor opened without O_CLOEXEC, as third-party code might open one, must
  // not reach the child either.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const int saved_input = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  ASSERT_EQ(::dup2(input[0], STDIN_FILENO), STDIN_FILENO);
  auto child = start("readlink /proc/self/fd/0; ls /proc/self/fd");
  ::dup2(saved_input, STDIN_FILENO);
  for (const int fd : {saved_input, input[0], input[1]}) ::close(fd);
  ASSERT_TRUE(child);
  // ls lists its own descriptors: the three standard ones and the folder it reads (3).
  EXPECT_EQ(child->read(1024, far()).out, "/dev/null\n0\n1\n2\n3\n");
  EXPECT_EQ(child->wait(far()), ExitStatus{});
}

TEST(ChildProcess, ReportsWhyAProgramCannotStart) {
  TempDir temp;
  lumeroa::testing::write_file(temp / "not-executable", "#!/bin/sh\n");
  const struct {
    std::string program;
    std::string message;
  } cases[] = {
      {(temp / "missing").string(), "No such file or directory"},
      {(temp / "not-executable").string(), "Permission denied"},
      {temp.path().string(), "Permission denied"},
      {"", "Invalid argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto child = ChildProcess::spawn({c.program});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().message(), c.message);
  }
}

TEST(ChildProcess, StartsInTheFolderItIsGiven) {
  TempDir temp;
  // A name a shell or a template language would read as something else stays a name.
  const auto folder = temp / "a $HOME ~ 'b'";
  std::filesystem::create_directories(folder);
  auto child = start("pwd", {.working_dir = folder});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read(4096, far()).out, folder.string() + "\n");
  EXPECT_EQ(child->wait(far()), ExitStatus{});

  const auto missing = ChildProcess::spawn({"/bin/pwd"}, {.working_dir = temp / "missing"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(ChildProcess, DiesWithTheProcessThatStartedIt) {
  // The spawner starts sleep in a process group of its own, out of reach of a group kill;
  // only the death signal armed in the child can end it when the spawner is killed.
  TempDir temp;
  const auto pid_file = temp / "sleep.pid";
  auto spawner = ChildProcess::spawn({CHILD_SPAWNER, pid_file.string(), "/bin/sleep", "1000"}, {});
  ASSERT_TRUE(spawner.has_value()) << spawner.error().message();
  const pid_t sleeper = pid_written_to(pid_file);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(process_gone(sleeper));
  ASSERT_EQ(::kill((*spawner)->pid(), SIGKILL), 0);
  EXPECT_TRUE(wait_for([&] { return process_gone(sleeper); }));
  EXPECT_EQ((*spawner)->wait(far()), (ExitStatus{0, SIGKILL}));
}

}  // namespace
}  // namespace lumeroa::platform
