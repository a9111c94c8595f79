// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace lumeroa::app {

// The folders whose files the screens may load (media, thumbnails), each with everything
// below it. The scope only grows while the application runs. Thread-safe.
class AssetScope {
 public:
  // Allows `folder` and everything below it. The folder need not exist yet; symbolic links
  // in the part that exists are resolved now, so the entry names the real folder.
  void allow(const std::filesystem::path& folder);

  // The real path of `requested` when it is an absolute path to an existing regular file
  // inside an allowed folder once `..` and symbolic links are resolved; nothing otherwise,
  // so a link inside an allowed folder cannot lead out of it.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> folders_;  // guarded by mutex_; real, normalised paths
};

}  // namespace lumeroa::app
