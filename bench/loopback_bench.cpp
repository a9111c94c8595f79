// SPDX-License-Identifier: GPL-3.0-or-later
// The loopback server under load: commands per second over keep-alive connections with 1, 16
// and 256 clients; 10,000 events fanned out to 100 event streams; a 1 GiB file through the
// asset endpoint against nginx serving the same file with sendfile. The server runs in this
// process on a fresh application; every client is a thread with a blocking socket, so the
// clients share the machine's cores with the server, as a browser on the same desktop does.
// See bench/README.md.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_state.h"
#include "bench_files.h"
#include "shell/loopback/event_stream_parser.h"
#include "shell/loopback/loopback_server.h"

// posix_spawn takes the environment explicitly, and this hands nginx the one of this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumeroa;
using Clock = std::chrono::steady_clock;

// The server is created with this token and the requests to it repeat it: commands in an
// Authorization header, event streams and assets in the `token` query parameter.
constexpr const char* kToken = "5a1e7c0de5a1e7c0de5a1e7c0de5a1e7c0de5a1e7c0de5a1e7c0de5a1e7c0de0";

constexpr int kClientLevels[] = {1, 16, 256};
// main prints the counts of these two durations followed by "s", so both have to stay in whole
// seconds.
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kMeasured = std::chrono::seconds(4);

constexpr int kStreams = 100;
constexpr int kEvents = 10'000;
// With no stream making progress for this long after the last event, the rest never come.
constexpr auto kEventStall = std::chrono::seconds(10);

// Keep this a whole number of GiB, because main prints it as kFileSize >> 30.
constexpr std::uint64_t kFileSize = 1ULL << 30;
constexpr int kFileRuns = 3;
constexpr std::size_t kReadBuffer = 1 << 20;

// A client gives up on an answer after this long: a hang shows as an error, not a stuck run.
constexpr auto kReceiveTimeout = std::chrono::seconds(10);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- raw HTTP/1.1 over blocking sockets ------------------------------------------------------

