#include "library/library_service.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "library/media_files.h"
#include "storage/media_store.h"

namespace lumeroa::library {

namespace fs = std::filesystem;

struct LibraryService::BackgroundScan {
  std::atomic<bool> done = false;
  std::jthread thread;  // joins on destruction
};

LibraryService::LibraryService(std::shared_ptr<storage::Storage> storage, fs::path thumbnails_dir,
                               std::function<void()> on_change)
    : storage_(std::move(storage)),
      thumbnails_dir_(std::move(thumbnails_dir)),
      on_change_(std::move(on_change)) {}

LibraryService::~LibraryService() {
  std::vector<std::unique_ptr<BackgroundScan>> running;
  {
    std::lock_guard lock(scans_mutex_);
    running.swap(scans_);
  }
  running.clear();  // a scan cannot be cut short midway: wait for each to end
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
  const bool registered = [&] {
    auto lock = storage_->lock();
    return storage::insert_or_refresh_media(lock.connection(), media).has_value();
  }();
  if (!registered) return;
  notify_changed();
  wake_prober();
}

std::expected<ScanReport, LibraryError> LibraryService::scan(const fs::path& folder) {
  auto report = scan_library(*storage_, folder);
  if (report && report->changed()) {
    notify_changed();
    wake_prober();
  }
  return report;
}

void LibraryService::start_background_scan(const fs::path& folder) {
  auto job = std::make_unique<BackgroundScan>();
  BackgroundScan& state = *job;
  std::lock_guard lock(scans_mutex_);
  // Forget the scans that have ended (their threads join at once), so a long-running
  // application that changes folders often does not collect threads.
  std::erase_if(scans_, [](const auto& scan) { return scan->done.load(); });
  state.thread = std::jthread([this, folder, &state] {
    try {
      if (auto report = scan(folder); !report) {
        fmt::print(stderr, "library scan failed: {}\n", report.error().message());
      }
    } catch (const std::exception& e) {
      // Only an allocation failure or a broken callback gets here; the thread must not take
      // the application down with it.
      fmt::print(stderr, "library scan failed: {}\n", e.what());
    }
    state.done = true;
  });
  scans_.push_back(std::move(job));
}

void LibraryService::notify_changed() const {
  if (on_change_) on_change_();
}

void LibraryService::set_probe_limits(const ProbeLimits& limits) {
  std::lock_guard lock(limits_mutex_);
  limits_ = limits;
}

ProbeLimits LibraryService::probe_limits() const {
  std::lock_guard lock(limits_mutex_);
  return limits_;
}

}  // namespace lumeroa::library
