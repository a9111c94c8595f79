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

#include "extractor/ffmpeg_post.h"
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
// - the kind is video exactly when there is a video stream, whatever the extension said;
// - the title and the artist come from the file's tags ("format.tags"; for an Ogg file, whose
//   comments belong to its streams, also the audio stream's), names compared without case
//   and separators: the title from "title", the artist from "artist", else the album artist
//   (or the other names containers give them), each cleaned by `clean_tag_text`.
// The thumbnail is left empty.
std::expected<storage::ProbeUpdate, LibraryError> parse_probe_output(std::string_view json);

// Characters kept of a tag's text.
inline constexpr std::size_t kMaxTagChars = 300;

// A tag's text as the library keeps it: valid UTF-8, control characters (C0 and C1) as
// spaces, white space trimmed, at most `kMaxTagChars` characters. Nothing when no text is
// left.
std::optional<std::string> clean_tag_text(std::string_view text);

// Runs ffprobe on `path` (absolute) at below-normal priority and reads its answer.
std::expected<storage::ProbeUpdate, LibraryError> probe_file(const extractor::FfmpegTools& tools,
                                                             const std::filesystem::path& path,
                                                             const ProbeTimeouts& timeouts = {},
                                                             std::stop_token stop = {});

// Where the thumbnail is cut, and how it is scaled: the rules the covers of downloaded files
// follow too.
using extractor::scale_filter;
using extractor::seek_position;

// Writes one JPEG frame of `input` to `output` (both absolute) with ffmpeg at below-normal
// priority, using `limits.ffmpeg_threads` threads and `limits.thumbnail_px` as the size. A
// failed run leaves no file at `output`.
std::expected<void, LibraryError> make_thumbnail(
    const extractor::FfmpegTools& tools, const std::filesystem::path& input,
    const std::filesystem::path& output, std::optional<double> duration, const ProbeLimits& limits,
    const ProbeTimeouts& timeouts = {}, std::stop_token stop = {});

}  // namespace lumeroa::library
