// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/download_tally.h"

#include <fmt/format.h>

#include "storage/enums.h"

namespace lumeroa::app {

namespace {

// Keeps a running sum of the downloads under way, fed by JSON events and read back as a count, a
// percentage and a tooltip line. take() checks the event's shape, then adds, updates or erases the
// map entry under the payload's id. percent() and title() work their answers out from that map on
// each call, so there is no stored sum to keep in step.
std::optional<std::uint64_t> count_of(const core::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // Read as unsigned first: a count above the signed 64-bit range would not survive the signed
  // read below.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  const auto value = found->get<std::int64_t>();
  return value >= 0 ? std::optional<std::uint64_t>(value) : std::nullopt;
}

bool under_way(storage::TaskState state) {
  switch (state) {
    case storage::TaskState::Queued:
    case storage::TaskState::Analyzing:
    case storage::TaskState::Waiting:
    case storage::TaskState::Downloading:
    case storage::TaskState::Processing:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool DownloadTally::take(const core::Json& event) {
  if (!event.is_object()) return false;
  const auto type = event.find("type");
  const auto payload = event.find("payload");
  if (type == event.end() || !type->is_string() || payload == event.end() ||
      !payload->is_object()) {
    return false;
  }
  const auto id_member = payload->find("id");
  if (id_member == payload->end() || !id_member->is_string()) return false;
  const std::string id = id_member->get<std::string>();
  const std::string kind = type->get<std::string>();

  if (kind == "task") {
    const auto state_member = payload->find("state");
    const auto state = state_member != payload->end() && state_member->is_string()
                           ? storage::parse_task_state(state_member->get<std::string>())
                           : std::nullopt;
    // A missing or unknown state leaves the entry as it was instead of dropping the task.
    if (!state) return false;
    if (!under_way(*state)) {
      // Ended and paused tasks leave the sum: the tooltip is about what moves.
      return tasks_.erase(id) > 0;
    }
    Entry& entry = tasks_[id];
    entry.active = true;
    // A missing or negative count keeps the last known value, so an event without byte counts does
    // not reset the progress.
    entry.downloaded = count_of(*payload, "downloadedBytes").value_or(entry.downloaded);
    if (const auto total = count_of(*payload, "totalBytes")) entry.total = total;
    return true;
  }
  if (kind == "progress") {
    const auto found = tasks_.find(id);
    // Only a task event creates an entry, so a late progress report cannot bring back a task that
    // has paused or ended.
    if (found == tasks_.end()) return false;
    found->second.downloaded = count_of(*payload, "downloaded").value_or(found->second.downloaded);
    if (const auto total = count_of(*payload, "total")) found->second.total = total;
    return true;
  }
  if (kind == "removed") return tasks_.erase(id) > 0;
  return false;
}

std::size_t DownloadTally::active() const {
  return tasks_.size();
}

std::optional<int> DownloadTally::percent() const {
  std::uint64_t done = 0;
  std::uint64_t whole = 0;
  for (const auto& [id, entry] : tasks_) {
    if (!entry.total || *entry.total == 0) continue;
    // Capped so that one task's excess cannot make up for another's missing bytes: 120 of 100 and
    // 30 of 100 give 130 of 200, which is 65%.
    done += std::min(entry.downloaded, *entry.total);
    whole += *entry.total;
  }
  if (whole == 0) return std::nullopt;
  // Rounded down: 100% only once every byte is there.
  return static_cast<int>(static_cast<long double>(done) * 100 / static_cast<long double>(whole));
}

std::string DownloadTally::title() const {
  const std::size_t count = active();
  if (count == 0) return "Lumeroa Media";
  std::string text = fmt::format("Lumeroa Media — {} download{}", count, count == 1 ? "" : "s");
  if (const auto done = percent()) text += fmt::format(" · {}%", *done);
  return text;
}

}  // namespace lumeroa::app
