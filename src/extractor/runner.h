// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/engine.h"
#include "extractor/format_spec.h"
#include "extractor/tool_locator.h"

namespace lumeroa::extractor {

// Downloads pages the extractor knows by running yt-dlp itself: yt-dlp writes into a private
// working folder next to the task's part file (part path + ".d"), reports its progress as
// marked lines on standard output, and the finished file is moved to the download folder
// under a unique name. A stop kills yt-dlp with everything it started and keeps the working
// folder, so that the next run picks up yt-dlp's partial files ("--continue").
struct ProducedFile;

class YtDlpEngine final : public downloads::Engine {
 public:
  // `tools` must outlive the engine.
  explicit YtDlpEngine(const ToolLocator& tools) : tools_(tools) {}

  std::string_view name() const override { return "ytdlp"; }
  // Only a format spec as `parse_format_spec` reads it (a vetted selector and the fixed
  // container and audio names) may reach yt-dlp's command line.
  std::expected<void, std::string> check_format(
      const std::optional<std::string>& format_id) const override;
  std::expected<downloads::DownloadOutcome, downloads::DownloadError> download(
      const downloads::DownloadJob& job, downloads::ProgressSink& sink,
      std::stop_token stop) override;

 private:
  // After a run that produced its files: moves them to the download folder.
  std::expected<downloads::DownloadOutcome, downloads::DownloadError> finish_run(
      const downloads::DownloadJob& job, const FormatSpec& spec,
      const std::filesystem::path& work_dir, downloads::ProgressSink& sink,
      std::optional<std::string> note, std::stop_token stop);
  // A video the page had no picture for gets a frame of its own as its cover, as library
  // thumbnails are cut. False when that failed (the file stays as it was); Canceled on a stop.
  std::expected<bool, downloads::DownloadError> add_missing_cover(
      const downloads::DownloadJob& job, const std::filesystem::path& work_dir,
      ProducedFile& produced, std::stop_token stop) const;

  const ToolLocator& tools_;
};

// The options of yt-dlp's command line that choose and post-process the format of a spec:
// "-f" and the selector ("--skip-download" for subtitles alone), then the merge container,
// the audio extraction and the subtitle tracks when set.
std::vector<std::string> format_arguments(const FormatSpec& spec);

// The markers that start the progress lines our templates make yt-dlp print.
inline constexpr std::string_view kDownloadMarker = "LMDL";
inline constexpr std::string_view kProcessingMarker = "LMPP";
// Longer lines on standard output are not progress lines and are dropped unread.
inline constexpr std::size_t kMaxProgressLineBytes = 4096;
// What is kept of standard error for judging a failure.
inline constexpr std::size_t kKeptErrorLines = 30;
inline constexpr std::size_t kMaxErrorLineChars = 4096;
inline constexpr std::size_t kOutputBufferBytes = 8 * 1024;

// The progress state of one run: turns yt-dlp's standard output, line by line, into reports.
// Totals are always given and resume is always supported. Bytes of files finished earlier in
// the run (the video stream before the audio stream) are carried in a base, so the reported
// count never goes back.
class ProgressProtocol {
 public:
  using Clock = std::chrono::steady_clock;

  // Reports are at least `interval` apart, except the first and the switch to processing.
  explicit ProgressProtocol(std::chrono::milliseconds interval) : interval_(interval) {}

  // Handles one line of standard output (without its line end) seen at `now`; returns the
  // reports to send, oldest first. yt-dlp does not always end its template lines, so a line
  // is cut before every marker and each piece counts as a line of its own.
  std::vector<downloads::ProgressReport> feed_line(std::string_view line, Clock::time_point now);

  bool processing() const { return processing_; }
  // The post-processor yt-dlp started last ("ExtractAudio", "EmbedThumbnail", …), empty
  // before the first.
  const std::string& last_postprocessor() const { return last_postprocessor_; }

 private:
  std::optional<downloads::ProgressReport> on_download(std::string_view fields,
                                                       Clock::time_point now);
  std::optional<downloads::ProgressReport> on_processing(std::string_view fields,
                                                         Clock::time_point now);
  void sample_speed(std::uint64_t bytes, Clock::time_point now);
  downloads::ProgressReport report(double speed) const;

  std::chrono::milliseconds interval_;
  std::uint64_t base_ = 0;
  std::uint64_t last_downloaded_ = 0;
  std::uint64_t last_total_ = 0;
  double speed_ = 0;
  bool has_speed_ = false;
  std::optional<Clock::time_point> sample_at_;  // the last speed sample, none before the first
  std::uint64_t sample_bytes_ = 0;
  std::optional<Clock::time_point> reported_at_;
  bool processing_ = false;
  std::string last_postprocessor_;
};

// One field of a download line as a byte count: absent when missing, "NA", "None" or not a
// number; a fraction is dropped, a negative number is 0, one beyond 64 bits the largest count.
std::optional<std::uint64_t> progress_field(std::string_view field);

// Cuts a stream into lines at "\n". A line longer than `max_bytes` is either dropped whole or
// cut to its first `max_bytes` bytes; the rest of it is skipped without being kept, so memory
// stays bounded whatever the program writes.
class LineSplitter {
 public:
  enum class Overlong { Drop, Cut };
  using LineFn = std::function<void(std::string_view)>;

  LineSplitter(std::size_t max_bytes, Overlong overlong) : max_(max_bytes), overlong_(overlong) {}

  void feed(std::string_view bytes, const LineFn& on_line);
  // The stream ended: a last line without a line end counts too.
  void finish(const LineFn& on_line);

 private:
  std::size_t max_;
  Overlong overlong_;
  std::string pending_;
  bool skipping_ = false;  // the current line went past the limit
};

// The last lines of standard error, each cut to its first characters (code points).
class ErrorTail {
 public:
  void feed(std::string_view bytes);
  void finish();
  // The kept lines, oldest first, joined by "\n".
  std::string text() const;

 private:
  void keep(std::string_view line);

  LineSplitter splitter_{kMaxErrorLineChars * 4, LineSplitter::Overlong::Cut};
  std::deque<std::string> lines_;
};

// Names yt-dlp leaves beside the finished file while it works ("media.mp4.part",
// "media.f137.mp4.part-Frag3", "media.temp.mp4", ...), compared in ASCII lower case.
bool is_temporary_name(std::string_view name);

struct ProducedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

// A subtitle track yt-dlp wrote beside the media: "media.{language}.{ext}".
struct SubtitleFile {
  std::filesystem::path path;
  std::string language;
  std::string extension;  // lower case
};
std::optional<SubtitleFile> as_subtitle_file(const std::filesystem::path& path);

// The file yt-dlp made in `folder`: of the regular files (a link does not count) whose names
// are neither temporary nor subtitle tracks, the largest; among equal sizes the first seen.
// Nothing when there is none or the folder cannot be read.
std::optional<ProducedFile> find_produced_file(const std::filesystem::path& folder);

// The subtitle tracks yt-dlp wrote into `folder`, by language.
std::vector<SubtitleFile> find_subtitle_files(const std::filesystem::path& folder);

// The name the produced file gets in the download folder: the stem of the planned name
// (before its last ".", "download" when empty) with the produced file's extension in lower
// case; the planned name unchanged when that extension is not 1 to 8 ASCII letters or digits.
// A planned name that is not one plain file name (a "/" in it, "." or "..") counts as empty,
// so the file can never land outside the download folder.
std::string final_file_name(std::string_view planned, std::string_view produced);

}  // namespace lumeroa::extractor
