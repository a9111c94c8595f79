// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/storage_maintenance.h"

#include <set>
#include <string>
#include <utility>

#include "downloads/part_files.h"

namespace lumeroa::app {

namespace fs = std::filesystem;

namespace {

// Finds, measures and deletes temporary download entries that no open task owns. The overloads
// taking a Storage wrap it in a callback that lists the open tasks' part paths; it holds a
// reference, so the storage must outlive it. Listing asks that callback once, and cleaning asks it
// again before deleting, with the sizes measured during the listing adding up to the bytes freed.
OpenPartPaths open_part_paths_of(storage::Storage& storage) {
  return [&storage] { return downloads::open_part_paths(storage); };
}

}  // namespace

std::uint64_t entry_size(const fs::path& path) {
  std::error_code ec;
  // Does not follow links: a symlink is neither a regular file nor a directory here and counts 0,
  // whatever it points to.
  const auto status = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(status)) return 0;
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which ends the walk, so that one unreadable file is merely left out of
    // the total.
    std::error_code size_ec;
    // The entry's is_regular_file follows links, so the second test is what keeps linked files
    // out.
    if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) total += size;
    }
  }
  return total;
}

namespace {

storage::Result<std::vector<OrphanTemp>> list_orphans(const OpenPartPaths& open_parts,
                                                      const fs::path& download_dir) {
  const auto kept = open_parts();
  if (!kept) return std::unexpected(kept.error());
  std::vector<OrphanTemp> orphans;
  for (auto& path : downloads::orphan_part_entries(download_dir, *kept)) {
    // Measured before the path is moved from on the next line.
    const std::uint64_t size = entry_size(path);
    orphans.push_back({std::move(path), size});
  }
  return orphans;
}

}  // namespace

storage::Result<std::vector<OrphanTemp>> list_orphan_temp(storage::Storage& storage,
                                                          const fs::path& download_dir) {
  return list_orphans(open_part_paths_of(storage), download_dir);
}

std::vector<OrphanTemp> find_orphan_temp(storage::Storage& storage, const fs::path& download_dir) {
  // Drops the error, so an empty list can also mean that the open tasks could not be read.
  return list_orphan_temp(storage, download_dir).value_or(std::vector<OrphanTemp>{});
}

storage::Result<std::uint64_t> clean_orphan_temp(storage::Storage& storage,
                                                 const fs::path& download_dir) {
  return clean_orphan_temp(open_part_paths_of(storage), download_dir);
}

storage::Result<std::uint64_t> clean_orphan_temp(const OpenPartPaths& open_parts,
                                                 const fs::path& download_dir) {
  const auto orphans = list_orphans(open_parts, download_dir);
  if (!orphans) return std::unexpected(orphans.error());
  if (orphans->empty()) return 0;
  // A download may have started (or been resumed into an old part file) since the listing.
  const auto kept_now = open_parts();
  if (!kept_now) return std::unexpected(kept_now.error());
  std::uint64_t freed = 0;
  for (const auto& orphan : *orphans) {
    // Compared by the owning part path, since a work folder's own name is not what the set holds.
    // The dereference relies on each listed entry having an owner.
    if (kept_now->contains(*downloads::owning_part_path(orphan.path))) continue;
    std::error_code ec;
    fs::remove_all(orphan.path, ec);
    // An entry that could not be removed completely adds nothing, even if some of its contents are
    // gone, and the loop goes on to the next.
    if (!ec) freed += orphan.size;
  }
  return freed;
}

core::Json disk_json(const std::optional<platform::DiskSpace>& disk) {
  if (!disk) return nullptr;
  core::Json space = core::Json::object();
  space["free"] = disk->available;
  space["total"] = disk->total;
  return space;
}

}  // namespace lumeroa::app
