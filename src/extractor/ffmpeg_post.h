// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/download_error.h"
#include "extractor/tool_locator.h"

// Work on a downloaded file with FFmpeg: reading what it holds, turning its sound into an
// audio file, and writing tags and a cover picture into it. Every function blocks until its
// program has ended; a stop kills the program with everything it started and is answered
// with Canceled.
namespace lumeroa::extractor {

// How the programs run: ffmpeg's thread count, and whether they run at below-normal priority
// so that they do not compete with playback and the interface.
struct FfmpegRun {
  std::uint32_t threads = 1;
  bool below_normal_priority = false;
};

// --- frames ---

// Where a picture is cut from a video, in seconds with two decimals: a tenth of the duration
// but at most 30 seconds in, or 1 second in when the duration is not known.
std::string seek_position(std::optional<double> duration);

// The ffmpeg filter that makes the longer side `size` pixels at most (never enlarging; the
// height counts as the longer side of a square) and the other side follow the aspect ratio,
// rounded to an even number.
std::string scale_filter(unsigned size);

// --- what a file holds ---

struct MediaProbe {
  std::optional<double> duration;  // seconds; only a finite, non-negative number
  std::string format_name;         // ffprobe's, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
  std::size_t stream_count = 0;
  std::optional<std::string> audio_codec;    // of the first audio stream; nothing without sound
  std::optional<std::size_t> video_stream;   // the first video stream that is not a picture
  std::vector<std::size_t> pictures;         // the streams that are attached pictures
  std::optional<std::string> picture_codec;  // of the first of them
  bool has_image_attachment = false;         // an attached file of an image type (Matroska)
  // The frame size of the first video stream, else of the first picture.
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool has_video() const { return video_stream.has_value(); }
};

// Reads ffprobe's JSON answer ("-show_format -show_streams"). Missing members count as
// absent; an answer that is no JSON object is an error.
std::expected<MediaProbe, std::string> parse_media_probe(std::string_view json);

// Runs ffprobe on `file` (absolute). An unreadable file is Unsupported.
std::expected<MediaProbe, downloads::DownloadError> probe_media(const FfmpegTools& tools,
                                                                const std::filesystem::path& file,
                                                                const FfmpegRun& run,
                                                                std::stop_token stop);

// --- containers and audio formats ---

// The containers written; they differ in how tags and a cover picture go in.
enum class Container { Mp3, Mp4, M4a, Mov, Matroska, WebM, Ogg, Opus, Flac };

// ffmpeg's muxer for the container.
std::string_view muxer_name(Container container);

// The container a file downloaded as it is gets copied into when its tags are written, from
// what ffprobe found and the file's extension (lower case, without the dot); nothing for
// containers whose tags are not written.
std::optional<Container> container_for_copy(const MediaProbe& probe, std::string_view extension);

// The audio formats a file's sound can be turned into.
enum class AudioTarget {
  Mp3,        // VBR at the highest quality; an MP3 track is copied as it is
  Mp3Cbr320,  // 320 kbit/s
  M4a,        // AAC; an AAC track is copied as it is
  Opus,       // an Opus track is copied as it is
  Best,       // the track copied as it is, in the container that suits its codec
};

struct AudioPlan {
  Container container = Container::Mp3;
  std::string extension;  // of the output file
  // ffmpeg's options for the audio stream: "-c:a copy", or an encoder and its settings.
  std::vector<std::string> codec_arguments;

  bool copies() const;
};

// How a first audio stream of codec `source_codec` (ffprobe's name) becomes `target`.
AudioPlan plan_audio(AudioTarget target, std::string_view source_codec);

// --- tags and cover ---

struct MediaTags {
  std::string title;  // empty: none
  std::optional<std::string> artist;
  std::optional<std::string> date;
  std::optional<std::string> description;
  std::string source_url;  // as comment, and as a link tag where the container has one
};

struct CoverImage {
  std::filesystem::path path;
  std::string mime_type;  // "image/jpeg" or "image/png"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Embedding {
  MediaTags tags;
  std::optional<CoverImage> cover;
};

// The longer side of a cover cut from a video, at most.
inline constexpr unsigned kCoverMaxPx = 1280;

// Makes the cover of `source` in `folder` (absolute): a JPEG frame of the video when there is
// one, else the source's own first attached picture, else nothing.
std::expected<std::optional<CoverImage>, downloads::DownloadError> make_cover(
    const FfmpegTools& tools, const std::filesystem::path& source, const MediaProbe& probe,
    const std::filesystem::path& folder, const FfmpegRun& run, std::stop_token stop);

// The value of an Ogg file's METADATA_BLOCK_PICTURE comment: a FLAC picture block (front
// cover) holding `image`, in base64.
std::string flac_picture_comment(const CoverImage& cover, std::string_view image);

// --- runs that write a file ---

// Told how much of a run is done, 0 to 1, as ffmpeg gets on.
using ProcessedFn = std::function<void(double)>;

// One line of ffmpeg's "-progress" output as the part done of `duration` seconds; nothing for
// other lines or without a duration. ffmpeg gives microseconds under both "out_time_us" and
// "out_time_ms".
std::optional<double> progress_fraction(std::string_view line, std::optional<double> duration);

// Writes the first audio stream of `source` to `output` as `plan` says, nothing else but the
// cover; with `embed`, its tags and cover go in the same run. ffmpeg writes `output` + ".tmp",
// which becomes `output` when the run succeeded and is removed when it failed or was stopped:
// there is never half a file. A source without sound is Unsupported, a full disk DiskFull,
// another failure Unsupported with ffmpeg's last error line.
std::expected<void, downloads::DownloadError> convert_audio(
    const FfmpegTools& tools, const std::filesystem::path& source, const MediaProbe& probe,
    const AudioPlan& plan, const std::filesystem::path& output, const Embedding* embed,
    const ProcessedFn& progress, const FfmpegRun& run, std::stop_token stop);

// Copies every stream of `source` as it is into `output` in `container`, with the tags and
// cover of `embed`; the source's own attached pictures give way to the cover. The same
// temporary file and errors as `convert_audio`.
std::expected<void, downloads::DownloadError> write_tags(
    const FfmpegTools& tools, const std::filesystem::path& source, const MediaProbe& probe,
    Container container, const std::filesystem::path& output, const Embedding& embed,
    const ProcessedFn& progress, const FfmpegRun& run, std::stop_token stop);

}  // namespace lumeroa::extractor
