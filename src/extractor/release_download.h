// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "downloads/download_error.h"
#include "downloads/http_client.h"
#include "platform/disk.h"

namespace lumeroa::extractor {

using FreeSpace = std::function<std::optional<platform::DiskSpace>(const std::filesystem::path&)>;
// Bytes received so far, and the total they are measured against (0 when unknown).
using ByteProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

// One release file to fetch into `target`, hashed as it arrives.
struct ReleaseDownload {
  std::string url;
  std::filesystem::path target;        // created or truncated; removed again on every failure
  std::filesystem::path space_folder;  // the folder whose free space is checked
  // The pinned size: the progress total, and a file that grows past it fails at once with
  // `too_long`. Without it, the announced Content-Length is the progress total and
  // `max_size` bounds the file.
  std::optional<std::uint64_t> exact_size;
  std::uint64_t max_size = 0;
  // Space needed is `space_factor` × the size (pinned or announced) plus 200 MiB; an unknown
  // size or free space skips the check.
  std::uint64_t space_factor = 3;
  downloads::DownloadError too_long = downloads::DownloadError::Io{"the file is too large"};
};

// What arrived: the file at `target`, complete and forced to disk.
struct ReceivedFile {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
};

// GETs the file (no Range: always from the first byte) and streams it to `target` while
// hashing it with SHA-256; the file is never read back. Reports {downloaded, total} through
// `report` at most every 500 ms and once at the end. A status outside 200–299 is `Http`; the
// client's failures are `Network`; file errors are converted; not enough space is
// `InsufficientSpace`; the stop token is `Canceled`. On any failure the target is removed.
std::expected<ReceivedFile, downloads::DownloadError> fetch_release_file(
    const downloads::HttpClient& client, const ReleaseDownload& download,
    const FreeSpace& free_space, const ByteProgress& report, std::stop_token stop);

}  // namespace lumeroa::extractor
