#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "shell/serve/event_fanout.h"

namespace httplib {
class Server;
}

namespace lumeroa::shell {

// The content security policy of the application's pages when the server listens on `port`:
// scripts only from the bundle, media and images from the bundle or this server's asset
// endpoint, connections only to the bridge. The development policy also allows the inline
// scripts and the web socket of the front-end's development server.
std::string content_security_policy(int port, bool development = false);

// The application without windows: the embedded pages, the command bridge and the events
// on a loopback HTTP port, for any browser and for `lumeroa invoke`.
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
// refused; API, event and asset requests need the run's token. Thread-safe.
class ServeShell {
 public:
  ServeShell(app::AppState& app, std::string token);
  ~ServeShell();
  ServeShell(const ServeShell&) = delete;
  ServeShell& operator=(const ServeShell&) = delete;

  // Also accepts requests from pages of this origin (the desktop shell's own scheme). Call
  // before `run`.
  void allow_origin(std::string origin);
  // Binds 127.0.0.1 on `port` (0: any free port) and answers the bound port.
  std::expected<int, std::string> bind(int port);
  // Serves until `stop`; false when the server could not run.
  bool run();
  // Ends the event streams and the server; `run` returns soon after. Any thread.
  void stop();

 private:
  void install_routes();

  app::AppState& app_;
  std::string token_;
  int port_ = 0;
  std::string extra_origin_;             // set before the server runs
  std::shared_ptr<EventFanout> fanout_;  // the bus keeps only a weak reference
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace lumeroa::shell
