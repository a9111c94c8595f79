// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/storage.h"
#include "storage/task_store.h"

namespace lumeroa::downloads {

// Where a download keeps its data until it is finished: the part file, and for the extractor
// a work folder beside it. Both are named after the part path, so that anything in a
// download folder can be traced to the task it belongs to.

// The part file of a task: the planned name, the first 12 letters or digits of the id, ".part".
std::filesystem::path part_path_for(const storage::Task& task);

// The extractor's work folder of a part file: the part path with ".d" added.
std::filesystem::path work_folder_for(std::filesystem::path part_path);

// Deletes a task's partial data (the part file, a segmented download's state and an extractor
// work folder beside it);
// errors, absence included, are ignored.
void discard_partial_data(const storage::Task& task);

// The part path an entry of a download folder belongs to: its own for a name ending in
// ".part", that of the part file beside it for a work folder (".part.d") or a segmented
// download's state (".part.segs"), ASCII case ignored;
// nothing when the entry is not a download's temporary data.
std::optional<std::string> owning_part_path(const std::filesystem::path& entry);

// The part paths of the open tasks: the temporary data that must stay.
storage::Result<std::set<std::string>> open_part_paths(storage::Storage& storage);

// The top-level temporary entries of `download_dir` whose owning part path is not in `kept`;
// as far as the folder can be listed.
std::vector<std::filesystem::path> orphan_part_entries(const std::filesystem::path& download_dir,
                                                       const std::set<std::string>& kept);

}  // namespace lumeroa::downloads
