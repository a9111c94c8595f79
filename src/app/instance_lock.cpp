// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace lumeroa::app {

// Takes an exclusive flock on a file in the data folder and hands the open descriptor to the
// returned object, whose destructor closes it and so ends the lock.
std::expected<InstanceLock, std::string> InstanceLock::acquire(
    const std::filesystem::path& data_dir) {
  const auto path = data_dir / "instance.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("cannot open the lock file {}: {}", path.string(), std::strerror(errno)));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return std::unexpected(fmt::format("Lumeroa Media is already running with the data folder {}",
                                         data_dir.string()));
    }
    return std::unexpected(
        fmt::format("cannot lock the file {}: {}", path.string(), std::strerror(error)));
  }
  return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
  // A moved-from object holds -1, so only the last owner closes the descriptor.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace lumeroa::app
