#include "app/storage_maintenance.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "storage/task_store.h"

namespace lumeroa::app {

namespace fs = std::filesystem;

namespace {

storage::Result<std::set<std::string>> open_part_paths(storage::Storage& storage) {
  auto lock = storage.lock();
  auto open = storage::list_open_tasks(lock.connection());
  if (!open) return std::unexpected(open.error());
  std::set<std::string> paths;
  for (const auto& task : *open) {
    if (task.part_path) paths.insert(*task.part_path);
  }
  return paths;
}

OpenPartPaths open_part_paths_of(storage::Storage& storage) {
  return [&storage] { return open_part_paths(storage); };
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// The part path an entry belongs to, or nothing when it is not temporary.
std::optional<std::string> owning_part_path(const fs::path& entry) {
  const std::string name = entry.filename().string();
  if (ends_with_ascii_nocase(name, ".part")) return entry.string();
  if (ends_with_ascii_nocase(name, ".part.d")) {
    const std::string full = entry.string();
    return full.substr(0, full.size() - 2);
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t entry_size(const fs::path& path) {
  std::error_code ec;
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
    std::error_code size_ec;
    if (it->is_regular_file(size_ec) && !it->is_symlink(size_ec)) {
      const auto size = it->file_size(size_ec);
      if (!size_ec) total += size;
    }
  }
  return total;
}

std::uint64_t direct_file_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

namespace {

storage::Result<std::vector<OrphanTemp>> list_orphans(const OpenPartPaths& open_parts,
                                                      const fs::path& download_dir) {
  const auto kept = open_parts();
  if (!kept) return std::unexpected(kept.error());
  std::vector<OrphanTemp> orphans;
  std::error_code ec;
  for (fs::directory_iterator it(download_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = owning_part_path(it->path());
    if (!owner || kept->contains(*owner)) continue;
    orphans.push_back({it->path(), entry_size(it->path())});
  }
  return orphans;
}

}  // namespace

storage::Result<std::vector<OrphanTemp>> list_orphan_temp(storage::Storage& storage,
                                                          const fs::path& download_dir) {
  return list_orphans(open_part_paths_of(storage), download_dir);
}

std::vector<OrphanTemp> find_orphan_temp(storage::Storage& storage, const fs::path& download_dir) {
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
    if (kept_now->contains(*owning_part_path(orphan.path))) continue;
    std::error_code ec;
    fs::remove_all(orphan.path, ec);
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
