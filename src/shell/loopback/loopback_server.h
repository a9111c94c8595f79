// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "app/app_state.h"

namespace lumeroa::shell {

// The content security policy of the application's pages when the server listens on `port`:
// scripts only from the bundle, media and images from the bundle or this server's asset
// endpoint, connections only to the bridge. The development policy also allows the inline
// scripts and the web socket of the front-end's development server.
std::string content_security_policy(int port, bool development = false);

// Limits that keep a slow, huge or malformed client from holding the server or its memory.
struct ServerLimits {
  std::size_t max_connections = 1000;              // past it, new connections are refused at once
  std::size_t max_head_bytes = 16 * 1024;          // request line and headers (414 / 431)
  std::size_t max_command_body = 16 << 20;         // sized or chunked (413)
  int max_json_depth = 64;                         // deeper command bodies are refused with 422
  std::chrono::milliseconds request_time{10'000};  // from a request's first byte to its end
  std::chrono::milliseconds idle_time{5'000};      // an idle keep-alive connection is closed
  std::chrono::milliseconds stalled_send{30'000};  // a reader that takes nothing for this long
  std::size_t stream_queue_bytes = 4 << 20;  // an event stream that falls this far behind ends
};

// The application without windows: the embedded pages, the command bridge and the events
// on a loopback HTTP port, for any browser, for `lumeroa invoke` and for the desktop's media
// playback.
//
//   POST /api/invoke/{command}   JSON arguments in, the JSON answer out (200), the command's
//                                error JSON (400), plain-text refusals for an unknown name
//                                (404) and undecodable arguments (422)
//   GET  /api/events             server-sent events, one per bridge event
//   GET  /asset/{absolute path}  a local file inside the asset scope, with byte ranges
//   GET  anything else           the embedded pages
//
// Every request must name this server in `Host` (127.0.0.1 or localhost with our port), so a
// foreign site that rebinds its name to 127.0.0.1 gets nothing; a foreign `Origin` is
// refused; API, event and asset requests need the run's token.
//
// One thread (the one in `run`) serves every connection without blocking: a slow or idle
// client costs a socket and a few kilobytes, never a thread. Commands run on the
// application's own threads and answer through it. Thread-safe.
class LoopbackServer {
 public:
  LoopbackServer(app::AppState& app, std::string token, ServerLimits limits = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Also accepts requests from pages of this origin (the desktop shell's own scheme). Call
  // before `run`.
  void allow_origin(std::string origin);
  // Binds 127.0.0.1 on `port` (0: any free port) and answers the bound port.
  std::expected<int, std::string> bind(int port);
  // Serves until `stop`; false when the server could not run.
  bool run();
  // Ends the event streams and the server; `run` returns soon after. Any thread.
  void stop();

  struct Impl;  // the server's state, shared with its connections in the source

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumeroa::shell