int connect_to(int port, std::chrono::milliseconds receive_timeout) {
  // Close-on-exec keeps the clients' sockets out of the nginx process that is spawned later.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Without TCP_NODELAY the kernel may hold back a small segment while earlier data is
  // unacknowledged, and that wait would count as server latency.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // timeval wants seconds and microseconds apart: 500 ms becomes 0 s and 500,000 us, 10 s becomes
  // 10 s and 0 us. A timeout of zero would mean waiting without limit.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(receive_timeout).count();
  const timeval timeout{.tv_sec = static_cast<time_t>(micros / 1'000'000),
                        .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// One send may take only part of the bytes, so the loop drops what was taken and goes on with the
// rest. MSG_NOSIGNAL turns a closed peer into an error return.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Header names are compared without regard to case. The casts matter because tolower is undefined
// for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An empty content_length means the header was absent, which read_body treats differently from a
// length of 0. A status of 0 means that no number could be read.
struct Head {
  int status = 0;
  std::string status_line;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool close = false;  // the server ends the connection after this answer
};

// Expects text in which at least the status line still has its line end; read_head passes the head
// up to and including the last header's "\r\n".
Head parse_head(std::string_view text) {
  Head head;
  const auto first_end = text.find("\r\n");
  head.status_line = std::string(text.substr(0, first_end));
  // In "HTTP/1.1 200 OK" the version and the space take 9 characters, so the status is characters
  // 9 to 11. A shorter line leaves it at 0.
  if (head.status_line.size() >= 12) {
    (void)std::from_chars(head.status_line.data() + 9, head.status_line.data() + 12, head.status);
  }
  std::size_t at = first_end + 2;
  while (at < text.size()) {
    const auto end = text.find("\r\n", at);
    const std::string_view line = text.substr(at, end - at);
    at = end == std::string_view::npos ? text.size() : end + 2;
    const auto colon = line.find(':');
    // Lines without a colon are skipped instead of failing the whole head.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (iequals(name, "content-length")) {
      std::uint64_t length = 0;
      (void)std::from_chars(value.data(), value.data() + value.size(), length);
      head.content_length = length;
    } else if (iequals(name, "transfer-encoding")) {
      head.chunked = value.find("chunked") != std::string_view::npos;
    } else if (iequals(name, "connection")) {
      head.close = iequals(value, "close");
    }
  }
  // HTTP/1.0 connections end after one answer by default. Such an answer counts as closing
  // whatever its Connection header says, and the client then reconnects.
  if (head.status_line.starts_with("HTTP/1.0") && !head.close) head.close = true;
  return head;
}

// Undoes the chunked transfer coding as the bytes arrive.
class Dechunker {
 public:
  // Appends the payload carried by `raw` to `out`; false on a malformed frame.
  bool feed(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size() && state_ != State::Done) {
      switch (state_) {
        case State::Size: {
          const auto end = raw.find('\n', i);
          // A size line may arrive in pieces, so they collect in line_ until the newline comes.
          // For "1a\r\n" line_ holds "1a\r"; from_chars reads base 16, stops at the "\r" and gives
          // 26. A chunk extension after the digits is passed over the same way.
          line_.append(raw.substr(i, end == std::string_view::npos ? end : end - i));
          if (end == std::string_view::npos) return true;
          i = end + 1;
          std::uint64_t size = 0;
          const auto [rest, error] =
              std::from_chars(line_.data(), line_.data() + line_.size(), size, 16);
          // No digits at all, or a number too large for 64 bits, makes the frame malformed.
          if (error != std::errc{} || rest == line_.data()) return false;
          line_.clear();
          left_ = size;
          // The chunk of size 0 marks the end of the data; only trailer lines and a blank line
          // follow it.
          state_ = size == 0 ? State::Trailer : State::Data;
          break;
        }
        case State::Data: {
          // Takes what is left of the chunk or of the input, whichever is less. With 26 bytes due
          // and 10 at hand, 10 are copied and 16 stay in left_ for the next call.
          const auto take =
              static_cast<std::size_t>(std::min<std::uint64_t>(left_, raw.size() - i));
          out.append(raw.substr(i, take));
          i += take;
          left_ -= take;
          if (left_ == 0) state_ = State::DataEnd;
          break;
        }
        case State::DataEnd: {
          // The line end after a chunk's data is not payload. It may come in a later read, so the
          // state waits here until the newline has been seen.
          const auto end = raw.find('\n', i);
          if (end == std::string_view::npos) return true;
          i = end + 1;
          state_ = State::Size;
          break;
        }
        case State::Trailer: {
          const auto end = raw.find('\n', i);
          line_.append(raw.substr(i, end == std::string_view::npos ? end : end - i));
          if (end == std::string_view::npos) return true;
          i = end + 1;
          // A blank line ends the trailer, and with it the body. Other trailer lines are dropped,
          // and line_ is emptied for the next one.
          if (line_ == "\r" || line_.empty()) state_ = State::Done;
          line_.clear();
          break;
        }
        case State::Done:
          break;
      }
    }
    return true;
  }
  bool done() const { return state_ == State::Done; }

 private:
  enum class State { Size, Data, DataEnd, Trailer, Done };
  State state_ = State::Size;
  std::string line_;
  std::uint64_t left_ = 0;
};

// One client connection: sends requests and reads whole answers, keeping what arrives past
// an answer's end for the next.
class Connection {
 public:
  // A failed connect does not throw: the object exists with open() false, and the caller tries
  // again by making a new one.
  Connection(int port, std::chrono::milliseconds receive_timeout)
      : fd_(connect_to(port, receive_timeout)) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor, and a copy would close it a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open() const { return fd_ >= 0; }
  // Whether the last read that came back empty ran into the receive timeout rather than the
  // connection's end.
  bool timed_out() const { return timed_out_; }
  bool send(std::string_view bytes) { return send_all(fd_, bytes); }

