// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/segmented.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "downloads/http_engine.h"
#include "downloads/progress.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace lumeroa::downloads {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Often, so that a killed run leaves little to fetch again; the sync that comes before each
// state runs beside the transfer, which it would otherwise hold up.
constexpr auto kSaveInterval = std::chrono::milliseconds(250);
// Connections that end without bringing a byte, one after another, before the run gives up
// and leaves the rest to the manager's retries.
constexpr int kFruitlessLimit = 12;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Reserves the file's blocks, so that the disk cannot fill up under the download mid-way. The
// file has its full size already, so any other failure only leaves it sparse.
int allocate(int fd, off_t size) {
  while (::fallocate(fd, 0, 0, size) != 0) {
    if (errno == EINTR) continue;
    return errno == ENOSPC || errno == EDQUOT ? errno : 0;
  }
  return 0;
}

class Driver;

// One connection: the rest of one segment, asked for with a byte range.
class Leg final : public HttpHandler {
 public:
  enum class End { Running, SegmentDone, Refused, Failed };

  Leg(Driver& driver, std::uint64_t segment_start, std::uint64_t position)
      : driver_(driver), segment_start(segment_start), position(position) {}

  bool on_head(const HttpResponseHead& head) override;
  bool on_body(std::string_view chunk) override;

  Driver& driver_;
  std::uint64_t segment_start;   // which segment it fetches (a segment's start never moves)
  std::uint64_t position;        // the file offset of its next byte
  std::uint64_t answer_end = 0;  // the end of the range the server is sending
  bool received = false;         // a byte of the body arrived
  End end = End::Running;
  std::optional<DownloadError> failure;
};

class Driver {
 public:
  Driver(const HttpClient& client, const DownloadJob& job, SegmentState state, ProgressSink& sink,
         std::stop_token stop)
      : client_(client),
        job_(job),
        sink_(sink),
        stop_(std::move(stop)),
        state_(std::move(state)),
        requests_(client),
        max_legs_(std::max<std::uint32_t>(1, job.connections)),
        gate_(job.progress_interval),
        meter_(state_.done_bytes(), Clock::now()) {}

  std::expected<DownloadOutcome, DownloadError> run();

  // The callbacks of the legs (on this thread, inside `requests_.run`).
  bool head(Leg& leg, const HttpResponseHead& head);
  bool body(Leg& leg, std::string_view chunk);

 private:
  Segment* segment_at(std::uint64_t start) {
    for (Segment& segment : state_.segments) {
      if (segment.start == start) return &segment;
    }
    return nullptr;
  }
  std::vector<bool> busy() const {
    std::vector<bool> marks(state_.segments.size(), false);
    for (const auto& [id, leg] : legs_) {
      for (std::size_t i = 0; i < state_.segments.size(); ++i) {
        if (state_.segments[i].start == leg->segment_start) marks[i] = true;
      }
    }
    return marks;
  }
  bool start_leg(const Segment& segment);
  // Gives free connection slots work: a segment nobody fetches, else half of the largest rest.
  bool schedule();
  void ended(ParallelRequests::Id id, const std::expected<HttpEnd, HttpFailure>& result);
  // Syncs the data and writes the state that counts it, waiting for both.
  std::expected<void, DownloadError> save();
  // Writes the state of the last background sync once that has ended, and starts the next
  // one when it is due; never waits.
  std::expected<void, DownloadError> save_in_background();
  // Waits for the allocation, once: its outcome.
  std::expected<void, DownloadError> allocated();
  void report(bool force);
  // Stops every connection (their handlers hear nothing more).
  void drop_all();
  DownloadError changed();

