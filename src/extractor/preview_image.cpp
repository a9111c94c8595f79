// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/preview_image.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"

namespace lumeroa::extractor {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kExtensions = {"jpg", "png", "gif", "webp"};

// Asked for, not relied on: the content decides what is kept.
constexpr std::string_view kAcceptImages =
    "Accept: image/webp,image/png,image/jpeg,image/gif;q=0.9,*/*;q=0.1";

// The SHA-256 of `text` as 64 lower-case hexadecimal characters; empty when OpenSSL fails.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

// A copy's file name starts with its hash; a temporary file (platform::write_file_atomically
// writes ".<name>.<pid>" first) with a dot.
bool is_temporary(const fs::path& path) {
  return path.filename().native().starts_with('.');
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A stop token that fires when the caller's does or when `limit` has passed, whichever is
// first. The timer thread ends as soon as the deadline is destroyed.
class Deadline {
 public:
  Deadline(std::stop_token stop, std::chrono::milliseconds limit)
      : follow_(std::move(stop), RequestStop{&source_}),
        timer_([this, limit](std::stop_token ended) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait_for(lock, ended, limit, [] { return false; });
          if (!ended.stop_requested()) source_.request_stop();
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct RequestStop {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };

  std::stop_source source_;
  std::stop_callback<RequestStop> follow_;
  std::jthread timer_;  // last: it is stopped and joined before the rest goes
};

// Keeps a 2xx body of at most the cap; anything else ends the transfer.
class ImageBody final : public downloads::HttpHandler {
 public:
  bool on_head(const downloads::HttpResponseHead& head) override {
    accepted_ = head.status >= 200 && head.status <= 299;
    return accepted_;
  }
  bool on_body(std::string_view chunk) override {
    if (chunk.size() > PreviewCache::kMaxImageBytes - body_.size()) {
      accepted_ = false;  // too large: none of it is kept
      body_.clear();
      return false;
    }
    body_.append(chunk);
    return true;
  }

  bool accepted() const { return accepted_; }
  const std::string& body() const { return body_; }

 private:
  bool accepted_ = false;
  std::string body_;
};

}  // namespace

std::optional<std::string_view> sniff_image_extension(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\xFF\xD8\xFF"sv)) return "jpg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n"sv)) return "png";
  if (bytes.starts_with("GIF87a"sv) || bytes.starts_with("GIF89a"sv)) return "gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
    return "webp";
  }
  return std::nullopt;
}

PreviewCache::PreviewCache(fs::path folder, const downloads::HttpClient& client,
                           std::chrono::milliseconds deadline)
    : folder_(std::move(folder)), client_(client), deadline_(deadline) {}

std::optional<fs::path> PreviewCache::fetch(const std::string& url, std::stop_token stop) const {
  const std::string name = sha256_hex(url);
  if (name.empty()) return std::nullopt;
  for (const std::string_view extension : kExtensions) {
    fs::path kept = folder_ / (name + "." + std::string(extension));
    if (!is_plain_file(kept)) continue;
    // The time of last use, by which pruning keeps the copies.
    std::error_code ec;
    fs::last_write_time(kept, fs::file_time_type::clock::now(), ec);
    return kept;
  }

  ImageBody body;
  {
    const Deadline deadline(std::move(stop), deadline_);
    const auto ended = client_.get(url, {std::string(kAcceptImages)}, body, deadline.token());
    if (!ended || *ended != downloads::HttpEnd::Complete || !body.accepted()) return std::nullopt;
  }
  const auto extension = sniff_image_extension(body.body());
  if (!extension) return std::nullopt;

  if (!platform::make_private_dir(folder_)) return std::nullopt;
  fs::path target = folder_ / (name + "." + std::string(*extension));
  if (!platform::write_file_atomically(target, body.body(), 0600)) return std::nullopt;
  return target;
}

void PreviewCache::prune() const {
  struct Copy {
    fs::file_time_type used;
    fs::path path;
  };
  std::vector<Copy> copies;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
    const fs::path& path = it->path();
    const auto used = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    if (is_temporary(path) || now - used > kUnusedFor) {
      fs::remove(path, entry_ec);
    } else {
      copies.push_back({used, path});
    }
  }
  if (copies.size() <= kMaxFiles) return;
  std::sort(copies.begin(), copies.end(),
            [](const Copy& a, const Copy& b) { return a.used > b.used; });
  for (auto it = copies.begin() + kMaxFiles; it != copies.end(); ++it) {
    fs::remove(it->path, ec);
  }
}

std::uint64_t PreviewCache::bytes() const {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
    const auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

std::uint64_t PreviewCache::clear() const {
  std::uint64_t freed = 0;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
    files.push_back(it->path());
  }
  // Removed after the listing: a folder changed under its iterator may skip entries.
  for (const fs::path& file : files) {
    std::error_code entry_ec;
    const auto size = fs::file_size(file, entry_ec);
    if (fs::remove(file, entry_ec) && !entry_ec) freed += size;
  }
  return freed;
}

}  // namespace lumeroa::extractor
