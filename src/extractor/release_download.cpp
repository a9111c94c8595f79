// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/release_download.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/fd.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace {

namespace fs = std::filesystem;
using downloads::DownloadError;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock from the handler's construction, so the first report comes no
// sooner than 500 ms in.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);
constexpr std::uint64_t kSpaceHeadroom = 200ULL * 1024 * 1024;

// Stops at the maximum instead of wrapping: a wrapped sum would be small and let the space check
// pass.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
// The test for a zero factor keeps the division defined; the product is then 0. With factor 3, any
// size above UINT64_MAX / 3 gives UINT64_MAX.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t factor) {
  return factor != 0 && a > UINT64_MAX / factor ? UINT64_MAX : a * factor;
}

// Writes the high four bits of each byte first, so 0xAF becomes "af".
std::string lower_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

// A value that is not purely digits counts as unknown, not as an error. Nineteen digits are at
// most 10^19 - 1, which is below 2^64 (about 1.8 × 10^19), so the sum below cannot overflow.
std::optional<std::uint64_t> announced_length(const downloads::HttpResponseHead& head) {
  const auto length = head.header("Content-Length");
  if (!length || length->empty() || length->size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : *length) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Receives the release file: checks status and space on the head, then streams the body to
// the target while hashing it, and never lets it grow past its bound.
class Transfer final : public downloads::HttpHandler {
 public:
  // Keeps references to all three arguments, so they must outlive the transfer.
  Transfer(const ReleaseDownload& download, const FreeSpace& free_space, const ByteProgress& report)
      : download_(download),
        free_space_(free_space),
        report_(report),
        digest_(EVP_MD_CTX_new()),
        last_report_(Clock::now()),
        total_(download.exact_size.value_or(0)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool on_head(const downloads::HttpResponseHead& head) override {
    if (head.status < 200 || head.status > 299) return fail(DownloadError::Http{head.status});
    const auto announced = announced_length(head);
    // A pinned size takes precedence over the header. Without one, an announced length above the
    // maximum fails here, before the target is opened.
    if (!download_.exact_size && announced) {
      if (*announced > download_.max_size) return fail(download_.too_long);
      total_ = *announced;
    }
    const std::optional<std::uint64_t> size =
        download_.exact_size ? download_.exact_size : announced;
    if (free_space_ && size) {
      // For 100 MiB and a factor of 3, needed is 300 MiB and at least 500 MiB must be available.
      // The error carries the 300 MiB, without the headroom.
      const std::uint64_t needed = saturating_multiply(*size, download_.space_factor);
      if (auto space = free_space_(download_.space_folder);
          space && space->available < saturating_add(needed, kSpaceHeadroom)) {
        return fail(DownloadError::InsufficientSpace{needed, space->available});
      }
    }
    // O_TRUNC matches a request that starts at the first byte, and O_NOFOLLOW makes the open fail
    // when the target itself is a symbolic link.
    fd_ = platform::Fd(::open(download_.target.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd_.get() < 0) {
      return fail(DownloadError::from_file_error({errno, std::generic_category()}));
    }
    // The constructor cannot report a failed context allocation, so the null test is made here,
    // before any body arrives.
    if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1) {
      return fail(DownloadError::Io{"the SHA-256 digest cannot be computed"});
    }
    return true;
  }

  bool on_body(std::string_view chunk) override {
    received_ += chunk.size();
    // Checked before the chunk is written: a file that is too long is wrong whatever follows.
    if (received_ > download_.exact_size.value_or(download_.max_size)) {
      return fail(download_.too_long);
    }
    // The digest takes the same chunks in the same order as the file, which is why the file need
    // not be read back.
    if (EVP_DigestUpdate(digest_.get(), chunk.data(), chunk.size()) != 1) {
      return fail(DownloadError::Io{"the SHA-256 digest cannot be computed"});
    }
    if (auto written = platform::write_all(fd_.get(), chunk); !written) {
      return fail(DownloadError::from_file_error(written.error()));
    }
    const auto now = Clock::now();
    if (now - last_report_ >= kProgressInterval) {
      report();
      last_report_ = now;
    }
    return true;
  }

  // The outcome of the request: on success the file is on disk, whole as far as HTTP can tell.
  std::expected<ReceivedFile, DownloadError> conclude(
      const std::expected<downloads::HttpEnd, downloads::HttpFailure>& ended) {
    // The handler's own error goes first: it names the cause, while the client's result only tells
    // how the refused transfer ended.
    if (error_) return std::unexpected(*error_);
    // The client's failures carry no status, so every one of them is a network error, as for
    // direct downloads.
    if (!ended) return std::unexpected(DownloadError::Network{ended.error().message});
    if (*ended == downloads::HttpEnd::Canceled) return std::unexpected(DownloadError::Canceled{});
    if (fd_.get() < 0) return std::unexpected(DownloadError::Io{"no response body"});
    // Write errors that surface only on sync or close still turn the transfer into a failure here.
    if (auto closed = platform::sync_and_close(fd_); !closed) {
      return std::unexpected(DownloadError::from_file_error(closed.error()));
    }
    // Not held to the interval, so a transfer shorter than 500 ms is reported too.
    report();
    std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
    unsigned int size = 0;
    // Finalizing ends the digest, so conclude can be used only once per transfer.
    if (EVP_DigestFinal_ex(digest_.get(), bytes.data(), &size) != 1) {
      return std::unexpected(DownloadError::Io{"the SHA-256 digest cannot be computed"});
    }
    return ReceivedFile{received_, lower_hex(bytes.data(), size)};
  }

  void close() { fd_.reset(); }

 private:
  // Returns false so that a callback can record the error and end the transfer in one statement.
  bool fail(DownloadError error) {
    error_ = std::move(error);
    return false;
  }
  void report() {
    if (report_) report_(received_, total_);
  }

  const ReleaseDownload& download_;
  const FreeSpace& free_space_;
  const ByteProgress& report_;
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest_;
  Clock::time_point last_report_;
  // Stays 0, meaning unknown, when there is neither a pinned size nor a usable Content-Length.
  std::uint64_t total_ = 0;
  std::uint64_t received_ = 0;
  // Still negative in conclude when no head was accepted, which is how a missing body is noticed.
  platform::Fd fd_;
  std::optional<DownloadError> error_;
};

}  // namespace

std::expected<ReceivedFile, DownloadError> fetch_release_file(const downloads::HttpClient& client,
                                                              const ReleaseDownload& download,
                                                              const FreeSpace& free_space,
                                                              const ByteProgress& report,
                                                              std::stop_token stop) {
  // The client drives the handler's callbacks during get; conclude then turns both sides' results
  // into one outcome.
  Transfer transfer(download, free_space, report);
  const auto ended = client.get(download.url, {}, transfer, stop);
  auto received = transfer.conclude(ended);
  if (!received) {
    // A failed conclude can return with the descriptor still open, so it is closed before the file
    // is removed.
    transfer.close();
    std::error_code ec;
    // The removal's own error is ignored so that the caller gets the transfer's error. It also
    // runs when the head was refused before the open, so a file already at the target goes too.
    fs::remove(download.target, ec);  // nothing of a failed transfer is kept
  }
  return received;
}

}  // namespace lumeroa::extractor
