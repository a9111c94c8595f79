#pragma once

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>
#include <utility>

namespace lumeroa::platform {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports a failure (a delayed write error shows up here), which the
  // destructor cannot.
  std::expected<void, std::error_code> close() {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
  }

 private:
  int fd_;
};

}  // namespace lumeroa::platform
