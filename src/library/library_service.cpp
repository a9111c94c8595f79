// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/library_service.h"

#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "library/media_files.h"
#include "links/naming.h"
#include "platform/files.h"
#include "storage/media_store.h"

namespace lumeroa::library {

namespace fs = std::filesystem;

// Keeps the media rows in storage in step with the files on disk, announces changes through
// notify_changed and wakes the prober when files may need probing. Storage locks sit in small
// scopes that end before the callback runs. ScanState ties the service to its background scans:
// each detached thread shares ownership of it, takes its stop token, and reaches the service only
// through the gated pointer, which the destructor clears.
struct LibraryService::ScanState {
  explicit ScanState(std::shared_ptr<storage::Storage> storage, LibraryService* service)
      : storage(std::move(storage)), service(service) {}

  const std::shared_ptr<storage::Storage> storage;
  std::stop_source stop;

  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;  // background scans; guarded by mutex

  // Held while a background scan announces its changes, so the service cannot go meanwhile.
  std::mutex gate;
  LibraryService* service;  // guarded by gate; null once the service is going
};

LibraryService::LibraryService(std::shared_ptr<storage::Storage> storage, fs::path thumbnails_dir,
                               std::function<void()> on_change)
    : storage_(std::move(storage)),
      thumbnails_dir_(std::move(thumbnails_dir)),
      on_change_(std::move(on_change)),
      scans_(std::make_shared<ScanState>(storage_, this)) {}

LibraryService::~LibraryService() {
  stop_scans();
  {
    // Blocks until an announcement under way has finished. The gate is released before the wait
    // below, otherwise a scan about to announce would hang on it and use up the whole grace.
    std::lock_guard gate(scans_->gate);
    scans_->service = nullptr;
  }
  // A stopped scan ends at its next entry, within milliseconds; only one stuck in the file
  // system is still running after the grace, and closing must not wait for that.
  wait_for_background_scans(kScanGrace);
}

void LibraryService::register_download(const fs::path& final_path, const std::string& task_id,
                                       const std::string& source_url,
                                       const std::string& source_host) {
  const auto kind = kind_from_extension(final_path);
  if (!kind) return;
  std::error_code ec;
  const std::uint64_t size = fs::file_size(final_path, ec);
  if (ec) return;
  const storage::NewMedia media{.path = path_text(final_path),
                                .title = title_from_file_name(final_path),
                                .kind = *kind,
                                .source_host = source_host,
                                .source_url = source_url,
                                .task_id = task_id,
                                .size_bytes = size};
  // The lambda's scope ends the storage lock before the callback runs, so a callback that queries
  // the storage does not meet a lock this thread still holds.
  const bool registered = [&] {
    auto lock = storage_->lock();
    return storage::insert_or_refresh_media(lock.connection(), media).has_value();
  }();
  if (!registered) return;
  notify_changed();
  wake_prober();
}

// Uses the service directly, without the gate, so the caller must keep the service alive until the
// scan returns.
std::expected<ScanReport, LibraryError> LibraryService::scan(const fs::path& folder) {
  auto report = scan_library(*storage_, folder, scans_->stop.get_token());
  if (report && report->changed()) {
    notify_changed();
    wake_prober();
  }
  return report;
}

void LibraryService::start_background_scan(const fs::path& folder) {
  {
    // Counted before the thread exists, so a wait that starts right after this call cannot see
    // zero while the scan is still starting.
    std::lock_guard lock(scans_->mutex);
    ++scans_->running;
  }
  // The thread reaches the service only through the gate, so it may outlive the service.
  auto run = [state = scans_, folder] {
    try {
      auto report = scan_library(*state->storage, folder, state->stop.get_token());
      if (!report) {
        fmt::print(stderr, "library scan failed: {}\n", report.error().message());
      } else if (report->changed()) {
        // Held through both calls: the destructor needs this gate, so the service stays alive
        // until they return.
        std::lock_guard gate(state->gate);
        if (state->service != nullptr) {
          state->service->notify_changed();
          state->service->wake_prober();
        }
      }
    } catch (const std::exception& e) {
      // Only an allocation failure or a broken callback gets here; the thread must not take
      // the application down with it.
      fmt::print(stderr, "library scan failed: {}\n", e.what());
    }
    std::lock_guard lock(state->mutex);
    --state->running;
    state->ended.notify_all();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "library scan failed: {}\n", e.what());
    // No thread started, so nothing else takes back the count; left one too high, later waits
    // would run to their limit.
    std::lock_guard lock(scans_->mutex);
    --scans_->running;
    scans_->ended.notify_all();
  }
}

