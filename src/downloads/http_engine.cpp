// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/http_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "downloads/progress.h"
#include "downloads/segmented.h"
#include "downloads/segments.h"
#include "platform/disk.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace lumeroa::downloads {

namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

// The part file with its write buffer. Every way out writes the buffered bytes, so a stop
// or a failure keeps all data received so far.
class PartFile {
 public:
  ~PartFile() {
    if (is_open()) (void)flush();
  }

  std::expected<void, std::error_code> open(const fs::path& path, bool append) {
    fd_ = platform::Fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644));
    if (!is_open()) return std::unexpected(last_error());
    buffer_.reserve(kWriteBufferBytes);
    return {};
  }
  bool is_open() const { return fd_.get() >= 0; }

  std::expected<void, std::error_code> append(std::string_view chunk) {
    if (buffer_.size() + chunk.size() > kWriteBufferBytes) {
      if (auto ok = flush(); !ok) return ok;
    }
    if (chunk.size() >= kWriteBufferBytes) return platform::write_all(fd_.get(), chunk);
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    return {};
  }

  std::expected<void, std::error_code> flush() {
    auto ok = platform::write_all(fd_.get(), std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
    return ok;
  }

  // Writes out the buffer, forces the data to disk and closes.
  std::expected<void, std::error_code> finish() {
    auto flushed = flush();
    auto closed = platform::sync_and_close(fd_);
    if (!flushed) return flushed;
    return closed;
  }

 private:
  platform::Fd fd_;
  std::vector<char> buffer_;
};

// One run of the engine: decides from the response head, then streams the body.
class Run final : public HttpHandler {
 public:
  Run(const DownloadJob& job, ProgressSink& sink, std::uint64_t existing, std::stop_token stop)
      : job_(job),
        sink_(sink),
        stop_(std::move(stop)),
        existing_(existing),
        gate_(job.progress_interval),
        meter_(0, SteadyTime::clock::now()) {}

  bool on_head(const HttpResponseHead& head) override {
    const std::uint16_t status = head.status;
    if (status == 416) {
      if (existing_ == 0) return fail(DownloadError::Http{416});
      if (content_range_total(head) == existing_) {
        already_complete_ = true;
        return false;
      }
      std::error_code ec;
      fs::remove(job_.part_path, ec);
      if (ec) return fail(DownloadError::from_file_error(ec));
      return fail(DownloadError::Network{"remote file changed, restarting"});
    }
    if (status == 206 && existing_ > 0) {
      if (content_range_start(head) != existing_) {
        return fail(DownloadError::Network{"unexpected Content-Range from server"});
      }
      offset_ = existing_;
      total_ = content_range_total(head);
      supports_resume_ = true;
    } else if (status >= 200 && status < 300) {
      offset_ = 0;  // a server that ignores the range restarts the file
      total_ = content_length(head);
      supports_resume_ = accepts_byte_ranges(head);
    } else {
      return fail(DownloadError::Http{status});
    }

    if (total_) {
      const std::uint64_t remaining = *total_ > offset_ ? *total_ - offset_ : 0;
      const std::uint64_t needed =
          remaining > UINT64_MAX - kSpaceHeadroom ? UINT64_MAX : remaining + kSpaceHeadroom;
      if (auto space = platform::free_space(job_.dest_dir); space && space->available < needed) {
        return fail(DownloadError::InsufficientSpace{needed, space->available});
      }
    }

    if (auto opened = file_.open(job_.part_path, offset_ > 0); !opened) {
      return fail(DownloadError::from_file_error(opened.error()));
    }
    written_ = offset_;
    meter_ = SpeedMeter(offset_, SteadyTime::clock::now());
    sink_.report({total_, offset_, 0, supports_resume_, false});
    return true;
  }

  // The chunk passes the speed cap piece by piece, and every piece is written as soon as it
  // has passed, so a stop while the rest waits keeps it. libcurl reads nothing more while this
  // callback waits: the sender is held back by TCP itself and the transfer is paused in effect.
  // (libcurl's own receive cap is not used: it lets fast links burst far past the limit.)
  bool on_body(std::string_view chunk) override {
    if (total_ && written_ + chunk.size() > *total_) {
      return fail(DownloadError::Network{"server sent more data than announced"});
    }
    while (!chunk.empty()) {
      const std::string_view piece = chunk.substr(0, next_piece(chunk.size()));
      if (job_.rate_limiter && !job_.rate_limiter->acquire(piece.size(), stop_)) return false;
      if (auto ok = file_.append(piece); !ok) {
        return fail(DownloadError::from_file_error(ok.error()));
      }
      written_ += piece.size();
      chunk.remove_prefix(piece.size());
      const auto now = SteadyTime::clock::now();
      const double rate = meter_.update(written_, now);
      if (gate_.pass(now)) sink_.report({total_, written_, rate, supports_resume_, false});
    }
    return true;
  }

