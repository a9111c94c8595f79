// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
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

// The part paths of the open tasks: the temporary data that must stay.
using OpenPartPaths = std::function<storage::Result<std::set<std::string>>()>;

// The top-level temporary entries of `download_dir` (names ending in ".part" or ".part.d",
// ASCII case ignored) whose owning part path is not that of an open task. Fails when the open
// tasks cannot be listed: without them nothing can be told apart from a paused download.
storage::Result<std::vector<OrphanTemp>> list_orphan_temp(
    storage::Storage& storage, const std::filesystem::path& download_dir);

// As `list_orphan_temp` for the usage report, which shows no orphans when it cannot tell.
std::vector<OrphanTemp> find_orphan_temp(storage::Storage& storage,
                                         const std::filesystem::path& download_dir);

// Deletes the orphans and answers the bytes freed. Each orphan is checked against the open
// tasks once more just before it goes, so a download started meanwhile keeps its data. When
// the open tasks cannot be listed, the first time or at that check, nothing is deleted and
// the listing's error is the answer.
storage::Result<std::uint64_t> clean_orphan_temp(storage::Storage& storage,
                                                 const std::filesystem::path& download_dir);
// The same with the open tasks' part paths taken from `open_parts`, which is asked twice.
storage::Result<std::uint64_t> clean_orphan_temp(const OpenPartPaths& open_parts,
                                                 const std::filesystem::path& download_dir);

// Size of a file, or of everything inside a folder at any depth; unreadable entries count 0.
std::uint64_t entry_size(const std::filesystem::path& path);

// {"free", "total"} of a volume, or null when its space is not known.
core::Json disk_json(const std::optional<platform::DiskSpace>& disk);

}  // namespace lumeroa::app
