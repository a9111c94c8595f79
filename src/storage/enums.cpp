// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/enums.h"

#include <cstdint>

#include "core/wire_names.h"

namespace lumeroa::storage {

namespace {

// Turns the storage enums into their stored and displayed names and back, and decides which task
// state may follow which. Task states use tables indexed by the enum's value, so the rows of
// kStateNames and kMoves must stay in the order of TaskState. The two smaller enums pair each
// value with its name and leave the lookup to the core helpers.
struct StateNames {
  std::string_view wire;
  std::string_view display;
};

constexpr std::array<StateNames, kAllTaskStates.size()> kStateNames = {{
    {"queued", "Queued"},
    {"analyzing", "Analyzing"},
    {"waiting", "Waiting"},
    {"downloading", "Downloading"},
    {"paused", "Paused"},
    {"processing", "Processing"},
    {"completed", "Completed"},
    {"failed", "Failed"},
    {"canceled", "Canceled"},
}};

// One bit per state: Paused has the value 4, so its bit is 16. Sixteen bits leave room for states
// with values up to 15.
constexpr std::uint16_t bit(TaskState state) {
  return static_cast<std::uint16_t>(1U << static_cast<unsigned>(state));
}

// Row = from, bits = allowed targets.
constexpr std::array<std::uint16_t, kAllTaskStates.size()> kMoves = {
    /* queued */ bit(TaskState::Analyzing) | bit(TaskState::Waiting) | bit(TaskState::Failed) |
        bit(TaskState::Canceled),
    /* analyzing */ bit(TaskState::Waiting) | bit(TaskState::Failed) | bit(TaskState::Canceled),
    // A worker that cannot even begin (no folder, a link that no longer passes) fails its
    // task from here.
    /* waiting */ bit(TaskState::Downloading) | bit(TaskState::Paused) | bit(TaskState::Failed) |
        bit(TaskState::Canceled),
    /* downloading */ bit(TaskState::Waiting) | bit(TaskState::Paused) |
        bit(TaskState::Processing) | bit(TaskState::Completed) | bit(TaskState::Failed) |
        bit(TaskState::Canceled),
    /* paused */ bit(TaskState::Waiting) | bit(TaskState::Canceled),
    /* processing */ bit(TaskState::Completed) | bit(TaskState::Failed) | bit(TaskState::Canceled),
    /* completed */ 0,
    /* failed */ bit(TaskState::Queued) | bit(TaskState::Canceled),
    /* canceled */ 0,
};

}  // namespace

std::string_view wire_name(TaskState state) {
  return kStateNames[static_cast<std::size_t>(state)].wire;
}

std::string_view display_name(TaskState state) {
  return kStateNames[static_cast<std::size_t>(state)].display;
}

// The match is exact, case included: "queued" is found, "Queued" is not and gives an empty result.
std::optional<TaskState> parse_task_state(std::string_view wire) {
  for (TaskState state : kAllTaskStates) {
    if (wire_name(state) == wire) return state;
  }
  return std::nullopt;
}

// For example, the waiting row is 8 + 16 + 128 + 256 = 408. Paused (16) is in it, so that move is
// allowed; Completed (64) is not, so it is refused.
bool is_allowed_move(TaskState from, TaskState to) {
  return (kMoves[static_cast<std::size_t>(from)] & bit(to)) != 0;
}

constexpr std::array<core::WireName<MediaKind>, 2> kMediaKindNames{{
    {MediaKind::Video, "video"},
    {MediaKind::Audio, "audio"},
}};

// These names are stored in history.status. Renaming one makes read_entry report existing rows
// that hold the old name as corrupted.
constexpr std::array<core::WireName<HistoryStatus>, 3> kHistoryStatusNames{{
    {HistoryStatus::Completed, "completed"},
    {HistoryStatus::Failed, "failed"},
    {HistoryStatus::Canceled, "canceled"},
}};

std::string_view wire_name(MediaKind kind) {
  return core::wire_of(kMediaKindNames, kind);
}

std::optional<MediaKind> parse_media_kind(std::string_view wire) {
  return core::parse_wire(kMediaKindNames, wire);
}

std::string_view wire_name(HistoryStatus status) {
  return core::wire_of(kHistoryStatusNames, status);
}

std::optional<HistoryStatus> parse_history_status(std::string_view wire) {
  return core::parse_wire(kHistoryStatusNames, wire);
}

}  // namespace lumeroa::storage
