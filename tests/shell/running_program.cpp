// SPDX-License-Identifier: GPL-3.0-or-later
#include "running_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace lumeroa::testing {

// Starts a child whose output runs through a pipe to a reader thread, which splits it into lines
// and wakes the waiters. The lines are shared between that thread and the callers under mutex_,
// while the exit status is set only by wait_exit on the caller's side. The destructor kills and
// reaps a child with no recorded status, then joins the reader, which ends with the pipe. A
// program that cannot be executed shows as exit status 127.
RunningProgram::RunningProgram(const std::vector<std::string>& argv, const ChildEnvironment& env,
                               bool with_errors) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Everything the child needs is prepared before fork: only exec-safe calls after it.
  std::vector<std::string> entries = env.entries();
  // The pointers refer to strings in `argv` and `entries`, which must stay unchanged until execve;
  // both arrays end with a null pointer.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    if (with_errors) ::dup2(out[1], 2);
    ::execve(args[0], args.data(), environment.data());
    ::_exit(127);
  }
  ::close(out[1]);
  reader_ = std::thread([this, fd = out[0]] { read_output(fd); });
}

RunningProgram::~RunningProgram() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  // Destroying a thread object that is still joinable would terminate the test process.
  if (reader_.joinable()) reader_.join();
}

void RunningProgram::read_output(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    // A read may end inside a line: after "a\nb", "a" is stored and "b" stays in `pending` for the
    // next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, end));
      pending.erase(0, end + 1);
      changed_.notify_all();
    }
  }
  ::close(fd);
}

std::vector<std::string> RunningProgram::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::optional<std::string> RunningProgram::wait_for_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit,
    std::size_t from) const {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // `match` runs with the mutex held, so it must not call lines() or wait_for_line() on this
  // object.
  changed_.wait_for(lock, limit, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (match(lines_[i])) {
        found = lines_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

void RunningProgram::send(int signal) const {
  ::kill(pid_, signal);
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so later calls return the stored status.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A child killed by SIGKILL, signal 9, gives 137.
      status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace lumeroa::testing
