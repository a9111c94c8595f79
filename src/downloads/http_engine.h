// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "downloads/engine.h"
#include "downloads/http_client.h"

namespace lumeroa::downloads {

// Downloads a direct media link into the task's part file with one GET, resuming an existing
// part file with a byte range, and moves the finished file to a unique final name. The body
// passes through the job's speed cap chunk by chunk, so a change of the cap reaches a running
// transfer at once.
class HttpEngine final : public Engine {
 public:
  explicit HttpEngine(const HttpClient& client) : client_(client) {}

  std::string_view name() const override { return "http"; }
  // A direct link is one file: there is no format to choose.
  std::expected<void, std::string> check_format(
      const std::optional<std::string>& format_id) const override {
    if (format_id) return std::unexpected(std::string(kUnknownEngineOrFormat));
    return {};
  }
  std::expected<DownloadOutcome, DownloadError> download(const DownloadJob& job, ProgressSink& sink,
                                                         std::stop_token stop) override;

 private:
  const HttpClient& client_;
};

// Room kept free on the disk beyond the file itself.
inline constexpr std::uint64_t kSpaceHeadroom = 200ULL * 1024 * 1024;
inline constexpr std::size_t kWriteBufferBytes = 256 * 1024;

// Response header readers; a missing or malformed header counts as absent.
bool accepts_byte_ranges(const HttpResponseHead& head);
std::optional<std::uint64_t> content_length(const HttpResponseHead& head);
std::optional<std::uint64_t> content_range_start(const HttpResponseHead& head);
std::optional<std::uint64_t> content_range_total(const HttpResponseHead& head);

}  // namespace lumeroa::downloads
