// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/json.h"
#include "downloads/events.h"
#include "storage/enums.h"
#include "storage/storage.h"
#include "storage/task_store.h"

namespace lumeroa::downloads {

using storage::Task;
using storage::TaskState;

// The task record as the screens receive it, members in their fixed order.
core::Json to_json(const Task& task);

// A new task id: the current time in milliseconds in lower-case hex, then a process-wide
// sequence number as four hex digits (it wraps after 65,536 ids). Thread-safe.
std::string next_task_id();

namespace detail {
// The id for a given time and sequence number.
std::string task_id(std::int64_t now_ms, std::uint16_t sequence);
}  // namespace detail

// The only way a task changes state: checks the move against the transition table and writes
// it under the storage lock, then, with the lock released, announces the updated task as a
// `task` event. Fails with NotFound, Transition or a database error; nothing is written or
// sent then.
storage::Result<Task> transition(storage::Storage& storage, EventChannel& events,
                                 const std::string& id, TaskState target);

}  // namespace lumeroa::downloads
