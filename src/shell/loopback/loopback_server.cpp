// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/loopback_server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/json.h"
#include "library/subtitles.h"
#include "platform/fd.h"
#include "shell/assets/embedded_assets.h"
#include "shell/loopback/byte_ranges.h"
#include "shell/loopback/event_fanout.h"
#include "shell/loopback/media_types.h"
#include "shell/loopback/request_checks.h"
#include "shell/loopback/token.h"

namespace lumeroa::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Event streams send a comment this often while nothing happens, so proxies and readers
// that give up on silence keep the stream.
constexpr auto kStreamKeepAlive = std::chrono::seconds(15);
// After a refusal whose request body was never read, what the client still sends is read
// and dropped for this long before the socket closes: closing with unread data would reset
// the connection and could destroy the answer before the client reads it.
constexpr auto kLingerTime = std::chrono::seconds(2);
// A file is sent in pieces of this size before other connections get their turn.
constexpr std::size_t kSendfileSlice = 8 << 20;
// Room for descriptors besides connections: the database, downloads, pipes, the display.
constexpr rlim_t kReservedDescriptors = 256;

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Content";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// A small answer whose head and body go out together.
struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string_view, std::string>> headers;
};

Answer text_answer(int status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", std::string(text) + "\n", {}};
}

std::string head_text(int status, std::string_view content_type, std::uint64_t length,
                      bool keep_alive,
                      const std::vector<std::pair<std::string_view, std::string>>& headers) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
  if (!content_type.empty()) head += fmt::format("Content-Type: {}\r\n", content_type);
  head += fmt::format("Content-Length: {}\r\n", length);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// A refusal sent without waiting, on a socket the server will not otherwise serve.
