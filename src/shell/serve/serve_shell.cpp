/*
 * Serves the application over loopback HTTP: commands, an event stream, local files and the
 * embedded pages. The constructor subscribes the fan-out to the application's bus and installs the
 * routes; then `bind` must succeed before `run`, because the host and origin checks compare with
 * the bound port. Each request first passes a common gate for host, origin and token, and only
 * then reaches its route. Commands block their worker thread until the application replies, and
 * event streams hold theirs until they close, so `stop` ends the streams before the server.
 */
#include "shell/serve/serve_shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "shell/assets/embedded_assets.h"
#include "shell/serve/media_types.h"
#include "shell/serve/token.h"

namespace lumeroa::shell {

namespace {

using httplib::Request;
using httplib::Response;

// Event streams send a comment this often while nothing happens, which also finds streams
// whose reader went away.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Requests run on these threads; each open event stream holds one.
constexpr std::size_t kServerThreads = 16;
// 16 MiB, the limit for a request body.
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;
// 256 KiB, the most read from a file in one step, so memory use per response does not grow with
// the file.
constexpr std::size_t kFileChunk = 256 * 1024;

void refuse(Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

// The scheme must match exactly, with something after it; "Bearer " alone gives an empty string,
// the same as a missing header.
std::string bearer_token(const Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (header.size() > kBearer.size() && header.compare(0, kBearer.size(), kBearer) == 0) {
    return header.substr(kBearer.size());
  }
  return {};
}

// Owns a descriptor and closes it once. Copying is disabled because two owners would close the
// same number twice, possibly after it had been reused for another file.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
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

ServeShell::ServeShell(app::AppState& app, std::string token)
    : app_(app),
      token_(std::move(token)),
      fanout_(std::make_shared<EventFanout>()),
      server_(std::make_unique<httplib::Server>()) {
  // The subscription may outlive this object. It captures only a weak pointer, so events arriving
  // after the fan-out is gone are dropped.
  app_.events().subscribe([weak = std::weak_ptr(fanout_)](const app::BusEvent& event) {
    if (auto fanout = weak.lock()) fanout->deliver(event);
  });
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server_->set_payload_max_length(kMaxBody);
  // A browser keeps idle connections open, and the server waits out their keep-alive before
  // it stops: one second keeps Ctrl+C (and closing the window) within the shutdown's bound.
  // Reconnecting on loopback costs next to nothing.
  server_->set_keep_alive_timeout(1);
  install_routes();
}

ServeShell::~ServeShell() {
  stop();
}

void ServeShell::allow_origin(std::string origin) {
  extra_origin_ = std::move(origin);
}

std::expected<int, std::string> ServeShell::bind(int port) {
  // Both ways of binding end in one number: the port chosen by the system for 0, the requested
  // port if it was free, or -1 on failure.
  const int bound = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                              : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1 port {}", port));
  }
  // The request checks read `port_`, so it has to be set before `run` starts answering.
  port_ = bound;
  return bound;
}

bool ServeShell::run() {
  return server_->listen_after_bind();
}

void ServeShell::stop() {
  // Streams first: a worker waiting in `next` would otherwise hold its thread for up to 15
  // seconds, and the server waits for its workers. Streams opened after this start out closed.
  fanout_->close_all();
  server_->stop();
}

// Routes are tried in the order they are registered, so the catch-all for pages must stay last
// among the GET routes, or it would swallow events and files.
void ServeShell::install_routes() {
  // Runs before any route is chosen. `Handled` sends the refusal as it stands; `Unhandled` lets
  // routing go on.
  server_->set_pre_routing_handler([this](const Request& req, Response& res) {
    const std::string host = req.get_header_value("Host");
    if (host != fmt::format("127.0.0.1:{}", port_) && host != fmt::format("localhost:{}", port_)) {
      refuse(res, 403, "this server answers only to its own loopback address");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without `Origin` goes on, as command-line clients and plain page loads do not send
    // one. The token check below still applies to them.
    if (req.has_header("Origin")) {
      const std::string origin = req.get_header_value("Origin");
      if (origin != fmt::format("http://127.0.0.1:{}", port_) &&
          origin != fmt::format("http://localhost:{}", port_) &&
          (extra_origin_.empty() || origin != extra_origin_)) {
        refuse(res, 403, "requests from other sites are refused");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    const bool api = req.path.starts_with("/api/");
    if (api || req.path.starts_with("/asset/")) {
      std::string given = bearer_token(req);
      // Browsers cannot add headers to an event source, a video or an image: those send the
      // token in the address. Commands must use the header.
      const bool in_address = req.path == "/api/events" || !api;
      // The header has precedence: the address is looked at only if the header gave nothing, so a
      // wrong header token is not rescued by a right one in the address.
      if (given.empty() && in_address) given = req.get_param_value("token");
      if (!tokens_equal(given, token_)) {
        refuse(res, 401, "a valid token is needed");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post(R"(/api/invoke/([^/]+))", [this](const Request& req, Response& res) {
    const std::string name = req.matches[1];
    core::Json arguments = core::Json::object();
    // A body that is empty or only white space counts as no arguments and leaves the empty object
    // in place.
    if (req.body.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto parsed = core::parse_json(req.body);
      if (!parsed.value) {
        refuse(res, 422,
               fmt::format("invalid args for command `{}`: the body is not JSON: {}", name,
                           parsed.error));
        return;
      }
      arguments = std::move(*parsed.value);
    }
    // Turns the callback into a synchronous answer. The wait has no time limit, so this worker
    // stays occupied until the reply arrives.
    std::promise<app::Reply> answered;
    auto reply_future = answered.get_future();
    app_.call("main", name, std::move(arguments),
              [&answered](app::Reply reply) { answered.set_value(std::move(reply)); });
    const app::Reply reply = reply_future.get();
    // Answers and the command's own errors are JSON with 200 or 400; the other kinds are plain
    // text with their own status.
    switch (reply.kind) {
      case app::Reply::Kind::Ok:
        res.set_content(core::json_text(reply.body), "application/json");
        return;
      case app::Reply::Kind::Error:
        res.status = 400;
        res.set_content(core::json_text(reply.body), "application/json");
        return;
      case app::Reply::Kind::UnknownName:
        refuse(res, 404, reply.text);
        return;
      case app::Reply::Kind::InvalidArgs:
        refuse(res, 422, reply.text);
        return;
      case app::Reply::Kind::NotAllowed:
        refuse(res, 403, reply.text);
        return;
      case app::Reply::Kind::Failed:
        refuse(res, 500, reply.text);
        return;
    }
  });

  server_->Get("/api/events", [this](const Request&, Response& res) {
    // Opened before the response starts, so events delivered from here on are queued even if the
    // first write is still to come.
    auto stream = fanout_->open();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
          // The provider is called again and again: each call writes one event, or ends the
          // stream, or, after 15 quiet seconds, writes a ping. A failed write returns false, which
          // ends the response and runs the release callback that closes the stream.
          if (auto text = stream->next(kKeepAlive)) return sink.write(text->data(), text->size());
          if (stream->closed()) {
            sink.done();
            return true;
          }
          static constexpr std::string_view kPing = ": keep-alive\n\n";
          return sink.write(kPing.data(), kPing.size());
        },
        [fanout = fanout_, stream](bool) { fanout->close(stream); });
  });

  server_->Get(R"(/asset/(.+))", [this](const Request& req, Response& res) {
    // The path may come fully encoded ("/asset/%2Fhome%2F…") or with its slashes as they
    // are ("/asset/home/…"): either way it is absolute.
    std::string requested = req.matches[1];
    // The captured part is already decoded: "/asset/%2Fhome%2Fa.mp4" gives "/home/a.mp4", while
    // "/asset/home/a.mp4" gives "home/a.mp4" and needs the slash.
    if (!requested.starts_with('/')) requested.insert(0, "/");
    const auto file = app_.asset_scope().resolve(requested);
    if (!file) {
      refuse(res, 403, "this file is outside the folders the application may show");
      return;
    }
    // Without O_NONBLOCK, opening a FIFO waits for a writer: the request's thread, and with
    // it the server's stop, would wait forever. Only regular files are served.
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    // The type is checked on the open descriptor, not on the path, so it describes the very file
    // that will be read.
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) ::close(fd);
      refuse(res, 404, "the file cannot be read");
      return;
    }
    // From here the shared owner closes the descriptor. The provider below holds a copy, which
    // keeps the file open until the response is finished.
    auto open_file = std::make_shared<OpenFile>(fd);
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider(
        static_cast<std::size_t>(info.st_size), std::string(media_type_for(*file)),
        [open_file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // A request for 1,000,000 bytes takes at least four calls: three of 262,144 and one of
          // 213,568. `pread` takes the offset each time, so no file position has to be kept
          // between calls.
          std::string buffer(std::min(length, kFileChunk), '\0');
          const ssize_t got =
              ::pread(open_file->fd(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
          if (got <= 0) return false;  // the file shrank or failed: end the response
          return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
  });

  server_->Get(R"(/.*)", [this](const Request& req, Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    auto asset = load_embedded_asset(path);
    if (!asset) {
      refuse(res, 404, "not found");
      return;
    }
    if (asset->content_type.starts_with("text/html")) {
      // Built per request because the policy names the bound port, unknown when the routes are
      // installed.
      res.set_header("Content-Security-Policy", content_security_policy(port_));
      res.set_header("Cache-Control", "no-cache");
    } else if (path.starts_with("/assets/")) {
      // Bundled scripts and styles carry a content hash in their names.
      res.set_header("Cache-Control", "public, max-age=31536000, immutable");
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    // The page's address can carry the token, and this keeps it out of the `Referer` header of
    // requests the page makes.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(std::move(asset->body), std::string(asset->content_type));
  });
}

}  // namespace lumeroa::shell
