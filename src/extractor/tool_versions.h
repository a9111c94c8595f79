// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace lumeroa::extractor {

// What a program says its version is: the first line of what `program {flag}` writes
// ("--version" for yt-dlp, "-version" for ffmpeg), without surrounding white space, when it
// exits with 0 within 30 seconds, else nothing. Asked once per program file (path, size and
// modification time, so a replaced program is asked again) and remembered, failures too; only
// a run that could not be started or was stopped is asked again next time. Thread-safe.
std::optional<std::string> program_version(const std::filesystem::path& program,
                                           std::string_view flag, std::stop_token stop = {});

}  // namespace lumeroa::extractor
