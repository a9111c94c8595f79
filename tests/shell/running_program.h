// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"

namespace lumeroa::testing {

// A program that runs beside a test (the application, an event follower) with its standard
// output collected line by line as it comes. Killed and reaped when the object goes away.
class RunningProgram {
 public:
  // With `with_errors`, standard error is collected into the same lines.
  RunningProgram(const std::vector<std::string>& argv, const ChildEnvironment& env,
                 bool with_errors = false);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::vector<std::string> lines() const;
  // The first line (from `from` on) that `match` accepts, waiting up to `limit` for it.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit,
                                           std::size_t from = 0) const;
  void send(int signal) const;
  // The exit status (128 + signal when killed by one), or nothing if still running at `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::thread reader_;
};

}  // namespace lumeroa::testing