  const HttpClient& client_;
  const DownloadJob& job_;
  ProgressSink& sink_;
  const std::stop_token stop_;
  SegmentState state_;
  platform::Fd fd_;
  ParallelRequests requests_;
  std::map<ParallelRequests::Id, std::unique_ptr<Leg>> legs_;
  std::uint32_t max_legs_;
  ProgressGate gate_;
  SpeedMeter meter_;
  Clock::time_point saved_at_ = Clock::now();
  // The sync running in the background, and the state taken before it started (everything
  // that state counts had been written by then, so the sync covers it).
  std::future<int> syncing_;
  std::optional<SegmentState> synced_state_;
  // The blocks are reserved while the connections are made and the first answers come: instant
  // on most file systems, it takes tens of milliseconds per hundred megabytes on others
  // (tmpfs). The first write waits for it (a write beside it would only spin on the file's
  // lock); the data meanwhile waits in the sockets.
  std::future<int> allocating_;
  bool unsaved_ = false;
  bool save_now_ = false;  // a segment was finished: its state goes to disk at once
  bool file_changed_ = false;
  std::optional<DownloadError> fatal_;
  std::optional<DownloadError> last_failure_;
  int fruitless_ = 0;
};

bool Leg::on_head(const HttpResponseHead& head) {
  return driver_.head(*this, head);
}

bool Leg::on_body(std::string_view chunk) {
  return driver_.body(*this, chunk);
}

bool Driver::head(Leg& leg, const HttpResponseHead& head) {
  const std::uint16_t status = head.status;
  if (status == 206) {
    const auto start = content_range_start(head);
    const auto total = content_range_total(head);
    // A server that ignores If-Range still names the version it sends.
    const std::string validator = range_validator(head);
    if (total != state_.total ||
        (!state_.validator.empty() && !validator.empty() && validator != state_.validator)) {
      file_changed_ = true;
      return false;
    }
    if (start != leg.position) {
      leg.end = Leg::End::Failed;
      leg.failure = DownloadError::Network{"unexpected Content-Range from server"};
      return false;
    }
    const auto length = content_length(head);
    leg.answer_end = length ? *start + *length : state_.total;
    return true;
  }
  if (status >= 200 && status < 300) {
    // The whole file instead of the range: either it changed (If-Range no longer matches) or
    // this server does not serve ranges on this connection.
    const std::string validator = range_validator(head);
    const auto length = content_length(head);
    if ((!state_.validator.empty() && !validator.empty() && validator != state_.validator) ||
        (length && *length != state_.total)) {
      file_changed_ = true;
      return false;
    }
    if (legs_.size() > 1) {
      leg.end = Leg::End::Refused;
      return false;
    }
    // The only connection left: the whole answer is the file, read from its first byte (what
    // is on disk already is the same data and is written over).
    state_.segments = {Segment{0, state_.total, 0}};
    leg.segment_start = 0;
    leg.position = 0;
    leg.answer_end = state_.total;
    unsaved_ = true;
    return true;
  }
  if (status == 416) {
    file_changed_ = true;  // a range inside the file it had is no longer in it
    return false;
  }
  leg.end = Leg::End::Refused;
  leg.failure = DownloadError::Http{status};
  return false;
}

bool Driver::body(Leg& leg, std::string_view chunk) {
  Segment* segment = segment_at(leg.segment_start);
  if (segment == nullptr) return false;
  if (auto reserved = allocated(); !reserved) {
    fatal_ = reserved.error();
    return false;
  }
  leg.received = true;
  while (!chunk.empty()) {
    // The segment may have been cut shorter since the range was asked for.
    const std::uint64_t room = segment->end > leg.position ? segment->end - leg.position : 0;
    if (room == 0) break;
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), room));
    if (const std::uint64_t bucket = job_.rate_limiter ? job_.rate_limiter->limit() : 0) {
      piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, bucket));
    }
    if (job_.rate_limiter && !job_.rate_limiter->acquire(piece, stop_)) return false;
    for (std::size_t written = 0; written < piece;) {
      const ssize_t n = ::pwrite(fd_.get(), chunk.data() + written, piece - written,
                                 static_cast<off_t>(leg.position + written));
      if (n < 0) {
        if (errno == EINTR) continue;
        fatal_ = DownloadError::from_file_error(last_error());
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    leg.position += piece;
    segment->done = leg.position - segment->start;
    chunk.remove_prefix(piece);
    unsaved_ = true;
    report(false);
  }
  if (!segment->finished()) return true;
  save_now_ = true;
  leg.end = Leg::End::SegmentDone;
  // The answer goes on past the segment's new end: the connection is given up.
  return leg.answer_end <= segment->end;
}

