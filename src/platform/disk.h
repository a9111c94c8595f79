// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumeroa::platform {

struct DiskSpace {
  std::uint64_t available = 0;  // bytes an unprivileged user may still write
  std::uint64_t total = 0;      // size of the volume
};

// Free space on the volume that holds `path`. The path need not exist yet: the nearest
// existing folder above it is asked instead. Nothing when no such folder exists or the
// system cannot tell.
std::optional<DiskSpace> free_space(const std::filesystem::path& path);

}  // namespace lumeroa::platform
