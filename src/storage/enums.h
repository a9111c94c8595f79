// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace lumeroa::storage {

// The nine states of a download task. The lower-case wire name is what the `state` column
// and the JSON records hold; the capitalised name appears in messages.
enum class TaskState {
  Queued,
  Analyzing,
  Waiting,
  Downloading,
  Paused,
  Processing,
  Completed,
  Failed,
  Canceled,
};

inline constexpr std::array kAllTaskStates = {
    TaskState::Queued,      TaskState::Analyzing, TaskState::Waiting,
    TaskState::Downloading, TaskState::Paused,    TaskState::Processing,
    TaskState::Completed,   TaskState::Failed,    TaskState::Canceled,
};

std::string_view wire_name(TaskState state);
std::string_view display_name(TaskState state);
std::optional<TaskState> parse_task_state(std::string_view wire);

// The single table of allowed state moves. Storage checks it before writing a state and the
// task model uses it for its decisions; a move to the same state is never allowed.
bool is_allowed_move(TaskState from, TaskState to);

// Completed and canceled tasks take no further move and are no longer listed as active.
inline bool is_terminal(TaskState state) {
  return state == TaskState::Completed || state == TaskState::Canceled;
}

enum class MediaKind { Video, Audio };
std::string_view wire_name(MediaKind kind);
std::optional<MediaKind> parse_media_kind(std::string_view wire);

enum class HistoryStatus { Completed, Failed, Canceled };
std::string_view wire_name(HistoryStatus status);
std::optional<HistoryStatus> parse_history_status(std::string_view wire);

}  // namespace lumeroa::storage
