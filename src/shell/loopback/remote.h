// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace lumeroa::shell {

// Exit statuses of the command-line clients.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;     // the command failed or was refused
inline constexpr int kExitNoInstance = 2;  // nothing runs for that data folder

// `lumeroa invoke`: calls one command on the instance of `data_dir` and prints the answer
// (exit 0), or the error JSON or refusal text (exit 1), on standard output. `arguments` is
// JSON text ("" = {}).
int invoke_remote(const std::filesystem::path& data_dir, const std::string& command,
                  const std::string& arguments);

// `lumeroa events`: prints every event of the instance of `data_dir` as one JSON line
// {"event": name, "payload": value} until the instance ends or the process is interrupted.
int follow_events(const std::filesystem::path& data_dir);

// Another start of the program on `data_dir` handing over to the instance running there: calls
// `command` with `arguments` (a JSON object) and gives its answer. Nothing, and nothing
// printed, when no instance of ours answers there — no instance file, its process gone, a
// port nothing (or something else) listens on, a refused call — so that the caller starts one
// itself.
std::optional<core::Json> call_running_instance(const std::filesystem::path& data_dir,
                                                const std::string& command,
                                                const core::Json& arguments);

}  // namespace lumeroa::shell
