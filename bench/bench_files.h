// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace lumeroa::bench {

// A file of `size` bytes (a multiple of 1 MiB) of pseudo-random content, so that no layer on
// the way can compress or deduplicate it.
inline void make_file(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> block(1 << 20);
  std::uint64_t x = 88172645463325252ULL;
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    (void)!::write(fd, block.data(), block.size());
  }
  ::close(fd);
}

}  // namespace lumeroa::bench