std::expected<storage::Media, LibraryError> LibraryService::get_media_fresh(std::int64_t id) {
  bool changed = false;
  {
    auto lock = storage_->lock();
    auto row = storage::get_media(lock.connection(), id);
    if (!row) return std::unexpected(LibraryError(row.error()));
    std::error_code ec;
    const bool exists = fs::exists(row->path, ec);
    // The flag is right when exists and missing are opposites. For a file that is gone with
    // missing false, this compares false == true, and the row is marked missing.
    if (exists == !row->missing) return std::move(*row);
    auto marked = storage::set_media_missing(lock.connection(), id, !exists);
    if (!marked) return std::unexpected(LibraryError(marked.error()));
    changed = true;
  }
  // Announced after the lock is released.
  if (changed) notify_changed();
  // The row may have changed or been deleted since the first lock ended; this read then gives the
  // newer state or the error.
  auto lock = storage_->lock();
  auto row = storage::get_media(lock.connection(), id);
  if (!row) return std::unexpected(LibraryError(row.error()));
  return std::move(*row);
}

// Works out the new name, moves the media file, then its sidecars, and writes the row last with
// the path the file really got. The storage lock is not held during the moves.
std::expected<storage::Media, LibraryError> LibraryService::rename_media(std::int64_t id,
                                                                         std::string_view title) {
  std::size_t cut = 0;
  // Counts code points, not bytes, so the cut never falls inside a multi-byte character: a title
  // of 300 two-byte letters is cut at byte 400. Trimming afterwards also removes a space left at
  // the cut.
  for (std::size_t n = 0; n < kTitleChars && cut < title.size(); ++n) {
    core::next_code_point(title, cut);
  }
  // The title stays as the user typed it (control characters aside); only the file name is
  // made safe.
  std::string typed(core::trim_white_space(title.substr(0, cut)));
  for (char& c : typed) {
    // The cast keeps UTF-8 bytes of 0x80 and above from comparing as negative where char is
    // signed, which would turn them into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  auto row = [&] {
    auto lock = storage_->lock();
    return storage::get_media(lock.connection(), id);
  }();
  if (!row) return std::unexpected(LibraryError(row.error()));
  // The title it already has: nothing to do (its file may carry a number the title does not).
  if (row->title == typed && !typed.empty()) return std::move(*row);

  const fs::path current(row->path);
  std::string extension = current.extension().string();
  // A size below two means no extension or a lone dot, as in "clip."; one that is not valid UTF-8
  // is refused rather than altered.
  if (extension.size() < 2 || core::to_valid_utf8(extension) != extension) {
    return std::unexpected(LibraryError::InvalidName{});
  }
  extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto file_name = links::safe_file_name(typed, extension);
  if (!file_name || !current.has_parent_path() || current.parent_path() == current) {
    return std::unexpected(LibraryError::InvalidName{});
  }
  std::string final_path = row->path;
  if (*file_name != current.filename().string()) {
    // Listed before the move: afterwards the old stem names no media file.
    const auto sidecars = find_subtitle_tracks(current);
    auto placed = platform::place_unique(current, current.parent_path(), *file_name);
    if (!placed) return std::unexpected(LibraryError::Io{placed.error().message()});
    final_path = core::to_valid_utf8(placed->string());
    // The stem the file got, a number included, so that the sidecars still match it.
    const std::string stem = placed->stem().native();
    // With the new stem "Talk", a sidecar of language "en" and ext "vtt" becomes "Talk.en.vtt".
    for (const SubtitleTrack& track : sidecars) {
      const fs::path target =
          placed->parent_path() / (stem + "." + track.language + "." + track.ext);
      // A taken name keeps the sidecar where it is: another file's subtitles are never replaced.
      (void)platform::move_no_replace(track.path, target);
    }
  }
  auto updated = [&]() -> storage::Result<storage::Media> {
    auto lock = storage_->lock();
    auto moved = storage::update_media_location(lock.connection(), id, final_path, typed);
    if (!moved) return std::unexpected(moved.error());
    return storage::get_media(lock.connection(), id);
  }();
  if (!updated) return std::unexpected(LibraryError(updated.error()));
  notify_changed();
  return std::move(*updated);
}