  // Reads up to the end of the next answer's head; false when the connection ends first.
  std::optional<Head> read_head() {
    // A head can arrive over several reads. What has come so far stays in pending_ when a read
    // times out, so the caller may simply call again, as read_stream does.
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return std::nullopt;
    }
    // The search stops at the start of "\r\n\r\n". Two more bytes give parse_head the last header
    // with its line end; erasing four also removes the blank line, so pending_ then starts with
    // the body.
    Head head = parse_head(std::string_view(pending_).substr(0, end + 2));
    pending_.erase(0, end + 4);
    return head;
  }

  // Reads the body of the answer whose head was just read into `body`.
  bool read_body(const Head& head, std::string& body) {
    body.clear();
    // Chunked is tested first because the transfer coding decides where the body ends even if a
    // Content-Length is present.
    if (head.chunked) {
      Dechunker dechunker;
      for (;;) {
        if (!dechunker.feed(pending_, body)) return false;
        // The dechunker has taken all of pending_, so it must be emptied or the next round would
        // feed the same bytes again. This relies on clients that send a request only after the
        // previous answer is complete.
        pending_.clear();
        if (dechunker.done()) return true;
        if (!receive()) return false;
      }
    }
    if (!head.content_length) {
      // Without a length the body ends with the connection.
      while (receive()) {
      }
      body.swap(pending_);
      pending_.clear();
      return true;
    }
    while (pending_.size() < *head.content_length) {
      if (!receive()) return false;
    }
    // Takes exactly the announced length; bytes beyond it stay in pending_ for the next read_head.
    body.assign(pending_, 0, *head.content_length);
    pending_.erase(0, *head.content_length);
    return true;
  }

  // Whatever arrived after the head, then the next bytes from the socket; empty at the end.
  std::string_view next_bytes(std::vector<char>& buffer) {
    if (!pending_.empty()) {
      // Bytes that came in together with the head are handed out first. Moving them to taken_
      // keeps them alive for the returned view while pending_ becomes empty.
      taken_.swap(pending_);
      pending_.clear();
      return taken_;
    }
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    timed_out_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (got <= 0) return {};
    return {buffer.data(), static_cast<std::size_t>(got)};
  }

 private:
  bool receive() {
    char buffer[16 * 1024];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // errno has a meaning only after a negative result. A result of 0 is the peer's orderly end
    // and must not pass for a timeout because of an old errno.
    timed_out_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool timed_out_ = false;
  std::string pending_;
  std::string taken_;
};

// ---- commands --------------------------------------------------------------------------------

struct CommandLevel {
  double per_second = 0;
  double median_ms = 0;
  double p99_ms = 0;
  // Includes the answers with a status other than 200.
  std::uint64_t answered = 0;
  std::uint64_t failed_answers = 0;  // answered, but not with 200
  std::uint64_t broken = 0;          // sent, and the connection ended or timed out instead
  std::uint64_t closed_by_server = 0;
  // Rounds in which a client found itself without an open connection, so one client can add many.
  std::uint64_t refused_connects = 0;
};

// The main thread moves the phase forward and the client threads only poll it.
enum Phase { kConnecting, kWarming, kMeasuring, kStopping };

// Runs one thread per client, each with one request in flight at a time, so the rate follows from
// how fast answers come back. The threads start sending together, once all have tried to connect,
// and the figures are worked out after they are joined.
CommandLevel run_commands(int port, int clients) {
  // fmt turns the doubled braces into "{}", the two-byte body that Content-Length announces.
  const std::string request = fmt::format(
      "POST /api/invoke/settings_get HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
      "Authorization: Bearer {}\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
      port, kToken);
  std::atomic<int> phase = kConnecting;
  std::atomic<int> connected = 0;
  std::atomic<std::uint64_t> failed_answers = 0, broken = 0, closed_by_server = 0,
                             refused_connects = 0;
  // The outer vector has its full size before the threads start and each thread writes only its
  // own inner one, so no lock is needed. The main thread reads them after the joins.
  std::vector<std::vector<float>> latencies(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& mine = latencies[static_cast<std::size_t>(c)];
      // Room for 65,536 samples up front keeps reallocation out of the measured loop until a
      // client goes beyond that.
      mine.reserve(1 << 16);
      auto connection = std::make_unique<Connection>(port, kReceiveTimeout);
      // Counts clients whose connect failed as well; otherwise the main thread would wait for them
      // forever.
      connected.fetch_add(1);
      while (phase.load() == kConnecting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::string body;
      while (phase.load() != kStopping) {
        if (!connection->open()) {
          refused_connects.fetch_add(1);
          // The pause keeps clients from spinning on connect while the server takes no
          // connections.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          connection = std::make_unique<Connection>(port, kReceiveTimeout);
          continue;
        }
        const auto start = Clock::now();
        std::optional<Head> head;
        if (connection->send(request)) head = connection->read_head();
        if (!head || !connection->read_body(*head, body)) {
          broken.fetch_add(1);
          // After a failed send or a cut answer nobody knows where the next answer would begin, so
          // the connection is replaced, not reused.
          connection = std::make_unique<Connection>(port, kReceiveTimeout);
          continue;
        }
        const float ms = std::chrono::duration<float, std::milli>(Clock::now() - start).count();
        if (head->status != 200) failed_answers.fetch_add(1);
        // The phase is read when the answer is complete. A request sent in the warm-up and
        // answered in the measured phase counts; one answered after the stop does not.
        if (phase.load() == kMeasuring) mine.push_back(ms);
        if (head->close) {
          closed_by_server.fetch_add(1);
          connection = std::make_unique<Connection>(port, kReceiveTimeout);
        }
      }
    });
  }
  while (connected.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  phase = kWarming;
  std::this_thread::sleep_for(kWarmUp);
  const auto start = Clock::now();
  phase = kMeasuring;
  std::this_thread::sleep_for(kMeasured);
  phase = kStopping;
  // Taken before the joins, because a client waiting for an answer may hold its join up until the
  // receive timeout, and that time is not part of the measurement.
  const double seconds = seconds_since(start);
  for (auto& thread : threads) thread.join();

  std::vector<float> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  CommandLevel level;
  level.answered = all.size();
  level.per_second = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    level.median_ms = all[all.size() / 2];
    // With 1,000 samples this is index 990, with a single one index 0.
    level.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  level.failed_answers = failed_answers.load();
  level.broken = broken.load();
  level.closed_by_server = closed_by_server.load();
  level.refused_connects = refused_connects.load();
  return level;
}

