// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/update_check.h"

#include <algorithm>

namespace lumeroa::app {

namespace {

using std::chrono::milliseconds;

std::int64_t now_ms() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

DailyUpdateCheck::DailyUpdateCheck(extractor::YtdlpUpdater& updater,
                                   std::filesystem::path components_dir, Enabled enabled,
                                   Found found, milliseconds first_delay)
    : updater_(updater),
      components_dir_(std::move(components_dir)),
      enabled_(std::move(enabled)),
      found_(std::move(found)),
      thread_([this, first_delay](std::stop_token stop) { run(stop, first_delay); }) {}

DailyUpdateCheck::~DailyUpdateCheck() {
  thread_.request_stop();
  thread_ = {};  // joins before the members it uses go
}

bool DailyUpdateCheck::sleep(std::stop_token stop, milliseconds duration) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void DailyUpdateCheck::run(std::stop_token stop, milliseconds first_delay) {
  // Settings and the last check are looked at again at least this often, so that switching
  // the check on is noticed within the hour.
  constexpr milliseconds kLookAgain = std::chrono::hours(1);
  if (!sleep(stop, first_delay)) return;
  while (!stop.stop_requested()) {
    if (!enabled_()) {
      if (!sleep(stop, kLookAgain)) return;
      continue;
    }
    const auto last = extractor::read_last_check(components_dir_);
    const std::int64_t due =
        last ? last->at_ms + std::chrono::duration_cast<milliseconds>(kInterval).count() : 0;
    const std::int64_t now = now_ms();
    // A last check "in the future" (the clock was set back) counts as due.
    if (now < due && (!last || last->at_ms <= now)) {
      if (!sleep(stop, std::min(kLookAgain, milliseconds(due - now)))) return;
      continue;
    }
    const auto checked = updater_.check(stop);
    if (checked && checked->update_available && !stop.stop_requested()) found_(*checked);
    // Whatever the outcome (it is recorded as the last check), the next one is a day away; a
    // check that could not even be recorded is not retried in a tight loop.
    if (!sleep(stop, kLookAgain)) return;
  }
}

}  // namespace lumeroa::app