void send_and_forget(int fd, int status, std::string_view text) {
  const std::string answer =
      head_text(status, "text/plain; charset=utf-8", text.size() + 1, false, {}) +
      std::string(text) + "\n";
  [[maybe_unused]] const auto sent =
      ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// What the file threads found for an asset request.
struct OpenedAsset {
  int refusal = 0;  // an HTTP status when the file is not served
  std::string refusal_text;
  platform::Fd file;
  std::uint64_t size = 0;
  std::string content_type;
  std::optional<std::string> converted;  // the whole answer, made from the file
};

constexpr std::string_view kWebvttType = "text/vtt; charset=utf-8";

// A SubRip file, which a browser's <track> cannot read: it is served converted to WebVTT.
bool is_subrip(const std::filesystem::path& file) {
  const std::string extension = file.extension().string();
  return extension.size() == 4 && boost::beast::iequals(extension, ".srt");
}

// Reads the rest of `fd`; nothing when it holds more than `cap` bytes or cannot be read.
std::optional<std::string> read_capped(int fd, std::size_t cap) {
  std::string data;
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    if (data.size() + static_cast<std::size_t>(got) > cap) return std::nullopt;
    data.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Fills in a SubRip file's answer: the WebVTT made from it, or a refusal.
void convert_subrip(OpenedAsset& opened) {
  if (opened.size > library::kMaxSubtitleBytes) {
    opened.refusal = 413;
    opened.refusal_text = "the subtitle file is too large to convert";
    return;
  }
  auto text = read_capped(opened.file.get(), library::kMaxSubtitleBytes);
  opened.file.reset();
  if (!text) {
    opened.refusal = 404;
    opened.refusal_text = "the file cannot be read";
    return;
  }
  opened.converted = library::srt_to_webvtt(*text);
  opened.content_type = std::string(kWebvttType);
}

// A page of the bundle, looked up on a file thread (pages are decompressed on each request).
struct LoadedPage {
  std::optional<AssetFile> asset;
  std::string path;
};

// Lets threads other than the server's hand work to it, for as long as it exists.
class Poster {
 public:
  explicit Poster(asio::io_context& io) : io_(&io) {}
  template <typename Work>
  void post(Work&& work) {
    std::lock_guard lock(mutex_);
    if (io_) asio::post(*io_, std::forward<Work>(work));
  }
  void close() {
    std::lock_guard lock(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  asio::io_context* io_;  // guarded by mutex_
};

}  // namespace

std::string content_security_policy(int port, bool development) {
  const std::string self = fmt::format("http://127.0.0.1:{0} http://localhost:{0}", port);
  if (development) {
    // The development server's pages inject their modules inline and reload over a web socket.
    return fmt::format(
        "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
        "font-src 'self'; img-src 'self' data: asset: {0}; media-src 'self' asset: {0}; "
        "connect-src ipc: 'self' ws://localhost:1420 {0}",
        self);
  }
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
      "font-src 'self'; img-src 'self' data: asset: {0}; media-src 'self' asset: {0}; "
      "connect-src ipc: {0}",
      self);
}

class Session;

struct LoopbackServer::Impl {
  Impl(app::AppState& app_state, std::string run_token, ServerLimits server_limits)
      : app(app_state), token(std::move(run_token)), limits(server_limits) {}

  app::AppState& app;
  const std::string token;
  const ServerLimits limits;
  std::string extra_origin;  // set before the server runs
  int port = 0;
  std::size_t max_connections = 0;
  std::atomic<bool> stopping = false;

  // Declared before the I/O context so that they outlive the sessions it destroys.
  std::size_t connections = 0;            // server thread only
  std::unordered_set<Session*> sessions;  // server thread only, for `stop`
  std::shared_ptr<EventFanout> fanout;    // the bus keeps only a weak reference
  std::shared_ptr<Poster> poster;

  asio::io_context io{1};

  // Declared after the I/O context: destroyed before it.
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_pause{io};
  // Sessions waiting for a command's answer, kept alive here rather than by the answer's
  // callback, which may run on another thread after the server is gone.
  std::unordered_map<Session*, std::shared_ptr<Session>> waiting;
  // Opening files may wait on a slow or hung file system; it never holds the server thread.
  asio::thread_pool file_threads{2};

  void accept();
  void close_everything();
  bool origin_allowed(std::string_view origin) const;
  bool host_allowed(std::string_view host) const;
};

// One client connection, through every request it makes. Lives on the server thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(LoopbackServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), timer_(server.io) {
    ++server_.connections;
    server_.sessions.insert(this);
  }
  ~Session() {
    --server_.connections;
    server_.sessions.erase(this);
    if (stream_) server_.fanout->close(stream_);
  }

  void start() { wait_for_request(); }

  // Ends the connection now (the server is stopping).
  void close() {
    closing_ = true;
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  using Head = http::request_parser<http::string_body>;

  enum class Phase { Waiting, Reading, Working, Writing, Streaming, Lingering };

  const ServerLimits& limits() const { return server_.limits; }

  // The timer bounds whatever the connection does now; when it fires the connection ends.
  void arm(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([self = shared_from_this(), armed = ++arm_count_](error_code ec) {
      if (ec || armed != self->arm_count_ || self->closing_) return;
      self->on_timeout();
    });
  }
  void disarm() {
    ++arm_count_;
    timer_.cancel();
  }

  void on_timeout() {
    // A request that is still arriving is told why it was cut off; anything else just ends.
    if (phase_ == Phase::Reading) {
      send_and_forget(socket_.native_handle(), 408, "the request did not arrive in time");
    }
    close();
  }

  // --- Reading a request -------------------------------------------------------------

  void wait_for_request() {
    phase_ = Phase::Waiting;
    if (buffer_.size() > 0) {  // the next request already arrived behind the last one
      read_head();
      return;
    }
    arm(limits().idle_time);
    socket_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (ec || self->closing_) return self->close();
                              self->buffer_.commit(n);
                              self->read_head();
                            });
  }

  void read_head() {
    phase_ = Phase::Reading;
    arm(limits().request_time);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_head_bytes));
    // Bodies are limited once the request is known to be allowed one: a request without
    // the token is refused as such, whatever size it announces.
    parser_->body_limit(boost::none);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(error_code ec) {
    if (closing_) return;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // Without a line end among the bytes that fit, the request line itself is too long.
      const auto data = buffer_.data();
      const std::string_view received(static_cast<const char*>(data.data()),
                                      std::min(data.size(), limits().max_head_bytes));
      if (received.find('\n') == std::string_view::npos) {
        return refuse_and_close(414, "the request line is too long");
      }
      return refuse_and_close(431, "the request headers are too large");
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset) {
      return close();
    }
    if (ec) return refuse_and_close(400, "the request is malformed");
    route();
  }

  // --- Routing -----------------------------------------------------------------------

  void route() {
    const auto& request = parser_->get();
    keep_alive_ = request.keep_alive();
    head_only_ = request.method() == http::verb::head;
    const std::string_view target = request.target();
    const auto question = target.find('?');
    const std::string_view raw_path = target.substr(0, question);
    query_ = question == std::string_view::npos ? std::string()
                                                : std::string(target.substr(question + 1));

    if (!host_checked()) return;
    auto path = decode_request_path(raw_path);
    if (!path || !path->starts_with('/')) {
      return finish_request(text_answer(400, "the address is not a valid path"));
    }
    path_ = std::move(*path);

    const bool get = request.method() == http::verb::get || head_only_;
    if (path_.starts_with("/api/invoke/")) {
      if (!token_checked(false)) return;
      if (request.method() != http::verb::post) {
        return finish_request(text_answer(405, "commands are sent with POST"));
      }
      command_ = path_.substr(std::string_view("/api/invoke/").size());
      if (command_.empty() || command_.find('/') != std::string::npos) {
        return finish_request(text_answer(404, "not found"));
      }
      return read_command_body();
    }
    if (path_ == "/api/events") {
      if (!token_checked(true)) return;
      if (request.method() != http::verb::get) {
        return finish_request(text_answer(405, "events are read with GET"));
      }
      return open_stream();
    }
    if (path_.starts_with("/api/")) {
      if (!token_checked(false)) return;
      return finish_request(text_answer(404, "not found"));
    }
    if (path_.starts_with("/asset/")) {
      if (!token_checked(true)) return;
      if (!get) return finish_request(text_answer(405, "files are read with GET"));
      return open_asset();
    }
    if (!get) return finish_request(text_answer(405, "pages are read with GET"));
    load_page();
  }

  bool host_checked() {
    const auto& request = parser_->get();
    if (!server_.host_allowed(request[http::field::host])) {
      finish_request(text_answer(403, "this server answers only to its own loopback address"));
      return false;
    }
    if (const auto origin = request.find(http::field::origin); origin != request.end()) {
      if (!server_.origin_allowed(origin->value())) {
        finish_request(text_answer(403, "requests from other sites are refused"));
        return false;
      }
    }
    return true;
  }

  // Browsers cannot add headers to an event source, a video or an image: those may send the
  // token in the address. Commands must use the header.
  bool token_checked(bool address_allowed) {
    const auto& request = parser_->get();
    std::string given;
    constexpr std::string_view kBearer = "Bearer ";
    const std::string_view authorization = request[http::field::authorization];
    if (authorization.size() > kBearer.size() && authorization.starts_with(kBearer)) {
      given = std::string(authorization.substr(kBearer.size()));
    }
    if (given.empty() && address_allowed) given = query_parameter(query_, "token").value_or("");
    if (!tokens_equal(given, server_.token)) {
      finish_request(text_answer(401, "a valid token is needed"));
      return false;
    }
    return true;
  }

  // --- Commands ------------------------------------------------------------------------

  void read_command_body() {
    if (parser_->is_done()) return run_command();
    if (const auto length = parser_->content_length();
        length && *length > limits().max_command_body) {
      return refuse_and_close(413, "the request body is too large");
    }
    parser_->body_limit(limits().max_command_body);
    // A body of unknown length gets the whole allowance up front: untouched reserved pages
    // cost nothing, and the body never moves to a larger block (which would briefly hold
    // both copies).
    if (!parser_->content_length()) parser_->get().body().reserve(limits().max_command_body);
    // A client that asks first is told to go on rather than left to wait for its own timeout.
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(out_),
                        [self = shared_from_this()](error_code ec, std::size_t) {
                          if (ec || self->closing_) return self->close();
                          self->read_command_body_now();
                        });
      return;
    }
    read_command_body_now();
  }

  void read_command_body_now() {
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](error_code ec, std::size_t) {
                       if (self->closing_) return;
                       if (ec == http::error::body_limit) {
                         return self->refuse_and_close(413, "the request body is too large");
                       }
                       if (ec == http::error::partial_message || ec == asio::error::eof ||
                           ec == asio::error::connection_reset) {
                         return self->close();
                       }
                       if (ec) return self->refuse_and_close(400, "the request body is malformed");
                       self->run_command();
                     });
  }

  void run_command() {
    phase_ = Phase::Working;
    disarm();  // a command may wait on a dialog or the disk for as long as it needs
    std::string body = parser_->release().body();
    core::Json arguments = core::Json::object();
    if (body.find_first_not_of(" \t\r\n") != std::string::npos) {
      if (json_nesting_exceeds(body, limits().max_json_depth)) {
        return finish_request(text_answer(
            422, fmt::format("invalid args for command `{}`: the body nests deeper than {} levels",
                             command_, limits().max_json_depth)));
      }
      auto parsed = core::parse_json(body);
      if (!parsed.value) {
        return finish_request(
            text_answer(422, fmt::format("invalid args for command `{}`: the body is not JSON: {}",
                                         command_, parsed.error)));
      }
      arguments = std::move(*parsed.value);
    }
    server_.waiting.emplace(this, shared_from_this());
    server_.app.call("main", command_, std::move(arguments),
                     [poster = server_.poster, weak = weak_from_this()](app::Reply reply) {
                       poster->post([weak, reply = std::move(reply)]() mutable {
                         if (auto self = weak.lock()) self->on_reply(std::move(reply));
                       });
                     });
  }

  void on_reply(app::Reply reply) {
    auto keep = shared_from_this();
    server_.waiting.erase(this);
    if (closing_) return;
    const int status = app::http_status(reply.kind);
    // An answer or a command's error is JSON; every refusal is plain text.
    if (reply.kind == app::Reply::Kind::Ok || reply.kind == app::Reply::Kind::Error) {
      return finish_request({status, "application/json", core::json_text(reply.body), {}});
    }
    return finish_request(text_answer(status, reply.text));
  }

  // --- Pages ---------------------------------------------------------------------------

  void load_page() {
    phase_ = Phase::Working;
    disarm();
    const std::string path = path_ == "/" ? "/index.html" : path_;
    asio::post(server_.file_threads, [poster = server_.poster, self = shared_from_this(), path] {
      auto page = std::make_shared<LoadedPage>(LoadedPage{load_embedded_asset(path), path});
      poster->post([self, page] { self->send_page(std::move(*page)); });
    });
  }

  void send_page(LoadedPage page) {
    if (closing_) return;
    if (!page.asset) return finish_request(text_answer(404, "not found"));
    Answer answer{200, std::string(page.asset->content_type), std::move(page.asset->body), {}};
    if (page.asset->content_type.starts_with("text/html")) {
      answer.headers.emplace_back("Content-Security-Policy", content_security_policy(server_.port));
      answer.headers.emplace_back("Cache-Control", "no-cache");
    } else if (page.path.starts_with("/assets/")) {
      // Bundled scripts and styles carry a content hash in their names.
      answer.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    }
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    answer.headers.emplace_back("Referrer-Policy", "no-referrer");
    finish_request(std::move(answer));
  }

  // --- Files ---------------------------------------------------------------------------

  void open_asset() {
    phase_ = Phase::Working;
    disarm();
    // The path may come fully encoded ("/asset/%2Fhome%2F…") or with its slashes as they
    // are ("/asset/home/…"): either way it is absolute.
    std::string requested = path_.substr(std::string_view("/asset/").size());
    if (!requested.starts_with('/')) requested.insert(0, "/");
    asio::post(server_.file_threads, [&app = server_.app, poster = server_.poster,
                                      self = shared_from_this(), requested] {
      auto opened = std::make_shared<OpenedAsset>();
      const auto file = app.asset_scope().resolve(requested);
      if (!file) {
        opened->refusal = 403;
        opened->refusal_text = "this file is outside the folders the application may show";
      } else {
        // Without O_NONBLOCK, opening a FIFO waits for a writer. Only regular files are served.
        platform::Fd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
          opened->refusal = 404;
          opened->refusal_text = "the file cannot be read";
        } else {
          opened->file = std::move(fd);
          opened->size = static_cast<std::uint64_t>(info.st_size);
          opened->content_type = std::string(media_type_for(*file));
          if (is_subrip(*file)) convert_subrip(*opened);
        }
      }
      poster->post([self, opened] { self->send_asset(std::move(*opened)); });
    });
  }

  // A page of another origin (the desktop shell's own scheme, its port apart from this
  // server's) reads a subtitle track only through CORS: a <track> is fetched in CORS mode,
  // as is a <video crossorigin> with its tracks. The origin was checked by `host_checked`.
  std::vector<std::pair<std::string_view, std::string>> cors_headers() const {
    const auto& request = parser_->get();
    const auto origin = request.find(http::field::origin);
    if (origin == request.end()) return {};
    return {{"Access-Control-Allow-Origin", std::string(origin->value())}, {"Vary", "Origin"}};
  }

  void send_asset(OpenedAsset opened) {
    if (closing_) return;
    auto cors = cors_headers();
    if (opened.refusal != 0) {
      Answer refusal = text_answer(opened.refusal, opened.refusal_text);
      refusal.headers = std::move(cors);
      return finish_request(std::move(refusal));
    }
    if (opened.converted) {
      // Made whole in memory: small, and always answered whole.
      Answer answer{200, std::move(opened.content_type), std::move(*opened.converted),
                    std::move(cors)};
      answer.headers.emplace_back("Cache-Control", "no-store");
      return finish_request(std::move(answer));
    }
    const auto& request = parser_->get();
    RangeAnswer range;
    if (!head_only_) {
      if (const auto header = request.find(http::field::range); header != request.end()) {
        range = answer_range(header->value(), opened.size);
      }
    }
    std::vector<std::pair<std::string_view, std::string>> headers{{"Accept-Ranges", "bytes"},
                                                                  {"Cache-Control", "no-store"}};
    headers.insert(headers.end(), cors.begin(), cors.end());
    if (range.kind == RangeAnswer::Kind::Unsatisfiable) {
      Answer answer = text_answer(416, "the range lies outside the file");
      answer.headers = std::move(headers);
      answer.headers.emplace_back("Content-Range", fmt::format("bytes */{}", opened.size));
      return finish_request(std::move(answer));
    }
    int status = 200;
    std::uint64_t first = 0;
    std::uint64_t length = opened.size;
    if (range.kind == RangeAnswer::Kind::Partial) {
      status = 206;
      first = range.first;
      length = range.length;
      headers.emplace_back("Content-Range",
                           fmt::format("bytes {}-{}/{}", first, first + length - 1, opened.size));
    }
    if (!parser_->is_done()) keep_alive_ = false;  // a body we never read follows
    file_ = std::move(opened.file);
    file_offset_ = static_cast<off_t>(first);
    file_left_ = head_only_ ? 0 : length;
    out_ = head_text(status, opened.content_type, length, keep_alive_, headers);
    phase_ = Phase::Writing;
    arm(limits().stalled_send);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec || self->closing_) return self->close();
                        self->send_file_slice();
                      });
  }

  // The file goes from its descriptor to the socket in the kernel (no copy through memory);
  // when the socket is full, the server waits for it to drain while serving others.
  void send_file_slice() {
    if (closing_) return;
    std::size_t sent_now = 0;
    while (file_left_ > 0 && sent_now < kSendfileSlice) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(file_left_, kSendfileSlice - sent_now));
      const ssize_t sent = ::sendfile(socket_.native_handle(), file_.get(), &file_offset_, want);
      if (sent > 0) {
        file_left_ -= static_cast<std::uint64_t>(sent);
        sent_now += static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (sent_now > 0) arm(limits().stalled_send);  // the reader is taking data
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](error_code ec) {
          if (ec || self->closing_) return self->close();
          self->send_file_slice();
        });
        return;
      }
      // The file shrank or could not be read: the promised length cannot be kept, and only
      // ending the connection tells the client the body is incomplete.
      return close();
    }
    if (file_left_ > 0) {
      arm(limits().stalled_send);
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->send_file_slice(); });
      return;
    }
    file_.reset();
    after_answer();
  }

  // --- Event streams -------------------------------------------------------------------

  void open_stream() {
    phase_ = Phase::Streaming;
    disarm();
    keep_alive_ = false;
    stream_ = server_.fanout->open([poster = server_.poster, weak = weak_from_this()] {
      poster->post([weak] {
        if (auto self = weak.lock()) self->pump_events();
      });
    });
    out_ =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        self->writing_ = false;
                        if (ec || self->closing_) return self->close();
                        self->watch_reader();
                        self->keep_stream_alive();
                        self->pump_events();
                      });
  }

  // A reader that goes away is noticed at once: its end of the socket becomes readable.
  // Anything it sends on an event stream is read and dropped.
  void watch_reader() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec || self->closing_) return self->close();
                              self->watch_reader();
                            });
  }

  void keep_stream_alive() {
    timer_.expires_after(kStreamKeepAlive);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->closing_) return;
      if (!self->writing_) {
        self->pending_.push_back(std::make_shared<const std::string>(": keep-alive\n\n"));
        self->write_pending();
      }
      self->keep_stream_alive();
    });
  }

  void pump_events() {
    if (closing_ || !stream_) return;
    if (writing_) {
      // Still sending earlier events: a reader that fell too far behind ends now, even if
      // that send never completes.
      if (stream_->overflowed()) close();
      return;
    }
    auto batch = stream_->take();
    if (batch.overflowed || batch.closed) return close();
    if (batch.events.empty()) return;
    pending_ = std::move(batch.events);
    write_pending();
  }

  void write_pending() {
    if (pending_.empty()) return;
    writing_ = true;
    gather_.clear();
    for (const auto& text : pending_) gather_.emplace_back(asio::buffer(*text));
    asio::async_write(socket_, gather_, [self = shared_from_this()](error_code ec, std::size_t) {
      self->writing_ = false;
      self->pending_.clear();
      if (ec || self->closing_) return self->close();
      self->pump_events();
    });
  }

  // --- Answers -------------------------------------------------------------------------

  void finish_request(Answer answer) {
    if (closing_) return;
    // A request whose body was not read cannot be followed by another on this connection.
    if (parser_ && !parser_->is_done()) keep_alive_ = false;
    out_ = head_text(answer.status, answer.content_type, answer.body.size(), keep_alive_,
                     answer.headers);
    if (!head_only_) out_ += answer.body;
    phase_ = Phase::Writing;
    arm(limits().stalled_send);
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (ec || self->closing_) return self->close();
                        self->after_answer();
                      });
  }

  void refuse_and_close(int status, std::string_view text) {
    keep_alive_ = false;
    head_only_ = false;
    finish_request(text_answer(status, text));
  }

  void after_answer() {
    out_.clear();
    out_.shrink_to_fit();
    if (keep_alive_) {
      parser_.reset();
      return wait_for_request();
    }
    linger();
  }

  void linger() {
    phase_ = Phase::Lingering;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    arm(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
    drain();
  }

  void drain() {
    socket_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](error_code ec, std::size_t) {
                              if (ec || self->closing_) return self->close();
                              self->drain();
                            });
  }

  LoopbackServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::uint64_t arm_count_ = 0;
  bool closing_ = false;
  Phase phase_ = Phase::Waiting;

  beast::flat_buffer buffer_{server_.limits.max_head_bytes + 8192};
  std::optional<Head> parser_;
  bool keep_alive_ = true;
  bool head_only_ = false;
  std::string path_;
  std::string query_;
  std::string command_;
  std::string out_;

  platform::Fd file_;
  off_t file_offset_ = 0;
  std::uint64_t file_left_ = 0;

  std::shared_ptr<EventFanout::Stream> stream_;
  std::vector<EventFanout::Text> pending_;
  std::vector<asio::const_buffer> gather_;
  bool writing_ = false;

  std::array<char, 16 * 1024> scratch_{};
};