  // The body ended: last report, data to disk, size check, final name.
  std::expected<DownloadOutcome, DownloadError> finish() {
    if (!already_complete_) {
      const double rate = meter_.update(written_, SteadyTime::clock::now());
      sink_.report({total_, written_, rate, supports_resume_, false});
      if (auto ok = file_.finish(); !ok)
        return std::unexpected(DownloadError::from_file_error(ok.error()));
      if (total_ && written_ != *total_) {
        return std::unexpected(DownloadError::Network{
            fmt::format("connection closed after {} of {} bytes", written_, *total_)});
      }
    } else {
      written_ = existing_;
    }
    auto placed = platform::place_unique(job_.part_path, job_.dest_dir, job_.file_name);
    if (!placed) return std::unexpected(DownloadError::from_place_error(placed.error()));
    return DownloadOutcome{*placed, written_};
  }

  // The transfer broke off after the head was taken. With a known total the answer names
  // how far it got; otherwise (a chunked body cut before its last chunk, a reset, a receive
  // error) there is no telling how much is missing, only that the body is not whole. The
  // part file keeps every byte received either way, for a resume.
  DownloadError broken_off(const HttpFailure& failure) {
    sink_.report({total_, written_, meter_.update(written_, SteadyTime::clock::now()),
                  supports_resume_, false});
    if (auto ok = file_.flush(); !ok) return DownloadError::from_file_error(ok.error());
    if (failure.body_cut_short && total_ && written_ < *total_) {
      return DownloadError::Network{
          fmt::format("connection closed after {} of {} bytes", written_, *total_)};
    }
    return DownloadError::Network{failure.message};
  }

  const std::optional<DownloadError>& error() const { return error_; }
  bool already_complete() const { return already_complete_; }
  bool head_accepted() const { return file_.is_open(); }
  // Writes out what is buffered; used on every early exit.
  void keep_received_data() { (void)file_.flush(); }

 private:
  bool fail(DownloadError error) {
    error_ = std::move(error);
    return false;
  }

  // No larger than the cap's bucket, so that transfers sharing the cap take turns within a
  // chunk; the whole rest of the chunk when there is no cap.
  std::size_t next_piece(std::size_t left) const {
    const std::uint64_t bucket = job_.rate_limiter ? job_.rate_limiter->limit() : 0;
    if (bucket == 0) return left;
    return static_cast<std::size_t>(std::min<std::uint64_t>(left, bucket));
  }

  const DownloadJob& job_;
  ProgressSink& sink_;
  const std::stop_token stop_;
  const std::uint64_t existing_;
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> total_;
  bool supports_resume_ = false;
  std::uint64_t written_ = 0;
  bool already_complete_ = false;
  std::optional<DownloadError> error_;
  PartFile file_;
  ProgressGate gate_;
  SpeedMeter meter_;
};

}  // namespace

bool accepts_byte_ranges(const HttpResponseHead& head) {
  auto value = head.header("Accept-Ranges");
  if (!value || value->size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>((*value)[i])) != "bytes"[i]) return false;
  }
  return true;
}

std::optional<std::uint64_t> content_length(const HttpResponseHead& head) {
  auto value = head.header("Content-Length");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal(text);
}

std::optional<std::uint64_t> content_range_start(const HttpResponseHead& head) {
  auto value = head.header("Content-Range");
  if (!value || !value->starts_with("bytes")) return std::nullopt;
  std::string_view text = value->substr(5);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parse_decimal(text.substr(0, dash));
}

std::optional<std::uint64_t> content_range_total(const HttpResponseHead& head) {
  auto value = head.header("Content-Range");
  if (!value) return std::nullopt;
  const auto slash = value->find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_decimal(value->substr(slash + 1));
}

