#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/disk.h"
#include "storage/storage.h"

namespace lumeroa::app {

// A part file or extractor work folder in the download folder that no open task owns.
struct OrphanTemp {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// The top-level temporary entries of `download_dir` (names ending in ".part" or ".part.d",
// ASCII case ignored) whose owning part path is not that of an open task.
std::vector<OrphanTemp> find_orphan_temp(storage::Storage& storage,
                                         const std::filesystem::path& download_dir);

// Deletes the orphans and answers the bytes freed. Each orphan is checked against the open
// tasks once more just before it goes, so a download started meanwhile keeps its data.
std::uint64_t clean_orphan_temp(storage::Storage& storage,
                                const std::filesystem::path& download_dir);

// Size of a file, or of everything inside a folder at any depth; unreadable entries count 0.
std::uint64_t entry_size(const std::filesystem::path& path);

// Total length of the regular files directly inside `folder` (0 when it cannot be listed).
std::uint64_t direct_file_bytes(const std::filesystem::path& folder);

// {"free", "total"} of a volume, or null when its space is not known.
core::Json disk_json(const std::optional<platform::DiskSpace>& disk);

}  // namespace lumeroa::app