// The media file goes first and the row last, so a file that cannot be removed leaves the row in
// place and the deletion can be tried again.
std::expected<void, LibraryError> LibraryService::delete_media(std::int64_t id) {
  auto row = [&] {
    auto lock = storage_->lock();
    return storage::get_media(lock.connection(), id);
  }();
  if (!row) return std::unexpected(LibraryError(row.error()));
  std::error_code ec;
  if (!fs::remove(row->path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(LibraryError::io(ec));
  }
  if (row->thumbnail) fs::remove(*row->thumbnail, ec);
  for (const SubtitleTrack& track : find_subtitle_tracks(row->path)) fs::remove(track.path, ec);
  auto deleted = [&] {
    auto lock = storage_->lock();
    return storage::delete_media(lock.connection(), id);
  }();
  if (!deleted) return std::unexpected(LibraryError(deleted.error()));
  notify_changed();
  return {};
}

std::expected<std::vector<SubtitleTrack>, LibraryError> LibraryService::subtitle_tracks(
    std::int64_t id) {
  auto row = [&] {
    auto lock = storage_->lock();
    return storage::get_media(lock.connection(), id);
  }();
  if (!row) return std::unexpected(LibraryError(row.error()));
  return find_subtitle_tracks(row->path);
}

std::expected<std::uint64_t, LibraryError> LibraryService::clear_thumbnails() {
  const std::uint64_t held = thumbnail_bytes();
  std::error_code ec;
  // A folder that does not exist is no failure: the rows are still reset and the prober woken.
  if (fs::exists(thumbnails_dir_, ec)) {
    fs::remove_all(thumbnails_dir_, ec);
    if (ec) return std::unexpected(LibraryError::io(ec));
  }
  auto reset = [&] {
    auto lock = storage_->lock();
    return storage::reset_media_thumbnails(lock.connection());
  }();
  if (!reset) return std::unexpected(LibraryError(reset.error()));
  notify_changed();
  wake_prober();
  return held;
}

std::uint64_t LibraryService::thumbnail_bytes() const {
  std::uint64_t total = 0;
  std::error_code ec;
  // ec ends the loop when the folder cannot be opened or read further, keeping what was added so
  // far. Each entry has its own entry_ec, so one unreadable file is skipped without ending the
  // count.
  for (fs::directory_iterator it(thumbnails_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // The link test is needed because is_regular_file follows links and would let the target's
    // size be counted.
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

// Foreground and background scans take their tokens from this one source, so one request reaches
// both; repeating it has no effect.
void LibraryService::stop_scans() {
  scans_->stop.request_stop();
}

bool LibraryService::wait_for_background_scans(std::chrono::milliseconds limit) {
  std::unique_lock lock(scans_->mutex);
  // The count is tested before waiting, so with no scan running this returns true at once.
  return scans_->ended.wait_for(lock, limit, [&] { return scans_->running == 0; });
}

void LibraryService::notify_changed() const {
  if (on_change_) on_change_();
}

void LibraryService::set_probe_limits(const ProbeLimits& limits) {
  std::lock_guard lock(limits_mutex_);
  limits_ = limits;
}

// Returns a copy made under the mutex, so a caller never sees half of a change.
ProbeLimits LibraryService::probe_limits() const {
  std::lock_guard lock(limits_mutex_);
  return limits_;
}

}  // namespace lumeroa::library
