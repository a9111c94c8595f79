// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/part_files.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

namespace lumeroa::downloads {

namespace fs = std::filesystem;

namespace {

// Derives the names of a download's temporary data and maps them back to the part path they came
// from. The work folder and segment state are the part path plus a suffix, so cutting that suffix
// finds the owner. For leftovers, the stored part paths of open tasks are gathered first, then
// folder entries are checked against that set. Owners are compared as exact strings, so the folder
// must be spelled as in the stored paths.
bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(),
                    text.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

}  // namespace

fs::path part_path_for(const storage::Task& task) {
  std::string id12;
  for (char c : task.id) {
    // Skipped punctuation does not count: "1b9d6bcd-bbfd-4b2d" gives "1b9d6bcdbbfd". A shorter id
    // is used whole.
    if (id12.size() == 12) break;
    if (std::isalnum(static_cast<unsigned char>(c))) id12.push_back(c);
  }
  return fs::path(task.dest_dir) / (task.file_name + "." + id12 + ".part");
}

fs::path work_folder_for(fs::path part_path) {
  part_path += ".d";
  return part_path;
}

void discard_partial_data(const storage::Task& task) {
  if (!task.part_path) return;
  std::error_code ec;
  // Each removal runs whether or not the one before it failed.
  fs::remove(*task.part_path, ec);
  fs::remove(fs::path(*task.part_path + ".segs"), ec);
  fs::remove_all(work_folder_for(*task.part_path), ec);
}

std::optional<std::string> owning_part_path(const fs::path& entry) {
  const std::string name = entry.filename().string();
  if (ends_with_ascii_nocase(name, ".part")) return entry.string();
  if (ends_with_ascii_nocase(name, ".part.d")) {
    const std::string full = entry.string();
    // Cuts only ".d": "a.mp4.x1.part.d" belongs to "a.mp4.x1.part".
    return full.substr(0, full.size() - 2);
  }
  if (ends_with_ascii_nocase(name, ".part.segs")) {
    const std::string full = entry.string();
    return full.substr(0, full.size() - 5);
  }
  return std::nullopt;
}

storage::Result<std::set<std::string>> open_part_paths(storage::Storage& storage) {
  auto lock = storage.lock();
  auto open = storage::list_open_tasks(lock.connection());
  // An empty set here would make every temporary entry look orphaned, so the failure is passed on.
  if (!open) return std::unexpected(open.error());
  std::set<std::string> paths;
  for (const auto& task : *open) {
    if (task.part_path) paths.insert(*task.part_path);
  }
  return paths;
}

std::vector<fs::path> orphan_part_entries(const fs::path& download_dir,
                                          const std::set<std::string>& kept) {
  std::vector<fs::path> orphans;
  std::error_code ec;
  // A listing error ends the loop, keeping the orphans found so far.
  for (fs::directory_iterator it(download_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = owning_part_path(it->path());
    if (!owner || kept.contains(*owner)) continue;
    orphans.push_back(it->path());
  }
  return orphans;
}

}  // namespace lumeroa::downloads