void LoopbackServer::Impl::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors (or memory): waiting a moment lets connections end instead of
      // spinning on the same failure.
      accept_pause.expires_after(std::chrono::milliseconds(50));
      accept_pause.async_wait([this](error_code wait_error) {
        if (!wait_error && !stopping) accept();
      });
      return;
    }
    if (connections >= max_connections) {
      send_and_forget(socket.native_handle(), 503, "the server is busy; try again");
      error_code ignored;
      socket.close(ignored);
    } else {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      socket.native_non_blocking(true, ignored);
      std::make_shared<Session>(*this, std::move(socket))->start();
    }
    accept();
  });
}

void LoopbackServer::Impl::close_everything() {
  error_code ignored;
  acceptor.close(ignored);
  accept_pause.cancel();
  fanout->close_all();
  // Closing may destroy a session, which leaves the set: walk a copy.
  const std::vector<Session*> open(sessions.begin(), sessions.end());
  for (Session* session : open) {
    if (sessions.contains(session)) session->close();
  }
}

bool LoopbackServer::Impl::host_allowed(std::string_view host) const {
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool LoopbackServer::Impl::origin_allowed(std::string_view origin) const {
  return origin == fmt::format("http://127.0.0.1:{}", port) ||
         origin == fmt::format("http://localhost:{}", port) ||
         (!extra_origin.empty() && origin == extra_origin);
}

LoopbackServer::LoopbackServer(app::AppState& app, std::string token, ServerLimits limits)
    : impl_(std::make_unique<Impl>(app, std::move(token), limits)) {
  impl_->fanout = std::make_shared<EventFanout>(limits.stream_queue_bytes);
  impl_->poster = std::make_shared<Poster>(impl_->io);
  app.events().subscribe([weak = std::weak_ptr(impl_->fanout)](const app::BusEvent& event) {
    if (auto fanout = weak.lock()) fanout->deliver(event);
  });

  // Each connection is a descriptor: a desktop session's usual soft limit (1024) would end
  // the server's room far below its connection limit, so it is raised towards the hard one.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted = limits.max_connections + 2 * kReservedDescriptors;
    if (files.rlim_cur < wanted && files.rlim_cur != RLIM_INFINITY) {
      rlimit raised = files;
      raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
    }
  }
  impl_->max_connections = limits.max_connections;
  if (files.rlim_cur != RLIM_INFINITY &&
      files.rlim_cur < limits.max_connections + kReservedDescriptors) {
    impl_->max_connections =
        files.rlim_cur > 2 * kReservedDescriptors ? files.rlim_cur - kReservedDescriptors : 64;
  }
}

LoopbackServer::~LoopbackServer() {
  stop();
  // Answers and events that arrive from now on are dropped; sessions go before the context.
  impl_->poster->close();
  impl_->file_threads.stop();
  impl_->file_threads.join();
  impl_->waiting.clear();
}

void LoopbackServer::allow_origin(std::string origin) {
  impl_->extra_origin = std::move(origin);
}

std::expected<int, std::string> LoopbackServer::bind(int port) {
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1 port {}", port));
  }
  impl_->port = acceptor.local_endpoint().port();
  return impl_->port;
}

bool LoopbackServer::run() {
  if (!impl_->acceptor.is_open()) return false;
  impl_->accept();
  while (!impl_->stopping) {
    try {
      impl_->io.run();
      break;
    } catch (const std::exception& error) {
      // One connection's failure (out of memory for its answer, say) must not end the
      // server for every other page.
      std::fprintf(stderr, "lumeroa: the loopback server recovered from: %s\n", error.what());
    }
  }
  return true;
}

void LoopbackServer::stop() {
  if (impl_->stopping.exchange(true)) return;
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->close_everything();
    impl->io.stop();
  });
}

}  // namespace lumeroa::shell
