// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

namespace lumeroa::platform {

struct ChildOptions {
  bool capture_stdout = true;   // else standard output goes to /dev/null
  bool capture_stderr = false;  // else standard error goes to /dev/null
  // Runs the program at niceness 10 so background work does not compete with playback and
  // the interface.
  bool below_normal_priority = false;
  // The folder the program starts in; empty for this process's current folder. A folder that
  // cannot be entered fails the spawn with the system's reason.
  std::filesystem::path working_dir;
};

// How a program ended: `signal` is 0 when it exited by itself with `code`.
struct ExitStatus {
  int code = 0;
  int signal = 0;

  bool success() const { return signal == 0 && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// Why reading ended.
enum class ReadEnd {
  Complete,  // every captured stream reached its end
  Failed,    // reading a stream failed
  TimedOut,  // the deadline passed first
  Stopped,   // the stop token was triggered first
};

struct ChildOutput {
  std::string out;  // the first `cap` bytes of standard output
  std::string err;  // the first `cap` bytes of standard error
  bool out_truncated = false;
  bool err_truncated = false;
  ReadEnd end = ReadEnd::Complete;
};

// Why waiting for the exit ended without one; the program has been killed by then.
enum class WaitEnd { TimedOut, Stopped };

enum class ChildStream { Out, Err };

// What one `read_some` call found.
struct OutputEvent {
  enum class Kind {
    Data,       // `size` bytes (at least one) of `stream` are at the start of the buffer
    StreamEnd,  // `stream` reached its end; reported once for each captured stream
    Exited,     // the program has exited and no stream had bytes waiting; `wait` collects it
    Complete,   // nothing is left: every captured stream has ended and the program was reaped
    TimedOut,   // the deadline passed first
    Stopped,    // the stop token was triggered first
    Failed,     // reading `stream` failed; it counts as ended from then on
  };
  Kind kind = Kind::Complete;
  ChildStream stream = ChildStream::Out;
  std::size_t size = 0;

  bool operator==(const OutputEvent&) const = default;
};

// One running external program (ffprobe, ffmpeg, yt-dlp), started from an argument vector,
// never through a shell. The program:
// - gets /dev/null as standard input and no other descriptor of ours (everything above 2 is
//   closed at exec);
// - leads a process group of its own, so that it and everything it starts can be killed
//   together;
// - is killed when the thread that started it ends (PR_SET_PDEATHSIG), which covers this
//   application dying without cleaning up. Start a program from the thread that owns the
//   object and keep that thread alive while the program runs.
//
// The whole process group is killed with SIGKILL, and the program reaped, when a wait times out
// or is stopped, when the program has exited (whatever it left running goes with it), and when
// the object is destroyed. Not thread-safe: one thread uses an object.
class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `argv[0]`, a path used as it is (no PATH search), with `argv` as its arguments and
  // this process's environment. An error carries the system's reason, for example the one
  // exec failed with in the child ("No such file or directory", "Permission denied").
  static std::expected<std::unique_ptr<ChildProcess>, std::error_code> spawn(
      const std::vector<std::string>& argv, const ChildOptions& options = {});

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads the captured streams until both end, `deadline` passes or `stop` is triggered
  // (noticed at once). Each stream keeps its first `cap` bytes; the rest is read and dropped,
  // so a chatty program never blocks on a full pipe and can still finish. The program keeps
  // running whatever the outcome; `wait` decides its fate. Streams that already ended stay
  // ended on a later call.
  ChildOutput read(std::size_t cap, Clock::time_point deadline, std::stop_token stop = {});
  // The same with a cap of its own for each stream.
  ChildOutput read(std::size_t out_cap, std::size_t err_cap, Clock::time_point deadline,
                   std::stop_token stop = {});

  // Output as it comes, for callers that act on it while the program runs: waits until a
  // captured stream has bytes or ends, the program exits, `deadline` passes or `stop` is
  // triggered (noticed at once, and first when several are ready), and reads at most
  // `buffer.size()` bytes of one stream. Bytes waiting in a stream are always reported before
  // the exit; while both streams have bytes, they take turns. `Exited` is answered until
  // `wait` has collected the program, after which the rest of the output (if anything
  // outside the process group still holds a stream open) can be read on. The program keeps
  // running whatever the outcome. `buffer` must not be empty.
  OutputEvent read_some(std::span<char> buffer, Clock::time_point deadline,
                        std::stop_token stop = {});

  // Waits for the program to exit until `deadline` passes or `stop` is triggered (noticed at
  // once). Either way the process group is then killed and the program reaped; once reaped,
  // every later call answers its status at once.
  std::expected<ExitStatus, WaitEnd> wait(Clock::time_point deadline, std::stop_token stop = {});

  // Kills the process group and reaps the program now.
  void kill();

 private:
  ChildProcess(pid_t pid, int pidfd, int out_fd, int err_fd)
      : pid_(pid), pidfd_(pidfd), out_fd_(out_fd), err_fd_(err_fd) {}
  void kill_group_and_reap();
  bool has_exited() const;

  pid_t pid_;
  int pidfd_;   // readable once the program exits; -1 where the kernel offers none
  int out_fd_;  // read ends of the captured streams; -1 when not captured or ended
  int err_fd_;
  bool err_first_ = false;  // which stream `read_some` tries first next time
  bool reaped_ = false;
  ExitStatus status_;  // valid once reaped_
};

}  // namespace lumeroa::platform
