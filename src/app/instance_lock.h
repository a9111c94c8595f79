// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace lumeroa::app {

// Keeps one running instance per data folder: an advisory lock on a file in that folder,
// held for the life of this object and dropped by the kernel if the process dies.
class InstanceLock {
 public:
  // Fails with a sentence for the user when another instance holds the lock.
  static std::expected<InstanceLock, std::string> acquire(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace lumeroa::app