bool Driver::start_leg(const Segment& segment) {
  auto leg = std::make_unique<Leg>(*this, segment.start, segment.next());
  std::vector<std::string> headers{
      fmt::format("Range: bytes={}-{}", segment.next(), segment.end - 1)};
  if (!state_.validator.empty()) headers.push_back("If-Range: " + state_.validator);
  auto id = requests_.start(job_.url, headers, *leg, job_.request);
  if (!id) {
    fatal_ = DownloadError::Network{id.error().message};
    return false;
  }
  legs_.emplace(*id, std::move(leg));
  return true;
}

bool Driver::schedule() {
  bool started = false;
  while (legs_.size() < max_legs_) {
    const auto marks = busy();
    std::optional<std::size_t> free;
    for (std::size_t i = 0; i < state_.segments.size(); ++i) {
      if (!marks[i] && !state_.segments[i].finished()) {
        free = i;
        break;
      }
    }
    if (!free) free = steal_half(state_.segments, marks);
    if (!free) break;
    if (!start_leg(state_.segments[*free])) break;
    started = true;
  }
  return started;
}

void Driver::ended(ParallelRequests::Id id, const std::expected<HttpEnd, HttpFailure>& result) {
  const auto it = legs_.find(id);
  if (it == legs_.end()) return;
  const std::unique_ptr<Leg> leg = std::move(it->second);
  legs_.erase(it);
  const Segment* segment = segment_at(leg->segment_start);
  if (leg->end == Leg::End::SegmentDone || (segment != nullptr && segment->finished())) {
    fruitless_ = 0;
    return;
  }
  if (leg->received) fruitless_ = 0;
  ++fruitless_;
  if (leg->failure) {
    last_failure_ = leg->failure;
  } else if (!result) {
    last_failure_ = DownloadError::Network{result.error().message};
  } else {
    last_failure_ = DownloadError::Network{"the server ended a range before its end"};
  }
  // Refused outright (another status, no connection, nothing received): the server wants
  // fewer connections. Its segment waits for one of the others.
  if (!leg->received && !legs_.empty()) {
    max_legs_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(legs_.size()));
  }
}

