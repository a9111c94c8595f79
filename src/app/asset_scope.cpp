// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/asset_scope.h"

#include <system_error>

namespace lumeroa::app {

namespace fs = std::filesystem;

// The stored text is what resolve compares against, so it must have the form that walk produces: a
// real path with no trailing slash. A relative folder is ignored without a report.
void AssetScope::allow(const fs::path& folder) {
  if (!folder.is_absolute()) return;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  // The path could not be resolved on disk, so only `.` and `..` are folded and links stay as
  // written.
  if (ec) real = folder.lexically_normal();
  std::string text = real.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Taken after the file system work, so a slow disk does not hold up other callers.
  std::lock_guard lock(mutex_);
  folders_.insert(std::move(text));
}

std::optional<fs::path> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Fails for a path that does not exist, which ends in the same empty answer as a refusal.
  const fs::path real = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Walk up from the file: one lookup per level instead of one comparison per folder.
  for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
    // Whole folder names are matched: with /srv/media allowed, /srv/media/a/b.mp4 is found at the
    // second lookup, while /srv/media2/b.mp4 is not found.
    if (folders_.contains(folder.string())) return real;
    // The parent of the root is the root itself, so without this check the walk would not end.
    if (folder == folder.root_path() || folder.empty()) return std::nullopt;
  }
}

}  // namespace lumeroa::app
