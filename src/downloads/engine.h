// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "downloads/download_error.h"
#include "downloads/events.h"
#include "downloads/http_client.h"
#include "downloads/rate_limiter.h"

namespace lumeroa::downloads {

// Everything an engine needs for one run of one task.
struct DownloadJob {
  std::string url;  // as the link check normalised it
  std::filesystem::path part_path;
  std::filesystem::path dest_dir;
  std::string file_name;
  std::string title;  // the task's title, as given (tags written into the file use it)
  std::optional<std::string> format_id;
  std::chrono::milliseconds progress_interval{1000};
  // Connections a direct download may use at once, fragments an extractor run fetches at once
  // ("Connections per download").
  std::uint32_t connections = 1;
  std::uint32_t ffmpeg_threads = 1;
  bool below_normal_priority = false;
  // Write title, source and cover art into the finished file ("Write tags and cover art").
  bool write_tags = false;
  // The speed cap all transfers share (none: no cap). Engines that move the bytes themselves
  // take every chunk from it; engines that run a program pass the cap it has at the start.
  std::shared_ptr<RateLimiter> rate_limiter;
  // The site's signed-in session and the page the link was found on, sent with every request
  // of the run (the extractor gets the cookies in a private file of its own).
  RequestContext request;
  // The extractor's way to the cookies of the user's own browser ("firefox:/home/…/profile"),
  // when one is chosen for the site; programs that move the bytes themselves ignore it.
  std::optional<std::string> cookies_from_browser;
};

// The refusal of a request that names no engine the manager has, or a format choice its
// engine does not offer.
inline constexpr std::string_view kUnknownEngineOrFormat = "unknown engine or format";

struct DownloadOutcome {
  std::filesystem::path final_path;
  std::uint64_t size = 0;
  // Said on the finished task's row: something beside the download itself went wrong (the
  // tags could not be written), the file is there all the same.
  std::optional<std::string> note;
};

inline constexpr std::string_view kTagsNotWritten = "The tags could not be written.";

// Where an engine sends its progress. Called on the engine's thread.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void report(const ProgressReport& report) = 0;
};

// A way of downloading: "http" for direct files, "ytdlp" for pages the extractor knows.
// `download` watches `stop` for the whole run and returns Canceled soon after it fires.
// Implementations are safe to call from several workers at once.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string_view name() const = 0;
  // Whether a task may ask this engine for `format_id` (what the screens chose among the
  // formats the engine offered; nothing when there was no choice). The refusal is the
  // sentence the request is answered with. Checked before the task is stored, so that only
  // ids the engine can use ever reach it.
  virtual std::expected<void, std::string> check_format(
      const std::optional<std::string>& format_id) const = 0;
  virtual std::expected<DownloadOutcome, DownloadError> download(const DownloadJob& job,
                                                                 ProgressSink& sink,
                                                                 std::stop_token stop) = 0;
};

}  // namespace lumeroa::downloads
