// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "library/library_error.h"
#include "library/scan.h"
#include "library/subtitles.h"
#include "library/wake_up.h"
#include "storage/media_store.h"
#include "storage/storage.h"

namespace lumeroa::library {

// The one library of the application: registers finished downloads, scans folders, and
// holds what the prober shares with the rest (its limits and its wake-up). Thread-safe: every
// method may be called from any thread. The change callback and the prober's wake-up are
// always given after the storage lock has been released.
class LibraryService {
 public:
  // `on_change` announces that the library changed (the screens query again); it runs on the
  // thread that made the change and may be empty.
  LibraryService(std::shared_ptr<storage::Storage> storage, std::filesystem::path thumbnails_dir,
                 std::function<void()> on_change);

  static constexpr std::chrono::milliseconds kScanGrace{250};

  // Stops the scans and waits a short while (`kScanGrace`) for the background ones. A scan
  // caught in a call that does not return (a listing on a hung mount) is left behind: its
  // thread holds only the storage and its own state, and changes nothing once it returns.
  ~LibraryService();
  LibraryService(const LibraryService&) = delete;
  LibraryService& operator=(const LibraryService&) = delete;

  storage::Storage& storage() const { return *storage_; }
  const std::filesystem::path& thumbnails_dir() const { return thumbnails_dir_; }

  // The library side of a finished download. Registers (or refreshes) the file when its
  // extension makes it media and its size can be read, titled after the final file name, then
  // announces the change and wakes the prober. Anything that fails is dropped: the download
  // stays completed whether or not its file made it into the library.
  void register_download(const std::filesystem::path& final_path, const std::string& task_id,
                         const std::string& source_url, const std::string& source_host);

  // Runs `scan_library` on the calling thread (blocking work: never on an event loop); when
  // anything changed, announces it and wakes the prober. After `stop_scans` it changes
  // nothing and answers an empty report.
  std::expected<ScanReport, LibraryError> scan(const std::filesystem::path& folder);

  // Runs a scan on a thread of its own and returns at once. A failure is written to the
  // standard error stream; the report is dropped.
  void start_background_scan(const std::filesystem::path& folder);

  // The operations behind the library screen's commands. Blocking file work: never on an
  // event loop.

  // The row as stored, with its missing flag brought in line with the disk first. A change of
  // the flag is announced once, and the row read again.
  std::expected<storage::Media, LibraryError> get_media_fresh(std::int64_t id);
  // Gives the file a name made from the first `kTitleChars` characters of `title`, in the same
  // folder and with its own extension (in lower case), numbered when the name is taken: an
  // existing file is never replaced. A file whose extension cannot be kept, or a title that
  // makes no usable name, is InvalidName. The title is kept as typed (trimmed, control
  // characters as spaces); only the file name is made safe. Answers the updated row (the row as
  // it was when neither the title nor the file name changes; nothing is announced then).
  // The file's subtitle sidecars (`find_subtitle_tracks`) move with it to the new stem, each
  // keeping its ".{language}.{ext}"; one whose new name is taken stays where it is.
  std::expected<storage::Media, LibraryError> rename_media(std::int64_t id, std::string_view title);
  // Deletes the file (one already gone is fine), its thumbnail, its subtitle sidecars and the
  // row. A sidecar that cannot be deleted is left behind without failing the deletion.
  std::expected<void, LibraryError> delete_media(std::int64_t id);
  // The subtitle sidecars of the item's file (`find_subtitle_tracks`).
  std::expected<std::vector<SubtitleTrack>, LibraryError> subtitle_tracks(std::int64_t id);
  // Deletes the thumbnail folder and marks every row for probing again, then wakes the
  // prober. Answers the bytes the thumbnails held.
  std::expected<std::uint64_t, LibraryError> clear_thumbnails();
  // What the thumbnails take: the regular files directly inside the thumbnail folder (0 when
  // it cannot be listed).
  std::uint64_t thumbnail_bytes() const;

  // Characters of a new title that go into the file name.
  static constexpr std::size_t kTitleChars = 200;

  // Stops the scans under way at their next directory entry, and every later one at its
  // first: the application is closing. Cannot be undone.
  void stop_scans();

  // Waits up to `limit` for the background scans to end; true when none is running.
  bool wait_for_background_scans(std::chrono::milliseconds limit);

  // Calls the change callback; for the prober after a batch and for the commands that change
  // rows.
  void notify_changed() const;

  void set_probe_limits(const ProbeLimits& limits);
  ProbeLimits probe_limits() const;

  void wake_prober() { wake_up_.notify(); }
  // The prober waits here for work.
  WakeUp& wake_up() { return wake_up_; }

 private:
  // What the scans share with the service, owned jointly by it and each background scan's
  // thread.
  struct ScanState;

  const std::shared_ptr<storage::Storage> storage_;
  const std::filesystem::path thumbnails_dir_;
  const std::function<void()> on_change_;

  mutable std::mutex limits_mutex_;
  ProbeLimits limits_;  // guarded by limits_mutex_

  WakeUp wake_up_;

  const std::shared_ptr<ScanState> scans_;
};

}  // namespace lumeroa::library
