// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "downloads/http_client.h"

namespace lumeroa::extractor {

// The file extension of the picture that `bytes` start with: "jpg", "png", "gif" or "webp";
// nothing for anything else. SVG is never one: it is a document that can carry scripts.
std::optional<std::string_view> sniff_image_extension(std::string_view bytes);

// Local copies of the pictures that pages offer (the extractor's thumbnails). The screens may
// not load remote images, so they show these copies through the asset endpoint. A copy is
// named by the SHA-256 of its address and the extension its content shows, in a folder that
// nothing else writes; it appears under that name whole or not at all. Failures only mean
// that there is no picture: nothing is reported and nothing throws. Thread-safe.
class PreviewCache {
 public:
  static constexpr std::size_t kMaxImageBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kMaxFiles = 300;
  static constexpr std::chrono::hours kUnusedFor{24 * 30};

  // `deadline` bounds every fetch as a whole, however slowly the server answers.
  PreviewCache(std::filesystem::path folder, const downloads::HttpClient& client,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

  // The local copy of the picture at `url`. One already kept is answered without a request
  // (and counts as used just now); otherwise the picture is fetched and kept when the answer
  // is a 2xx of at most 8 MiB that is a JPEG, PNG, GIF or WebP image. Nothing on any
  // failure, when `stop` fires or when the deadline passes.
  std::optional<std::filesystem::path> fetch(const std::string& url, std::stop_token stop) const;

  // Removes what interrupted writes left behind, the copies not used for 30 days, and all but
  // the 300 most recently used.
  void prune() const;

  // The bytes the copies take; `clear` removes them all and answers that figure.
  std::uint64_t bytes() const;
  std::uint64_t clear() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  const downloads::HttpClient& client_;
  std::chrono::milliseconds deadline_;
};

}  // namespace lumeroa::extractor
