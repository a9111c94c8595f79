// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/asset_scope.h"

#include <system_error>

namespace lumeroa::app {

namespace fs = std::filesystem;

void AssetScope::allow(const fs::path& folder) {
  if (!folder.is_absolute()) return;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder.lexically_normal();
  // `holds` compares exact text, and parent_path gives no trailing slash: "/srv/clips/" is stored
  // as "/srv/clips", while the root stays "/".
  std::string text = real.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  {
    std::lock_guard lock(mutex_);
    folders_.insert(std::move(text));
  }
  changed_.notify_all();
}

std::optional<fs::path> AssetScope::resolve(const fs::path& requested) const {
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Resolved before the lock is taken, so a slow disk does not hold up other callers.
  const fs::path real = fs::canonical(requested, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return listings_ == 0 || holds(real); });
  // The wait also ends when no listing is left, so the folders decide once more.
  if (holds(real)) return real;
  return std::nullopt;
}

void AssetScope::begin_listing() {
  std::lock_guard lock(mutex_);
  ++listings_;
}

void AssetScope::end_listing() {
  {
    std::lock_guard lock(mutex_);
    // An unmatched call leaves the unsigned count at zero instead of wrapping it, which would keep
    // `resolve` waiting.
    if (listings_ > 0) --listings_;
  }
  changed_.notify_all();
}

bool AssetScope::holds(const fs::path& real) const {
  // Walk up from the file: one lookup per level instead of one comparison per folder.
  for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
    if (folders_.contains(folder.string())) return true;
    // Tested after the lookup, so an allowed "/" still counts; the root is its own parent, and the
    // loop would not end without this.
    if (folder == folder.root_path() || folder.empty()) return false;
  }
}

}  // namespace lumeroa::app
