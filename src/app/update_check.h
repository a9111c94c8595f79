// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "extractor/ytdlp_update.h"

namespace lumeroa::app {

// Looks for a newer yt-dlp in the background: `first_delay` after start-up, then whenever a
// day has passed since the last check (remembered across runs), while `enabled` says so. It
// only tells: `found` is called when a check finds an update; nothing is installed.
class DailyUpdateCheck {
 public:
  using Enabled = std::function<bool()>;
  using Found = std::function<void(const extractor::UpdateCheck&)>;

  static constexpr auto kInterval = std::chrono::hours(24);

  DailyUpdateCheck(extractor::YtdlpUpdater& updater, std::filesystem::path components_dir,
                   Enabled enabled, Found found, std::chrono::milliseconds first_delay);
  // Stops at once, also a check under way.
  ~DailyUpdateCheck();
  DailyUpdateCheck(const DailyUpdateCheck&) = delete;
  DailyUpdateCheck& operator=(const DailyUpdateCheck&) = delete;

 private:
  void run(std::stop_token stop, std::chrono::milliseconds first_delay);
  // False when stopped.
  bool sleep(std::stop_token stop, std::chrono::milliseconds duration);

  extractor::YtdlpUpdater& updater_;
  std::filesystem::path components_dir_;
  Enabled enabled_;
  Found found_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: starts after everything it uses
};

}  // namespace lumeroa::app
