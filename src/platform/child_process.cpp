// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

extern char** environ;

namespace lumeroa::platform {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Owns the descriptors made for a spawn until they are handed over or the spawn fails.
struct Fds {
  Fds() = default;
  Fds(const Fds&) = delete;
  Fds& operator=(const Fds&) = delete;
  ~Fds() {
    for (int& fd : all) close_fd(fd);
  }
  // Descriptors 0–2 may be free in this process, so a new descriptor can land there and be
  // overwritten by the child's own dup2 onto 0–2 before it is used; all of them are moved
  // above 2 first.
  static bool lift(int& fd) {
    if (fd < 0 || fd > 2) return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    fd = moved;
    return moved >= 0;
  }
  bool lift_all() {
    return std::all_of(std::begin(all), std::end(all), [](int& fd) { return lift(fd); });
  }
  int release(int& fd) {
    const int taken = fd;
    fd = -1;
    return taken;
  }

  int all[7] = {-1, -1, -1, -1, -1, -1, -1};
  int& null_in = all[0];
  int& null_out = all[1];
  int& out_read = all[2];
  int& out_write = all[3];
  int& err_read = all[4];
  int& err_write = all[5];
  int& status_write = all[6];  // the exec report; its read end is handled by spawn itself
};

// Wakes a poll when `stop` is triggered: a stop callback writes to an event descriptor. No
// descriptor is made when the token can never be triggered.
class StopSignal {
 public:
  explicit StopSignal(const std::stop_token& stop)
      : fd_(stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
        callback_(std::in_place, stop, Notify{fd_}) {}
  ~StopSignal() {
    callback_.reset();
    close_fd(fd_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  int fd() const { return fd_; }

 private:
  struct Notify {
    int fd;
    void operator()() const {
      if (fd >= 0) (void)::eventfd_write(fd, 1);
    }
  };
  int fd_;
  std::optional<std::stop_callback<Notify>> callback_;
};

// Milliseconds until `deadline` for poll, rounded up so that a wake-up never comes early.
int poll_timeout(ChildProcess::Clock::time_point deadline) {
  const auto left = deadline - ChildProcess::Clock::now();
  if (left <= ChildProcess::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// In the child between fork and exec: only async-signal-safe calls from here on (another
// thread of the parent may have held the allocator's lock at the fork).
[[noreturn]] void exec_child(char* const* argv, const ChildOptions& options, const Fds& fds,
                             pid_t parent) {
  auto fail = [&] {
    const int error = errno;
    (void)!::write(fds.status_write, &error, sizeof error);
    ::_exit(127);
  };

  // Start from a clean signal state: the parent may block or ignore signals (SIGPIPE, for
  // one) that the program expects to receive.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);

  if (::setpgid(0, 0) != 0) fail();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  // The parent may have gone before the death signal was armed; it would never come then.
  if (::getppid() != parent) ::_exit(127);
  // Not fatal: a process already running at a lower priority may not raise it again.
  if (options.below_normal_priority) (void)::setpriority(PRIO_PROCESS, 0, 10);

  if (!options.working_dir.empty() && ::chdir(options.working_dir.c_str()) != 0) fail();

  if (::dup2(fds.null_in, STDIN_FILENO) < 0) fail();
  if (::dup2(options.capture_stdout ? fds.out_write : fds.null_out, STDOUT_FILENO) < 0) fail();
  if (::dup2(options.capture_stderr ? fds.err_write : fds.null_out, STDERR_FILENO) < 0) fail();

  // Descriptors that other code opened without O_CLOEXEC must not reach the program either.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    struct rlimit limit {};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                           : 65536;
    for (int fd = 3; fd < static_cast<int>(top); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  ::execve(argv[0], argv, environ);
  fail();
  ::_exit(127);  // not reached: fail() ends the child
}

ExitStatus status_from(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status), 0};
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {0, 0};
}

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, std::error_code> ChildProcess::spawn(
    const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty() || argv[0].empty()) {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Everything the child needs is prepared here: it may not allocate.
  std::vector<std::string> owned(argv);
  std::vector<char*> pointers;
  pointers.reserve(owned.size() + 1);
  for (auto& arg : owned) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  Fds fds;
  int status_read = -1;
  {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int report[2] = {-1, -1};
    fds.null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    fds.null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fds.null_in < 0 || fds.null_out < 0) return std::unexpected(last_error());
    if (options.capture_stdout) {
      if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(last_error());
      fds.out_read = out[0];
      fds.out_write = out[1];
    }
    if (options.capture_stderr) {
      if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(last_error());
      fds.err_read = err[0];
      fds.err_write = err[1];
    }
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(last_error());
    status_read = report[0];
    fds.status_write = report[1];
  }
  struct CloseOnExit {
    int& fd;
    ~CloseOnExit() { close_fd(fd); }
  } close_status_read{status_read};
  if (!fds.lift_all()) return std::unexpected(last_error());

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(last_error());
  if (pid == 0) exec_child(pointers.data(), options, fds, parent);

  // The exec report closes without a byte when exec succeeded (O_CLOEXEC); otherwise it holds
  // the child's errno. Waiting for it also means the child has its own process group by now.
  close_fd(fds.status_write);
  close_fd(fds.out_write);
  close_fd(fds.err_write);
  int child_errno = 0;
  ssize_t got = 0;
  do {
    got = ::read(status_read, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_errno, std::generic_category()));
  }

  // Without a pidfd (kernels before 5.3) the exit is polled instead.
  // (glibc's own wrapper is declared without C linkage in some versions, hence the syscall.)
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (int* fd : {&fds.out_read, &fds.err_read}) {
    if (*fd >= 0) ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
  }
  return std::unique_ptr<ChildProcess>(
      new ChildProcess(pid, pidfd, fds.release(fds.out_read), fds.release(fds.err_read)));
}

ChildProcess::~ChildProcess() {
  kill_group_and_reap();
  close_fd(out_fd_);
  close_fd(err_fd_);
  close_fd(pidfd_);
}

ChildOutput ChildProcess::read(std::size_t cap, Clock::time_point deadline, std::stop_token stop) {
  return read(cap, cap, deadline, stop);
}

ChildOutput ChildProcess::read(std::size_t out_cap, std::size_t err_cap, Clock::time_point deadline,
                               std::stop_token stop) {
  ChildOutput output;
  const StopSignal stop_signal(stop);
  struct Stream {
    int& fd;
    std::string& text;
    bool& truncated;
    std::size_t cap;
  };
  Stream streams[] = {{out_fd_, output.out, output.out_truncated, out_cap},
                      {err_fd_, output.err, output.err_truncated, err_cap}};
  char buffer[65536];
  for (;;) {
    if (out_fd_ < 0 && err_fd_ < 0) return output;
    if (stop.stop_requested()) {
      output.end = ReadEnd::Stopped;
      return output;
    }
    // Checked on every round, not only when poll idles: a program that never stops writing
    // must not outlast its deadline either.
    if (Clock::now() >= deadline) {
      output.end = ReadEnd::TimedOut;
      return output;
    }
    pollfd ready[3];
    nfds_t count = 0;
    for (const auto& stream : streams) {
      if (stream.fd >= 0) ready[count++] = {stream.fd, POLLIN, 0};
    }
    if (stop_signal.fd() >= 0) ready[count++] = {stop_signal.fd(), POLLIN, 0};
    const int polled = ::poll(ready, count, poll_timeout(deadline));
    if (polled < 0 && errno != EINTR) {
      output.end = ReadEnd::Failed;
      return output;
    }
    for (auto& stream : streams) {
      if (stream.fd < 0) continue;
      const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
      if (got > 0) {
        const std::size_t room = stream.cap - std::min(stream.cap, stream.text.size());
        const std::size_t keep = std::min(room, static_cast<std::size_t>(got));
        stream.text.append(buffer, keep);
        if (keep < static_cast<std::size_t>(got)) stream.truncated = true;
      } else if (got == 0) {
        close_fd(stream.fd);
      } else if (errno != EAGAIN && errno != EINTR) {
        close_fd(stream.fd);
        output.end = ReadEnd::Failed;
        return output;
      }
    }
  }
}

OutputEvent ChildProcess::read_some(std::span<char> buffer, Clock::time_point deadline,
                                    std::stop_token stop) {
  using Kind = OutputEvent::Kind;
  if (buffer.empty()) return {Kind::Failed};  // a read of nothing would look like an end
  const StopSignal stop_signal(stop);
  for (;;) {
    // The stop comes first, so that a program that never stops writing cannot delay it.
    if (stop.stop_requested()) return {Kind::Stopped};
    if (out_fd_ < 0 && err_fd_ < 0 && reaped_) return {Kind::Complete};
    if (Clock::now() >= deadline) return {Kind::TimedOut};

    pollfd ready[4];
    nfds_t count = 0;
    for (const int fd : {out_fd_, err_fd_}) {
      if (fd >= 0) ready[count++] = {fd, POLLIN, 0};
    }
    const bool watch_exit = !reaped_;
    if (watch_exit && pidfd_ >= 0) ready[count++] = {pidfd_, POLLIN, 0};
    if (stop_signal.fd() >= 0) ready[count++] = {stop_signal.fd(), POLLIN, 0};
    int timeout = poll_timeout(deadline);
    // Without a pidfd the exit is only seen by asking now and then.
    if (watch_exit && pidfd_ < 0) timeout = std::min(timeout, 20);
    if (::poll(ready, count, timeout) < 0 && errno != EINTR) return {Kind::Failed};

    struct Candidate {
      int* fd;
      ChildStream stream;
    };
    Candidate order[] = {{&out_fd_, ChildStream::Out}, {&err_fd_, ChildStream::Err}};
    if (err_first_) std::swap(order[0], order[1]);
    for (const auto& [fd_slot, stream] : order) {
      int& fd = *fd_slot;
      if (fd < 0) continue;
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got > 0) {
        // Taking turns: the other stream goes first next time, so a flood on one cannot
        // starve the other.
        err_first_ = stream == ChildStream::Out;
        return {Kind::Data, stream, static_cast<std::size_t>(got)};
      }
      if (got == 0) {
        close_fd(fd);
        return {Kind::StreamEnd, stream};
      }
      if (errno != EAGAIN && errno != EINTR) {
        close_fd(fd);
        return {Kind::Failed, stream};
      }
    }
    if (watch_exit && has_exited()) return {Kind::Exited};
  }
}

std::expected<ExitStatus, WaitEnd> ChildProcess::wait(Clock::time_point deadline,
                                                      std::stop_token stop) {
  if (reaped_) return status_;
  const StopSignal stop_signal(stop);
  for (;;) {
    // Seen without reaping: the exited program keeps its process id, and so its group id,
    // reserved until the group has been killed.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      kill_group_and_reap();  // what the program left running goes with it
      return status_;
    }
    if (stop.stop_requested()) {
      kill_group_and_reap();
      return std::unexpected(WaitEnd::Stopped);
    }
    if (Clock::now() >= deadline) {
      kill_group_and_reap();
      return std::unexpected(WaitEnd::TimedOut);
    }
    pollfd ready[2];
    nfds_t count = 0;
    if (pidfd_ >= 0) ready[count++] = {pidfd_, POLLIN, 0};
    if (stop_signal.fd() >= 0) ready[count++] = {stop_signal.fd(), POLLIN, 0};
    const int timeout = poll_timeout(deadline);
    (void)::poll(ready, count, pidfd_ >= 0 ? timeout : std::min(timeout, 20));
  }
}

// Seen without reaping, like in `wait`: the process id stays reserved until the group is
// killed.
bool ChildProcess::has_exited() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_;
}

void ChildProcess::kill() {
  kill_group_and_reap();
}

void ChildProcess::kill_group_and_reap() {
  if (reaped_) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = status_from(status);
}

}  // namespace lumeroa::platform
