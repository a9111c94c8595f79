// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/prober.h"

#include <algorithm>
#include <atomic>
#include <semaphore>
#include <string>
#include <vector>

namespace lumeroa::library {

namespace fs = std::filesystem;

namespace {

// A batch never runs more jobs at once than it has rows.
using Permits = std::counting_semaphore<Prober::kBatchSize>;

}  // namespace

Prober::Prober(std::shared_ptr<storage::Storage> storage, FindTools find_tools,
               fs::path thumbnails_dir, std::function<ProbeLimits()> limits,
               std::function<void()> on_batch_done, WakeUp& wake_up, ProbeTimeouts timeouts)
    : storage_(std::move(storage)),
      find_tools_(std::move(find_tools)),
      // ffmpeg is given absolute paths only.
      thumbnails_dir_(fs::absolute(thumbnails_dir)),
      limits_(std::move(limits)),
      on_batch_done_(std::move(on_batch_done)),
      wake_up_(wake_up),
      timeouts_(timeouts),
      thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

void Prober::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const auto tools = find_tools_();
    if (!tools) {
      if (!wake_up_.wait(stop)) return;
      continue;
    }
    std::vector<storage::Media> batch;
    {
      auto lock = storage_->lock();
      auto rows = storage::next_unprobed_media(lock.connection(), kBatchSize);
      if (rows) batch = std::move(*rows);
    }
    if (batch.empty()) {  // nothing to do, or the database failed: both wait for news
      if (!wake_up_.wait(stop)) return;
      continue;
    }
    const bool updated = probe_batch(*tools, batch, stop);
    if (stop.stop_requested()) return;
    if (on_batch_done_) on_batch_done_();
    // A batch that could not be written at all would come back unchanged at once: with a
    // database that refuses writes (a full disk) the tools would run over the same files
    // without end. Such a batch waits for the next wake-up instead.
    if (!updated && !wake_up_.wait(stop)) return;
  }
}

bool Prober::probe_batch(const extractor::FfmpegTools& tools,
                         const std::vector<storage::Media>& batch, std::stop_token stop) {
  const ProbeLimits limits = limits_ ? limits_() : ProbeLimits{};
  const auto permits_count = std::clamp<std::ptrdiff_t>(limits.concurrency, 1, kBatchSize);
  Permits permits(permits_count);
  std::atomic<bool> updated = false;
  {
    std::vector<std::jthread> jobs;
    jobs.reserve(batch.size());
    for (const auto& row : batch) {
      // A running job ends promptly on a stop, so this wait does too.
      permits.acquire();
      if (stop.stop_requested()) {
        permits.release();
        break;
      }
      jobs.emplace_back([&, stop] {
        if (probe_one(tools, row, limits, stop)) updated = true;
        permits.release();
      });
    }
  }  // joins every job
  return updated;
}

bool Prober::probe_one(const extractor::FfmpegTools& tools, const storage::Media& row,
                       const ProbeLimits& limits, std::stop_token stop) {
  const fs::path path(row.path);
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) {
    auto lock = storage_->lock();
    return storage::set_media_missing(lock.connection(), row.id, true).has_value();
  }

  auto probed = probe_file(tools, path, timeouts_, stop);
  // A stopped tool says nothing about the file: the row stays for the next run.
  if (stop.stop_requested()) return false;
  if (!probed) {
    auto lock = storage_->lock();
    return storage::mark_media_probed(lock.connection(), row.id).has_value();
  }

  storage::ProbeUpdate update = std::move(*probed);
  // The folder may have been deleted with all thumbnails meanwhile; without it the row is
  // still stored, only without a thumbnail.
  if (update.kind == storage::MediaKind::Video) {
    // Like the rest of the data folder, the thumbnails are for the user's eyes alone.
    if (fs::create_directories(thumbnails_dir_, ec)) {
      fs::permissions(thumbnails_dir_, fs::perms::owner_all, ec);
    }
    const fs::path output = thumbnails_dir_ / (std::to_string(row.id) + ".jpg");
    if (!ec && make_thumbnail(tools, path, output, update.duration_secs, limits, timeouts_, stop)) {
      update.thumbnail = output.string();
    }
  }
  if (stop.stop_requested()) return false;  // the thumbnail was cut short: try it all again
  auto lock = storage_->lock();
  return storage::store_probe_result(lock.connection(), row.id, update).has_value();
}

}  // namespace lumeroa::library
