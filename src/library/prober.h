// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "extractor/tool_locator.h"
#include "library/probe.h"
#include "library/wake_up.h"
#include "storage/media_store.h"
#include "storage/storage.h"

namespace lumeroa::library {

// The background prober: fills in duration, frame size, codecs, container and kind of every
// registered file that has not been probed yet, and cuts a thumbnail for each video, newest
// files first, in batches of 32.
//
// It runs on a thread of its own from construction to destruction. Without the tools it
// sleeps until `wake_up` is notified; so it does after a pass that found nothing to do, and
// after a batch of which no row could be written (a database that refuses writes would
// otherwise have the tools run over the same files without end). Each batch probes up to
// `limits().concurrency` files at once (0 counts as 1), each file on a thread of its own; the
// limits are read once per batch. Per-file failures are silent: a file that is gone is marked
// missing, a file ffprobe cannot read is marked probed without results, a thumbnail that
// fails leaves the stored one in place.
//
// The storage lock is held only for the single store calls, never while a tool runs.
// Destruction stops the tools that are running (they are killed) and returns once every
// thread has ended; a file whose probe was stopped stays unprobed for the next run.
class Prober {
 public:
  static constexpr std::int64_t kBatchSize = 32;

  using FindTools = std::function<std::optional<extractor::FfmpegTools>()>;

  // `find_tools` is asked before every batch, so tools that appear meanwhile are used after
  // the next wake-up. `on_batch_done` is called once after each batch (the library changed),
  // from the prober's thread, with no lock held. `wake_up` must outlive the prober.
  Prober(std::shared_ptr<storage::Storage> storage, FindTools find_tools,
         std::filesystem::path thumbnails_dir, std::function<ProbeLimits()> limits,
         std::function<void()> on_batch_done, WakeUp& wake_up, ProbeTimeouts timeouts = {});
  ~Prober() = default;  // the thread (declared last) is stopped and joined first
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

 private:
  void run(std::stop_token stop);
  // Probes every row of the batch; true when at least one row could be updated.
  bool probe_batch(const extractor::FfmpegTools& tools, const std::vector<storage::Media>& batch,
                   std::stop_token stop);
  // The per-file job; true when its row was updated.
  bool probe_one(const extractor::FfmpegTools& tools, const storage::Media& row,
                 const ProbeLimits& limits, std::stop_token stop);

  const std::shared_ptr<storage::Storage> storage_;
  const FindTools find_tools_;
  const std::filesystem::path thumbnails_dir_;
  const std::function<ProbeLimits()> limits_;
  const std::function<void()> on_batch_done_;
  WakeUp& wake_up_;
  const ProbeTimeouts timeouts_;
  std::jthread thread_;  // last: it uses everything above
};

}  // namespace lumeroa::library
