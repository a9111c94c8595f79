// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "downloads/cookies.h"

namespace lumeroa::downloads {

struct HttpClientOptions {
  std::string user_agent = "LumeroaMedia/0.1.0";
  std::chrono::milliseconds connect_timeout{15000};
  // A request fails when neither headers nor body bytes arrive for this long; there is no
  // limit on the total duration.
  std::chrono::milliseconds read_timeout{30000};
  long max_redirects = 10;  // negative: the library's default policy
};

// The application's two clients: A for link analysis and direct downloads, B (more patient,
// default redirect policy) for downloading the external tools.
inline HttpClientOptions client_a_options() {
  return {};
}
inline HttpClientOptions client_b_options() {
  return {.read_timeout = std::chrono::seconds(60), .max_redirects = -1};
}

// The status and headers of the final response (after redirects).
struct HttpResponseHead {
  std::uint16_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name, ASCII case ignored, with surrounding white space removed.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Receives one response. Either callback returns false to end the transfer early.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual bool on_head(const HttpResponseHead& head) = 0;
  virtual bool on_body(std::string_view chunk) = 0;
};

// Keeps the head of an answer and ends the transfer there: the body is never read (a look at
// a file's type, size and ranges).
class HeadOnly final : public HttpHandler {
 public:
  bool on_head(const HttpResponseHead& head) override {
    head_ = head;
    return false;
  }
  bool on_body(std::string_view) override { return false; }
  const std::optional<HttpResponseHead>& head() const { return head_; }

 private:
  std::optional<HttpResponseHead> head_;
};

enum class HttpEnd {
  Complete,  // the whole body was delivered and is known to be whole
  Stopped,   // a handler callback asked to stop
  Canceled,  // the stop token fired
};

// Any end of a response other than a known-complete body. The body bytes delivered before
// it are valid data but never the whole body.
struct HttpFailure {
  std::string message;
  bool head_received = false;
  // The connection closed before the body was complete: short of its Content-Length, or a
  // chunked body before its last chunk.
  bool body_cut_short = false;
};

// What a request carries beyond its header lines: the signed-in session of the site and the
// page the link was found on. The cookies go to libcurl's cookie engine, which matches them
// against every request of the transfer, so a redirect to another host does not carry them.
struct RequestContext {
  std::vector<Cookie> cookies;
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;  // in place of the client's own
};

// A libcurl-based HTTP client. Each request runs on the calling thread with its own
// transfer; a stop request wakes a waiting or transferring request at once. Thread-safe.
class HttpClient {
 public:
  static std::expected<std::unique_ptr<HttpClient>, std::string> create(HttpClientOptions options);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GET `url` with the extra header lines given ("Name: value"). Only http and https are
  // followed, also across redirects.
  std::expected<HttpEnd, HttpFailure> get(const std::string& url,
                                          const std::vector<std::string>& extra_headers,
                                          HttpHandler& handler, std::stop_token stop,
                                          const RequestContext& context = {}) const;

  const HttpClientOptions& options() const { return options_; }

 private:
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// Several GET requests at once on one libcurl multi handle, all moved by the thread that calls
// `run`: the connections of one download. They share libcurl's connection cache, so a request
// started after another one to the same server ended reuses its connection. One owner; not
// thread-safe.
class ParallelRequests {
 public:
  using Id = std::uint64_t;

  explicit ParallelRequests(const HttpClient& client);
  ~ParallelRequests();
  ParallelRequests(const ParallelRequests&) = delete;
  ParallelRequests& operator=(const ParallelRequests&) = delete;

  // Starts a GET as `HttpClient::get` makes it; `handler` receives its head and body and must
  // outlive the request.
  std::expected<Id, HttpFailure> start(const std::string& url,
                                       const std::vector<std::string>& extra_headers,
                                       HttpHandler& handler, const RequestContext& context = {});
  // Ends a request at once (its connection is closed); `run` reports nothing more of it.
  void cancel(Id id);
  std::size_t running() const;

  struct Ended {
    Id id;
    std::expected<HttpEnd, HttpFailure> result;  // as `HttpClient::get` reports it
  };
  // Moves the data of every request until one or more have ended, `stop` fires or `wait` has
  // passed, and answers the ended ones. A request that receives nothing for the client's read
  // timeout ends with a failure; the others go on.
  std::vector<Ended> run(std::chrono::milliseconds wait, std::stop_token stop);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumeroa::downloads
