#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace lumeroa::extractor {

// What a program says its version is: the first line of what `program {flag}` writes
// ("--version" for yt-dlp, "-version" for ffmpeg), without surrounding white space, when it
// exits with 0 within 30 seconds. Asked once per program file (path, size and modification
// time, so a replaced program is asked again) and remembered; a run that fails to start, fails,
// ends late or is stopped is not remembered. Thread-safe.
std::optional<std::string> program_version(const std::filesystem::path& program,
                                           std::string_view flag, std::stop_token stop = {});

}  // namespace lumeroa::extractor