namespace {

// A fresh download worth several connections: the state to start it with, its part file made
// at the full size (allocated where the file system can, so that the disk cannot fill up under
// it mid-way). Nothing when the file is small, of unknown size or not served in ranges.
std::expected<std::optional<SegmentState>, DownloadError> plan_segments(const HttpClient& client,
                                                                        const DownloadJob& job,
                                                                        std::stop_token stop) {
  HeadOnly probe;
  (void)client.get(job.url, {"Range: bytes=0-0"}, probe, stop, job.request);
  const auto& head = probe.head();
  if (!head || head->status != 206 || content_range_start(*head) != 0) return std::nullopt;
  const auto total = content_range_total(*head);
  if (!total || *total < kSegmentedMinimum) return std::nullopt;
  const std::uint64_t needed =
      *total > UINT64_MAX - kSpaceHeadroom ? UINT64_MAX : *total + kSpaceHeadroom;
  if (auto space = platform::free_space(job.dest_dir); space && space->available < needed) {
    return std::unexpected(DownloadError::InsufficientSpace{needed, space->available});
  }
  SegmentState state{.total = *total,
                     .validator = range_validator(*head),
                     .segments = initial_segments(*total, job.connections)};
  // In this order, so that a kill at any point leaves either an empty part file (a fresh
  // start) or a state beside a part file of the full size: a part file of the full size
  // without a state would pass for a finished download. The blocks are reserved by the
  // transfer, beside its first requests.
  platform::Fd fd(::open(job.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(DownloadError::from_file_error(last_error()));
  if (auto written = write_segment_state(job.part_path, state); !written) {
    return std::unexpected(DownloadError::from_file_error(written.error()));
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(*total)) != 0) {
    const std::error_code error = last_error();
    std::error_code ec;
    fs::remove(segments_path_for(job.part_path), ec);
    fs::remove(job.part_path, ec);
    return std::unexpected(DownloadError::from_file_error(error));
  }
  return state;
}

}  // namespace

std::expected<DownloadOutcome, DownloadError> HttpEngine::download(const DownloadJob& job,
                                                                   ProgressSink& sink,
                                                                   std::stop_token stop) {
  if (job.connections > 1 || fs::exists(segments_path_for(job.part_path))) {
    // A segmented download goes on where its state says, whatever the setting is now.
    if (auto state = read_segment_state(job.part_path);
        state && file_size_or_zero(job.part_path) == state->total) {
      return download_segmented(client_, job, std::move(*state), sink, stop);
    }
    std::error_code ec;
    if (fs::remove(segments_path_for(job.part_path), ec)) {
      // A state that cannot be trusted says nothing about the part file's bytes.
      fs::remove(job.part_path, ec);
    }
    if (job.connections > 1 && file_size_or_zero(job.part_path) == 0) {
      auto planned = plan_segments(client_, job, stop);
      if (!planned) return std::unexpected(planned.error());
      if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
      if (*planned) return download_segmented(client_, job, std::move(**planned), sink, stop);
    }
  }
  const std::uint64_t existing = file_size_or_zero(job.part_path);
  std::vector<std::string> headers;
  if (existing > 0) headers.push_back(fmt::format("Range: bytes={}-", existing));

  Run run(job, sink, existing, stop);
  auto ended = client_.get(job.url, headers, run, stop, job.request);
  if (run.error()) {
    run.keep_received_data();
    return std::unexpected(*run.error());
  }
  // A stop that ended the wait for the speed cap ends the transfer from inside the handler,
  // which the client may see before its own stop callback has run.
  if (ended &&
      (*ended == HttpEnd::Canceled || (*ended == HttpEnd::Stopped && stop.stop_requested()))) {
    run.keep_received_data();
    return std::unexpected(DownloadError::Canceled{});
  }
  if (run.already_complete()) return run.finish();
  if (!ended) {
    if (run.head_accepted()) return std::unexpected(run.broken_off(ended.error()));
    return std::unexpected(DownloadError::Network{ended.error().message});
  }
  if (*ended != HttpEnd::Complete) {
    // Only a refusal of the run itself stops a transfer, and that carries its error.
    run.keep_received_data();
    return std::unexpected(DownloadError::Network{"the transfer stopped before its end"});
  }
  // The body is known complete; finish() still checks it against the announced total.
  return run.finish();
}

}  // namespace lumeroa::downloads