std::expected<void, DownloadError> Driver::save_in_background() {
  if (syncing_.valid()) {
    if (syncing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
    const int failed = syncing_.get();
    if (failed != 0) {
      return std::unexpected(
          DownloadError::from_file_error(std::error_code(failed, std::generic_category())));
    }
    if (auto written = write_segment_state(job_.part_path, *synced_state_); !written) {
      return std::unexpected(DownloadError::from_file_error(written.error()));
    }
    synced_state_.reset();
  }
  if (!save_now_ && !(unsaved_ && Clock::now() - saved_at_ >= kSaveInterval)) return {};
  synced_state_ = state_;
  syncing_ =
      std::async(std::launch::async, [fd = fd_.get()] { return ::fdatasync(fd) == 0 ? 0 : errno; });
  unsaved_ = false;
  save_now_ = false;
  saved_at_ = Clock::now();
  return {};
}

std::expected<void, DownloadError> Driver::allocated() {
  if (!allocating_.valid()) return {};
  if (const int failed = allocating_.get(); failed != 0) {
    return std::unexpected(
        DownloadError::from_file_error(std::error_code(failed, std::generic_category())));
  }
  return {};
}

std::expected<void, DownloadError> Driver::save() {
  if (syncing_.valid()) {
    syncing_.wait();
    (void)syncing_.get();
    synced_state_.reset();
    unsaved_ = true;  // whatever it was for is written again below
  }
  if (!unsaved_) return {};
  if (::fdatasync(fd_.get()) != 0)
    return std::unexpected(DownloadError::from_file_error(last_error()));
  if (auto written = write_segment_state(job_.part_path, state_); !written) {
    return std::unexpected(DownloadError::from_file_error(written.error()));
  }
  unsaved_ = false;
  save_now_ = false;
  saved_at_ = Clock::now();
  return {};
}

void Driver::report(bool force) {
  const auto now = Clock::now();
  const std::uint64_t done = state_.done_bytes();
  const double rate = meter_.update(done, now);
  if (force || gate_.pass(now)) sink_.report({state_.total, done, rate, true, false});
}

void Driver::drop_all() {
  for (const auto& [id, leg] : legs_) requests_.cancel(id);
  legs_.clear();
}

DownloadError Driver::changed() {
  drop_all();
  if (syncing_.valid()) syncing_.wait();
  if (allocating_.valid()) allocating_.wait();
  fd_ = platform::Fd();
  std::error_code ec;
  fs::remove(segments_path_for(job_.part_path), ec);
  fs::remove(job_.part_path, ec);
  return DownloadError::Network{"remote file changed, restarting"};
}

std::expected<DownloadOutcome, DownloadError> Driver::run() {
  fd_ = platform::Fd(::open(job_.part_path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd_.get() < 0) return std::unexpected(DownloadError::from_file_error(last_error()));
  // Again on a resume: a run killed before its allocation ended left the file sparse.
  allocating_ = std::async(std::launch::async, [fd = fd_.get(), size = state_.total] {
    return allocate(fd, static_cast<off_t>(size));
  });
  report(true);
  schedule();
  while (!state_.finished()) {
    if (legs_.empty()) {
      // Nobody fetches and nothing could be started: the server refuses every connection.
      fatal_ = fatal_.value_or(
          last_failure_.value_or(DownloadError::Network{"no connection could be made"}));
      break;
    }
    // Back often enough to keep the state on disk close behind the data.
    for (const auto& done : requests_.run(std::chrono::milliseconds(50), stop_)) {
      ended(done.id, done.result);
    }
    if (stop_.stop_requested() || fatal_ || file_changed_) break;
    if (fruitless_ >= kFruitlessLimit) {
      fatal_ = last_failure_.value_or(DownloadError::Network{"the connections keep failing"});
      break;
    }
    if (auto saved = save_in_background(); !saved) {
      fatal_ = saved.error();
      break;
    }
    schedule();
  }
  if (file_changed_) return std::unexpected(changed());
  drop_all();
  report(true);
  if (auto reserved = allocated(); !reserved && !fatal_) fatal_ = reserved.error();
  if (auto saved = save(); !saved && !fatal_) fatal_ = saved.error();
  if (stop_.stop_requested() && !state_.finished()) {
    return std::unexpected(DownloadError::Canceled{});
  }
  if (fatal_) return std::unexpected(*fatal_);

  if (auto closed = platform::sync_and_close(fd_); !closed) {
    return std::unexpected(DownloadError::from_file_error(closed.error()));
  }
  // A crash from here on leaves a whole part file without its state, which the next run's
  // range request finds complete.
  std::error_code ec;
  fs::remove(segments_path_for(job_.part_path), ec);
  auto placed = platform::place_unique(job_.part_path, job_.dest_dir, job_.file_name);
  if (!placed) return std::unexpected(DownloadError::from_place_error(placed.error()));
  return DownloadOutcome{*placed, state_.total};
}

}  // namespace

std::string range_validator(const HttpResponseHead& head) {
  if (auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return std::string(*etag);
  }
  if (auto modified = head.header("Last-Modified"); modified && !modified->empty()) {
    return std::string(*modified);
  }
  return {};
}

std::expected<DownloadOutcome, DownloadError> download_segmented(const HttpClient& client,
                                                                 const DownloadJob& job,
                                                                 SegmentState state,
                                                                 ProgressSink& sink,
                                                                 std::stop_token stop) {
  Driver driver(client, job, std::move(state), sink, std::move(stop));
  return driver.run();
}

}  // namespace lumeroa::downloads
