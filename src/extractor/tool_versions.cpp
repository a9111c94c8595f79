// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/tool_versions.h"

#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include "core/unicode.h"
#include "platform/child_process.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;
using platform::ChildProcess;

std::optional<std::string> program_version(const fs::path& program, std::string_view flag,
                                           std::stop_token stop) {
  using Key = std::tuple<std::string, std::string, std::uintmax_t, fs::file_time_type>;
  static std::mutex mutex;
  // Guarded by `mutex`. A program that fails or hangs once does so again until it is
  // replaced, so such answers (nothing) are remembered too, and a hung program costs one wait.
  static std::map<Key, std::optional<std::string>> answers;

  std::error_code ec;
  const auto size = fs::file_size(program, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(program, ec);
  if (ec) return std::nullopt;
  Key key{program.string(), std::string(flag), size, modified};
  // Held while asking, so that a program is asked once however many callers want to know.
  const std::lock_guard lock(mutex);
  if (const auto found = answers.find(key); found != answers.end()) return found->second;

  constexpr auto kLimit = std::chrono::seconds(30);
  // A program that cannot be started now (too many processes, a file being written) may start
  // later: not remembered.
  auto child = ChildProcess::spawn({program.string(), std::string(flag)});
  if (!child) return std::nullopt;
  const auto deadline = ChildProcess::Clock::now() + kLimit;
  const auto output = (*child)->read(64 * 1024, deadline, stop);
  const auto exit = (*child)->wait(deadline, stop);
  if (stop.stop_requested()) return std::nullopt;  // not an answer of the program's
  std::optional<std::string> answer;
  if (exit && exit->success() && output.end == platform::ReadEnd::Complete) {
    const std::string_view out = output.out;
    std::string line(core::trim_white_space(out.substr(0, out.find('\n'))));
    if (!line.empty()) answer = std::move(line);
  }
  answers.emplace(std::move(key), answer);
  return answer;
}

}  // namespace lumeroa::extractor