// ---- events ----------------------------------------------------------------------------------

constexpr std::string_view kReadyEvent = "bench://ready";
constexpr std::string_view kSequenceEvent = "bench://sequence";

// What one event stream saw. Written by its reader thread, read by the main thread after
// `finished` or once the readers are told to stop.
struct StreamLog {
  std::atomic<bool> subscribed = false;  // the answer's head came, with 200
  std::atomic<bool> ready = false;       // a ready event came through
  std::atomic<int> received = 0;         // sequence events, in order or not
  std::atomic<bool> finished = false;    // the last sequence event came
  std::atomic<bool> ended = false;       // the server ended the stream (or it broke)
  int refused_status = 0;
  int lost = 0;          // sequence numbers skipped over
  int out_of_order = 0;  // repeated or earlier than one already seen
  bool malformed = false;
  Clock::time_point finished_at{};
};

// Subscribes, then follows the numbered events until the last one arrives, the stream ends or
// `stop` is set. Results go into `log`, which has to outlive the thread.
void read_stream(int port, StreamLog& log, const std::atomic<bool>& stop) {
  // The short timeout bounds how long a quiet stream blocks in a read, so `stop` is noticed within
  // about half a second.
  Connection connection(port, std::chrono::milliseconds(500));
  if (!connection.open() ||
      !connection.send(fmt::format("GET /api/events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                   "Accept: text/event-stream\r\n\r\n",
                                   kToken, port))) {
    log.ended = true;
    return;
  }
  std::optional<Head> head;
  while (!head && !stop.load()) {
    head = connection.read_head();
    // A timeout only means that nothing has come yet, so the head is asked for again. Other
    // failures are final.
    if (!head && !connection.timed_out()) break;
  }
  if (!head || head->status != 200) {
    log.refused_status = head ? head->status : -1;
    log.ended = true;
    return;
  }
  log.subscribed = true;
  shell::EventStreamParser parser;
  Dechunker dechunker;
  std::string decoded;
  std::vector<char> buffer(64 * 1024);
  int next = 0;
  auto on_event = [&](std::string_view name, std::string_view data) {
    if (name == kReadyEvent) {
      log.ready = true;
      return;
    }
    if (name != kSequenceEvent) return;  // the application's own events
    // The data is taken to be a compact object with a single number, such as {"sequence":42}.
    // from_chars skips no blanks, so a space after the colon would count as malformed.
    const auto at = data.find(':');
    int sequence = -1;
    if (at == std::string_view::npos ||
        std::from_chars(data.data() + at + 1, data.data() + data.size(), sequence).ec !=
            std::errc{}) {
      log.malformed = true;
      return;
    }
    // `next` is the number expected now. If 7 comes while 5 is due, two are counted as lost and 8
    // is due next. If 6 turns up later it counts as out of order, and `lost` is not lowered again.
    if (sequence < next) {
      ++log.out_of_order;
    } else {
      log.lost += sequence - next;
      next = sequence + 1;
    }
    log.received.fetch_add(1);
    // Reaching the last number finishes the stream even if some were skipped. The second test
    // keeps the first finishing time when a later repeat arrives.
    if (next == kEvents && !log.finished.load()) {
      // The time is written before the flag, so whoever sees `finished` set also sees a complete
      // finished_at.
      log.finished_at = Clock::now();
      log.finished = true;
    }
  };
  while (!stop.load() && !log.finished.load()) {
    const std::string_view bytes = connection.next_bytes(buffer);
    if (bytes.empty()) {
      if (connection.timed_out()) continue;
      log.ended = true;
      return;
    }
    if (head->chunked) {
      // feed appends, so without the clear the parser would get the payload of earlier reads
      // again.
      decoded.clear();
      if (!dechunker.feed(bytes, decoded)) {
        log.malformed = true;
        log.ended = true;
        return;
      }
      parser.feed(decoded, on_event);
      if (dechunker.done()) {
        log.ended = true;
        return;
      }
    } else {
      parser.feed(bytes, on_event);
    }
  }
}

