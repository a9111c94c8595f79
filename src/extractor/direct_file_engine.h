// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "downloads/engine.h"
#include "downloads/http_client.h"
#include "downloads/http_engine.h"
#include "extractor/ffmpeg_post.h"
#include "extractor/tool_locator.h"

namespace lumeroa::extractor {

// The format a direct file may be asked for: nothing or "original" for the file as it is, or
// one of the audio conversions as compact JSON ({"x":"mp3"}, {"x":"mp3","q":"320"},
// {"x":"m4a"}, {"x":"opus"}, {"x":"best"}). Anything else is refused with
// `downloads::kUnknownEngineOrFormat`.
std::expected<std::optional<AudioTarget>, std::string> parse_direct_format(
    const std::optional<std::string>& format_id);

// Downloads direct media links ("http"), and turns the file into audio or writes its tags and
// cover with FFmpeg afterwards. Without either, the run is exactly the plain HTTP download.
// Otherwise the file is downloaded into the task's working folder (part path + ".d") as
// "source.<ext>", where it stays until the processed file is in the download folder: a run
// after a stop, a failure or a crash during processing starts from it without downloading
// again. Tags and cover never fail a download: without them the file is kept with a note.
class DirectFileEngine final : public downloads::Engine {
 public:
  using FindTools = std::function<std::optional<FfmpegTools>()>;

  // `client` must outlive the engine. `find_tools` is asked at the start of every run, so
  // that FFmpeg installed meanwhile is used.
  DirectFileEngine(const downloads::HttpClient& client, FindTools find_tools)
      : http_(client), find_tools_(std::move(find_tools)) {}

  std::string_view name() const override { return "http"; }
  std::expected<void, std::string> check_format(
      const std::optional<std::string>& format_id) const override;
  std::expected<downloads::DownloadOutcome, downloads::DownloadError> download(
      const downloads::DownloadJob& job, downloads::ProgressSink& sink,
      std::stop_token stop) override;

 private:
  downloads::HttpEngine http_;
  FindTools find_tools_;
};

}  // namespace lumeroa::extractor
