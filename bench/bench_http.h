// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumeroa::bench {

// A loopback HTTP server that answers GET with `sendfile` from files on disk, in this process,
// so that it is never the bottleneck of a download benchmark and its CPU time is not counted
// against the client. It serves byte ranges ("bytes=N-" and "bytes=N-M") with 206, and with
// `per_connection_cap` (bytes per second, 0 for none) holds every connection to that speed, as
// file hosts and CDNs often do.
class SendfileServer {
 public:
  // path in the URL -> (file, bytes served from its start)
  explicit SendfileServer(
      std::map<std::string, std::pair<std::filesystem::path, std::uint64_t>> files,
      std::uint64_t per_connection_cap = 0);
  ~SendfileServer();
  SendfileServer(const SendfileServer&) = delete;
  SendfileServer& operator=(const SendfileServer&) = delete;

  std::string url(const std::string& path) const;

 private:
  void serve(int client);

  std::map<std::string, std::pair<std::filesystem::path, std::uint64_t>> files_;
  std::uint64_t cap_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

// The cost of running some child processes at once: wall time, and their user + system CPU
// time (wait4).
struct Measure {
  double seconds = 0;
  double cpu = 0;
  bool ok = true;
};

// Starts all commands at once (standard output and error to /dev/null) and waits for them.
Measure run_all(const std::vector<std::vector<std::string>>& commands);

// Whether a program is on PATH.
bool have(const char* tool);

// One download of `url` into `dest` with the HTTP engine and `connections` connections, as a
// benchmark's child process runs it: 0 when it succeeded.
int engine_download(const std::string& url, const std::filesystem::path& dest,
                    std::uint32_t connections = 1);

}  // namespace lumeroa::bench
