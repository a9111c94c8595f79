// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/disk.h"

#include <sys/statvfs.h>

namespace lumeroa::platform {

namespace fs = std::filesystem;

std::optional<DiskSpace> free_space(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path dir = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  // The parent of "/" is "/" itself, so the comparison with `dir` is what ends the climb at the
  // root. For /mnt/a/b with only /mnt present, `dir` becomes /mnt/a, then /mnt.
  while (!fs::is_directory(dir, ec)) {
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return std::nullopt;
  // Both counts are in units of `f_frsize`, not `f_bsize`.
  return DiskSpace{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                   static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
}

}  // namespace lumeroa::platform
