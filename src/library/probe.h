// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "extractor/tool_locator.h"
#include "library/library_error.h"
#include "library/wake_up.h"
#include "storage/media_store.h"

// Running ffprobe and ffmpeg on one media file: its metadata, and a JPEG thumbnail.
namespace lumeroa::library {

// How long the tools may take. After a limit the tool is killed with everything it started.
struct ProbeTimeouts {
  std::chrono::milliseconds probe_read{std::chrono::seconds(30)};  // ffprobe's whole output
  std::chrono::milliseconds probe_exit{std::chrono::seconds(5)};   // then ffprobe's exit
  std::chrono::milliseconds thumbnail{std::chrono::seconds(60)};   // ffmpeg from start to exit
};

// More than any real file's metadata; the rest of a longer answer is dropped.
inline constexpr std::size_t kProbeOutputCap = 4 * 1024 * 1024;

// Reads ffprobe's JSON answer ("-show_format -show_streams"). Every member may be absent;
// members of the wrong type are an error (`Metadata` with the reason).
// - the video stream is the first "video" stream that is not a cover picture
//   (disposition.attached_pic = 1), the audio stream the first "audio" stream;
// - the duration is kept only when it is a finite, non-negative number;
// - the container is format_name up to its first "," ("mov,mp4,m4a,…" gives "mov");
// - the kind is video exactly when there is a video stream, whatever the extension said.
// The thumbnail is left empty.
std::expected<storage::ProbeUpdate, LibraryError> parse_probe_output(std::string_view json);

// Runs ffprobe on `path` (absolute) at below-normal priority and reads its answer.
std::expected<storage::ProbeUpdate, LibraryError> probe_file(const extractor::FfmpegTools& tools,
                                                             const std::filesystem::path& path,
                                                             const ProbeTimeouts& timeouts = {},
                                                             std::stop_token stop = {});

// Where the thumbnail is cut, in seconds with two decimals: a tenth of the duration but at
// most 30 seconds in, or 1 second in when the duration is not known.
std::string seek_position(std::optional<double> duration);

// The ffmpeg filter that makes the longer side `size` pixels at most (never enlarging; the
// height counts as the longer side of a square) and the other side follow the aspect ratio,
// rounded to an even number.
std::string scale_filter(unsigned size);

// Writes one JPEG frame of `input` to `output` (both absolute) with ffmpeg at below-normal
// priority, using `limits.ffmpeg_threads` threads and `limits.thumbnail_px` as the size. A
// failed run leaves no file at `output`.
std::expected<void, LibraryError> make_thumbnail(
    const extractor::FfmpegTools& tools, const std::filesystem::path& input,
    const std::filesystem::path& output, std::optional<double> duration, const ProbeLimits& limits,
    const ProbeTimeouts& timeouts = {}, std::stop_token stop = {});

}  // namespace lumeroa::library
