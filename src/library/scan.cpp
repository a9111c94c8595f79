// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/scan.h"

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/media_files.h"
#include "storage/media_store.h"

namespace lumeroa::library {

namespace {

namespace fs = std::filesystem;

struct FoundFile {
  fs::path path;
  std::string text;  // as stored and compared
  storage::MediaKind kind;
};

// Hidden entries (never descended into) and the partial files of running or interrupted
// downloads, which become media files of their own only when they finish. `name` is in
// lower case.
bool is_skipped_name(std::string_view name) {
  return name.starts_with('.') || name.ends_with(".part") || name.ends_with(".part.d") ||
         name.ends_with(".ytdl") || name.find(".part-frag") != std::string_view::npos;
}

// Depth first with an explicit stack, so a deep tree costs no recursion. The order within a
// directory is the listing's; it only decides which entries fall beyond the entry limit.
// Nothing when `stop` was requested before the walk was over.
std::optional<std::vector<FoundFile>> walk(const fs::path& folder, const std::stop_token& stop) {
  std::vector<FoundFile> found;
  std::vector<std::pair<fs::path, int>> stack;
  stack.emplace_back(folder, 0);
  std::size_t entries = 0;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    // A listing error ends this directory only (the iterator becomes the end).
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (stop.stop_requested()) return std::nullopt;
      if (++entries > kMaxScanEntries) return found;
      const fs::directory_entry& entry = *it;
      if (is_skipped_name(lower_case(path_text(entry.path().filename())))) continue;
      // Links are not followed: they could lead out of the folder or round in a circle.
      std::error_code type_error;
      if (entry.is_symlink(type_error) || type_error) continue;
      const bool is_directory = entry.is_directory(type_error);
      if (type_error) continue;
      if (is_directory) {
        if (depth < kMaxScanDepth) stack.emplace_back(entry.path(), depth + 1);
        continue;
      }
      // FIFOs, sockets and devices are passed over by their type, without being opened.
      if (!entry.is_regular_file(type_error)) continue;  // false on an error too
      if (auto kind = kind_from_extension(entry.path())) {
        found.push_back({entry.path(), path_text(entry.path()), *kind});
      }
    }
  }
  if (stop.stop_requested()) return std::nullopt;
  return found;
}

// The next component of a path given as text, from `pos` on: "/" for the root, then the
// names. Empty names (doubled or trailing slashes) and "." do not change the place and are
// passed over.
std::optional<std::string_view> next_component(std::string_view path, std::size_t& pos) {
  if (pos == 0 && path.starts_with('/')) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    return std::string_view("/");
  }
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(pos, end - pos);
    pos = end + 1;
    if (!name.empty() && name != ".") return name;
  }
  return std::nullopt;
}

// Compared name by name, so the folder "/v/dl" does not contain "/v/dl2/clip.mp4".
bool is_inside(std::string_view path, std::string_view folder) {
  std::size_t path_pos = 0;
  std::size_t folder_pos = 0;
  while (auto want = next_component(folder, folder_pos)) {
    auto have = next_component(path, path_pos);
    if (!have || *have != *want) return false;
  }
  return true;
}

std::uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

bool has_metadata(const std::string& path) {
  std::error_code ec;
  [[maybe_unused]] const fs::file_status status = fs::status(path, ec);
  return !ec;
}

// Steps through the found files and the stored rows; `report` counts what was written, also
// when a failure ends the pass early.
storage::Result<void> apply(storage::Connection& db,
                            const std::vector<storage::MediaPresence>& rows,
                            const std::vector<FoundFile>& found, const fs::path& folder,
                            const std::stop_token& stop, ScanReport& report) {
  // One lookup per found file instead of a comparison with every stored path: a large
  // library and a full folder would otherwise cost their product.
  std::unordered_map<std::string_view, std::size_t> by_path;
  by_path.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) by_path.emplace(rows[i].path, i);
  std::vector<bool> seen(rows.size(), false);

  for (const FoundFile& file : found) {
    if (stop.stop_requested()) return {};
    if (auto hit = by_path.find(file.text); hit != by_path.end()) {
      seen[hit->second] = true;
      const storage::MediaPresence& row = rows[hit->second];
      if (row.missing) {
        if (auto ok = storage::set_media_missing(db, row.id, false); !ok) return ok;
        ++report.restored;
      }
      continue;
    }
    auto added = storage::insert_or_refresh_media(db, {.path = file.text,
                                                       .title = title_from_file_name(file.path),
                                                       .kind = file.kind,
                                                       .size_bytes = size_or_zero(file.path)});
    if (!added) return std::unexpected(added.error());
    ++report.added;
  }

  const std::string folder_text = path_text(folder);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (stop.stop_requested()) return {};
    const storage::MediaPresence& row = rows[i];
    // A row the walk has just found is there. Not asking the file system again also keeps a
    // name that is not UTF-8 (stored in its replaced form, under which it cannot be opened)
    // from being marked missing by one scan and restored by the next.
    if (row.missing || seen[i] || !is_inside(row.path, folder_text)) continue;
    if (has_metadata(row.path)) continue;
    if (auto ok = storage::set_media_missing(db, row.id, true); !ok) return ok;
    ++report.missing;
  }
  return {};
}

std::expected<ScanReport, LibraryError> match(storage::Storage& storage, const fs::path& folder,
                                              const std::vector<FoundFile>& found,
                                              const std::stop_token& stop) {
  ScanReport report;
  auto lock = storage.lock();
  storage::Connection& db = lock.connection();
  auto rows = storage::list_media_presence_under(db, path_text(folder));
  if (!rows) return std::unexpected(rows.error());
  // One transaction instead of one per row: a first scan registering thousands of files
  // would otherwise hold the storage lock (and every download's progress writes) for seconds.
  auto transaction = storage::Transaction::begin(db);
  if (!transaction) return std::unexpected(transaction.error());
  const auto applied = apply(db, *rows, found, folder, stop, report);
  // A failure ends the scan but keeps what was written before it, as row-by-row writes
  // would; only a failure that made SQLite abandon the transaction itself loses them.
  const auto committed = transaction->commit();
  if (!applied) return std::unexpected(applied.error());
  if (!committed) return std::unexpected(committed.error());
  return report;
}

}  // namespace

core::Json to_json(const ScanReport& report) {
  return core::Json{
      {"added", report.added}, {"missing", report.missing}, {"restored", report.restored}};
}

std::expected<ScanReport, LibraryError> scan_library(storage::Storage& storage,
                                                     const fs::path& folder, std::stop_token stop) {
  // Paths are stored and compared as text: however the folder is spelt ("dl/", "dl/."),
  // a file inside must get the text it got before.
  const fs::path root = folder.lexically_normal();
  // The walk can take a while on a slow disk; nobody waits for the lock meanwhile.
  const auto found = walk(root, stop);
  if (!found) return ScanReport{};
  return match(storage, root, *found, stop);
}

}  // namespace lumeroa::library