// Opens the streams, waits until they demonstrably receive, emits the numbered events as fast as
// it can, then waits for the readers and adds up their logs.
void run_events(app::AppState& app, int port) {
  // StreamLog holds atomics and cannot be moved, and the readers keep pointers to the logs, so
  // each one has its own allocation.
  std::vector<std::unique_ptr<StreamLog>> logs;
  for (int i = 0; i < kStreams; ++i) logs.push_back(std::make_unique<StreamLog>());
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (auto& log : logs) {
    // Copies the raw pointer into the thread, as the loop's reference is gone after the iteration.
    readers.emplace_back([&, log = log.get()] { read_stream(port, *log, stop); });
  }
  auto count = [&](auto member) {
    return std::count_if(logs.begin(), logs.end(),
                         [&](const auto& log) { return ((*log).*member).load(); });
  };
  // A stream that has ended counts as settled, so one refused or broken stream does not hold up
  // the waiting loops.
  auto settled = [&](auto member) {
    return std::all_of(logs.begin(), logs.end(), [&](const auto& log) {
      return ((*log).*member).load() || log->ended.load();
    });
  };

  // A stream is registered some time around its answer's head; a ready event that reached
  // every stream proves all of them take events before the timing starts.
  const auto setup = Clock::now();
  // This loop and the next share one limit of 10 s, counted from `setup`.
  while (!settled(&StreamLog::subscribed) && seconds_since(setup) < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (!settled(&StreamLog::ready) && seconds_since(setup) < 10) {
    // Sent again every round, because a stream that was not yet registered at the last one would
    // have missed it.
    app.events().emit(std::string(kReadyEvent), core::Json::object());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto subscribed = count(&StreamLog::subscribed);
  const auto ready = count(&StreamLog::ready);

  const auto start = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    app.events().emit(std::string(kSequenceEvent), core::Json{{"sequence", i}});
  }
  // Covers the emit calls alone; the time to deliver is measured separately through finished_at.
  const double emit_seconds = seconds_since(start);
  auto progress = [&] {
    long total = 0;
    for (const auto& log : logs) total += log->received.load();
    return total;
  };
  // Starts at -1 so that the first round counts as progress even when nothing has arrived, which
  // starts the stall clock there.
  long last_progress = -1;
  auto last_change = Clock::now();
  while (!settled(&StreamLog::finished)) {
    const long now = progress();
    if (now != last_progress) {
      // The limit runs from the last event seen on any stream, so a slow run may take as long as
      // it needs while events keep coming.
      last_progress = now;
      last_change = Clock::now();
    } else if (Clock::now() - last_change > kEventStall) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double wait_seconds = seconds_since(start);
  // `stop` has to be set before the joins, or readers of streams still open would never leave
  // their loops.
  stop = true;
  for (auto& thread : readers) thread.join();

  int finished = 0, dropped = 0, refused = 0, malformed = 0;
  long lost = 0, out_of_order = 0, missing = 0;
  Clock::time_point last = start;
  for (const auto& log : logs) {
    // The order of the tests sorts each stream into one group: finished, refused before it was
    // subscribed, or dropped after that. A stream in none of them was still open without the last
    // event.
    if (log->finished) {
      ++finished;
      last = std::max(last, log->finished_at);
    } else if (log->ended && !log->subscribed) {
      ++refused;
    } else if (log->ended) {
      ++dropped;
    }
    malformed += log->malformed ? 1 : 0;
    lost += log->lost;
    out_of_order += log->out_of_order;
    // Capped at kEvents so that repeats do not make the figure negative: 9,990 received gives 10
    // missing, 10,003 gives 0.
    missing += kEvents - std::min(kEvents, log->received.load());
  }
  fmt::print("streams open {} of {}, ready event through on {}\n", subscribed, kStreams, ready);
  fmt::print("emitting {} events: {:.1f} ms ({:.0f} events/s)\n", kEvents, emit_seconds * 1e3,
             kEvents / emit_seconds);
  if (finished == kStreams) {
    // Measured up to the slowest stream. If that took 0.5 s, it would be 20,000 events/s and, over
    // 100 streams, 2,000,000 deliveries/s.
    const double total = std::chrono::duration<double>(last - start).count();
    fmt::print(
        "all {} streams had every event after {:.1f} ms: {:.0f} events/s, {:.0f} "
        "deliveries/s in all\n",
        kStreams, total * 1e3, kEvents / total, kEvents * double(kStreams) / total);
  } else {
    fmt::print(
        "NOT ALL STREAMS COMPLETE after {:.1f} s: {} complete, {} ended by the server, "
        "{} refused, {} still open without the last event\n",
        wait_seconds, finished, dropped, refused, kStreams - finished - dropped - refused);
  }
  fmt::print(
      "events lost (sequence gaps) {}, repeated or out of order {}, never arrived {}, "
      "malformed streams {}\n",
      lost, out_of_order, missing, malformed);
}

// ---- a 1 GiB asset against nginx -------------------------------------------------------------

// Percent-encodes everything but letters, digits and "/-_.".
std::string percent_encode(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// `problem` says why a run failed and is empty when `ok` is set. `seconds` is of use only with
// `ok`.
struct Download {
  double seconds = 0;
  bool ok = false;
  std::string problem;
};

// One GET on a fresh connection, the body read into `buffer` and thrown away. The start of
// the body is compared with the file, so an answer of the right length but the wrong bytes
// does not pass.
Download download(int port, const std::string& target, std::uint64_t size,
                  const std::string& expected_start, std::vector<char>& buffer) {
  Download result;
  // The clock starts before the connect, so connection setup is part of the time for both servers.
  const auto start = Clock::now();
  Connection connection(port, kReceiveTimeout);
  if (!connection.open()) {
    result.problem = "cannot connect";
    return result;
  }
  if (!connection.send(
          fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", target, port))) {
    result.problem = "cannot send the request";
    return result;
  }
  const auto head = connection.read_head();
  // An absent Content-Length compares unequal to `size`, so a chunked answer fails here too.
  if (!head || head->status != 200 || head->content_length != size) {
    result.problem = head ? fmt::format("answered \"{}\", Content-Length {}", head->status_line,
                                        head->content_length ? fmt::to_string(*head->content_length)
                                                             : std::string("none"))
                          : std::string("no answer");
    return result;
  }
  std::uint64_t got = 0;
  std::string start_bytes;
  // The loop ends on the byte count and not on the end of the connection, which the server may
  // keep open after the answer.
  while (got < size) {
    const std::string_view bytes = connection.next_bytes(buffer);
    if (bytes.empty()) {
      result.problem = fmt::format("the body ended after {} of {} bytes", got, size);
      return result;
    }
    if (start_bytes.size() < expected_start.size()) {
      // Collects just the first expected_start.size() bytes, over several reads if need be. After
      // a first read of 10,000 bytes, at most 55,536 more of the 64 KiB are taken.
      start_bytes.append(bytes.substr(0, expected_start.size() - start_bytes.size()));
    }
    got += bytes.size();
  }
  result.seconds = seconds_since(start);
  if (got != size || start_bytes != expected_start) {
    result.problem = got != size ? fmt::format("{} bytes more than announced", got - size)
                                 : std::string("the body is not the file");
    return result;
  }
  result.ok = true;
  return result;
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one.
// nginx needs the number in its configuration before it starts.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// nginx in one process in the foreground, serving `root` with sendfile; stopped when this
// goes away. Its configuration, logs, pid file and temporary folders stay in `dir`.
class Nginx {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";

  Nginx(const fs::path& dir, const fs::path& root) : port_(free_port()) {
    // `dir` also has to exist before nginx opens its logs and pid file there.
    fs::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before nginx reads it. Doubled braces come out as single ones; {0} is `dir`, {1} the port
    // and {2} `root`. With the daemon and master process off, the spawned process itself serves,
    // so pid_ is the one to stop.
    std::ofstream(dir / "nginx.conf") << fmt::format(
        R"(daemon off;
master_process off;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log {0}/access.log;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  default_type application/octet-stream;
  sendfile on;
  server {{
    listen 127.0.0.1:{1};
    root {2};
  }}
}}
)",
        dir.string(), port_, root.string());
    // These strings are named variables because argv only points into them and they must live
    // until posix_spawn returns.
    const std::string prefix = dir.string() + "/";
    const std::string config = (dir / "nginx.conf").string();
    const std::string errors = (dir / "error.log").string();
    std::vector<char*> argv = {const_cast<char*>(kProgram),       const_cast<char*>("-p"),
                               const_cast<char*>(prefix.c_str()), const_cast<char*>("-c"),
                               const_cast<char*>(config.c_str()), const_cast<char*>("-e"),
                               const_cast<char*>(errors.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (dir / "output.log").string();
    // The order counts: standard output goes to the log file first, then standard error is made a
    // copy of it, so both end up in output.log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, kProgram, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Ready once it accepts a connection; gone if it exits on its configuration.
    const auto start = Clock::now();
    while (pid_ > 0 && seconds_since(start) < 10) {
      // With WNOHANG this returns 0 while the process runs. Once it returns the pid the process
      // has been reaped, and pid_ is reset so that the destructor does not signal a number that
      // may belong to another process.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      // A refused connect only means that nginx is not listening yet; the loop tries again every
      // 10 ms for up to 10 s.
      const int fd = connect_to(port_, std::chrono::seconds(1));
      if (fd >= 0) {
        ::close(fd);
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Nginx() {
    // Also stops a process that never became ready. Waiting for it ensures that it has let go of
    // its port and files before the caller goes on.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// As in the library bench, the list must not be empty; run_asset checks that before each call.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void run_asset(int port, const fs::path& downloads, const fs::path& scratch) {
  // The file lies in the application's download folder, which is also the nginx root, so both
  // servers read the same file.
  const fs::path file = downloads / "big.bin";
  bench::make_file(file, kFileSize);
  std::string expected_start(64 * 1024, '\0');
  {
    std::ifstream in(file, std::ios::binary);
    in.read(expected_start.data(), static_cast<std::streamsize>(expected_start.size()));
  }
  std::vector<char> buffer(kReadBuffer);
  // The absolute path starts with a slash, so it follows "/asset" directly.
  const std::string ours = fmt::format("/asset{}?token={}", percent_encode(file.string()), kToken);

  std::unique_ptr<Nginx> nginx;
  if (!fs::exists(Nginx::kProgram)) {
    fmt::print("nginx is not installed ({}; apt-get install nginx-light): only ours is run\n",
               Nginx::kProgram);
  } else {
    nginx = std::make_unique<Nginx>(scratch / "nginx", downloads);
    if (!nginx->ready()) {
      fmt::print("nginx did not start (see {}): only ours is run\n",
                 (scratch / "nginx" / "error.log").string());
      nginx.reset();
    }
  }

  // The two servers take turns, so a change in the machine's load falls on both.
  std::vector<double> our_rates, nginx_rates;
  std::vector<std::string> problems;
  for (int run = 0; run < kFileRuns; ++run) {
    const auto mine = download(port, ours, kFileSize, expected_start, buffer);
    if (mine.ok) {
      // The size is 1,024 MiB, so a download of 0.5 s gives 2,048 MiB/s.
      our_rates.push_back(static_cast<double>(kFileSize) / (1 << 20) / mine.seconds);
    } else {
      // A failed run adds no rate, so it lowers "runs ok" but leaves the median and the worst rate
      // alone.
      problems.push_back("ours: " + mine.problem);
    }
    if (nginx) {
      const auto theirs = download(nginx->port(), "/big.bin", kFileSize, expected_start, buffer);
      if (theirs.ok) {
        nginx_rates.push_back(static_cast<double>(kFileSize) / (1 << 20) / theirs.seconds);
      } else {
        problems.push_back("nginx: " + theirs.problem);
      }
    }
  }
  // nginx is stopped before its file is deleted.
  nginx.reset();
  fs::remove(file);

  fmt::print("{:<34} {:>10} {:>10} {:>10}\n", "server", "MiB/s", "worst", "runs ok");
  auto row = [](const char* name, const std::vector<double>& rates) {
    if (rates.empty()) {
      fmt::print("{:<34} {:>10} {:>10} {:>10}\n", name, "failed", "",
                 fmt::format("0/{}", kFileRuns));
      return;
    }
    fmt::print("{:<34} {:>10.0f} {:>10.0f} {:>10}\n", name, median(rates),
               *std::min_element(rates.begin(), rates.end()),
               fmt::format("{}/{}", rates.size(), kFileRuns));
  };
  row("LoopbackServer /asset", our_rates);
  // "skipped" is for a machine without nginx. If it is installed but did not start, the rates are
  // empty too and the row reads "failed".
  if (nginx_rates.empty() && !fs::exists(Nginx::kProgram)) {
    fmt::print("{:<34} {:>10}\n", "nginx sendfile", "skipped");
  } else {
    row("nginx sendfile", nginx_rates);
  }
  if (!our_rates.empty() && !nginx_rates.empty()) {
    fmt::print("ours / nginx: {:.2f} (median against median)\n",
               median(our_rates) / median(nginx_rates));
  }
  for (const auto& problem : problems) fmt::print("failed run: {}\n", problem);
}

}  // namespace

int main() {
  // A client whose server went away must see an error, not die of the signal.
  ::signal(SIGPIPE, SIG_IGN);

  // /dev/shm is held in memory on Linux, which keeps the disk out of the asset figures. The
  // process id in the name keeps parallel runs apart.
  const fs::path base =
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      fmt::format("lumeroa-loopback-bench-{}", ::getpid());
  const fs::path downloads = base / "downloads";
  fs::create_directories(downloads);
  fmt::print("folder {}\n", base.string());

  platform::Environment env;
  // Points the application's home into the bench folder, which is removed at the end.
  env.home = (base / "home").string();
  auto app = app::AppState::start(
      env, {.data_dir = base / "data", .download_dir = downloads, .platform = {}});
  if (!app) {
    fmt::print(stderr, "loopback_bench: the application did not start: {}\n", app.error());
    fs::remove_all(base);
    return 1;
  }
  auto server = std::make_unique<shell::LoopbackServer>(**app, kToken);
  // Port 0 asks for a free port; the clients use the number that comes back.
  const auto port = server->bind(0);
  if (!port) {
    fmt::print(stderr, "loopback_bench: {}\n", port.error());
    fs::remove_all(base);
    return 1;
  }
  // run() occupies its thread until the server is stopped, so the clients are driven from the main
  // thread.
  std::thread serving([&] {
    if (!server->run()) fmt::print(stderr, "loopback_bench: the server did not run\n");
  });

  fmt::print("\nsettings_get over keep-alive connections, {} s after {} s of warm-up\n",
             kMeasured.count(), kWarmUp.count());
  fmt::print("{:>8} {:>12} {:>12} {:>12} {:>10} {:>10} {:>10}\n", "clients", "commands/s",
             "median ms", "p99 ms", "not 200", "broken", "closed");
  // Collected during the loop and printed afterwards, so these lines do not break up the table.
  std::vector<std::string> refusals;
  for (const int clients : kClientLevels) {
    const auto level = run_commands(*port, clients);
    fmt::print("{:>8} {:>12.0f} {:>12.3f} {:>12.3f} {:>10} {:>10} {:>10}\n", clients,
               level.per_second, level.median_ms, level.p99_ms, level.failed_answers, level.broken,
               level.closed_by_server);
    if (level.refused_connects > 0) {
      refusals.push_back(fmt::format("{} clients: {} connection attempts refused", clients,
                                     level.refused_connects));
    }
  }
  for (const auto& refusal : refusals) fmt::print("{}\n", refusal);

  fmt::print("\n{} events to {} event streams\n", kEvents, kStreams);
  run_events(**app, *port);

  fmt::print("\none {} GiB file, {} runs each, a fresh connection per run\n", kFileSize >> 30,
             kFileRuns);
  run_asset(*port, downloads, base);

  // The order matters: stop lets run() return, the join waits for that, and only then is the
  // server destroyed. The application goes after the server built on it, and the folder last, when
  // neither uses it any more.
  server->stop();
  serving.join();
  server.reset();
  app->reset();
  fs::remove_all(base);
  return 0;
}
