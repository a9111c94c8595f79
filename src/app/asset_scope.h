// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstddef>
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
  //
  // While a listing of folders is under way (see `begin_listing`), a file that no folder
  // allowed so far holds waits for the listing to end before it is refused: the answer is the
  // one the complete scope gives.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& requested) const;

  // Folders are being listed in the background (the folders of the stored media, read at
  // start-up beside the rest of it): `resolve` waits for them as above until the matching
  // `end_listing`, which must come however the listing ends.
  void begin_listing();
  void end_listing();

 private:
  bool holds(const std::filesystem::path& real) const;  // with mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // a folder was allowed or a listing ended
  std::unordered_set<std::string> folders_;  // guarded by mutex_; real, normalised paths
  std::size_t listings_ = 0;                 // guarded by mutex_; listings under way
};

}  // namespace lumeroa::app
