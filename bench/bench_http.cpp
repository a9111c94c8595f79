// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "downloads/http_engine.h"

// Serves files over loopback HTTP and measures child processes that fetch them. The server's
// constructor opens a listening socket and starts an accept thread, which gives each connection a
// thread of its own; those threads share the file table and the cap and only read them. A batch of
// commands is spawned with this process's environment, then reaped one child after another to add
// up CPU time against a single wall time. The engine download at the end is the work of one such
// child, with its result turned into an exit status.
extern char** environ;

namespace lumeroa::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

SendfileServer::SendfileServer(std::map<std::string, std::pair<fs::path, std::uint64_t>> files,
                               std::uint64_t per_connection_cap)
    : files_(std::move(files)), cap_(per_connection_cap) {
  // A client may hang up mid-answer (it had what it wanted): a failed write, not the end.
  ::signal(SIGPIPE, SIG_IGN);
  // Close-on-exec, here and on the accepted sockets, keeps them out of the children that run_all
  // spawns while the server is up. An inherited copy would hold a connection open after serve has
  // closed it.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The port stays 0, so the kernel picks a free one at bind; getsockname below reads back which,
  // for url() to use.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd_, 64);
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread reads fd_ without a lock and needs it to be listening
  // already.
  acceptor_ = std::thread([this] {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::thread([this, client] { serve(client); }).detach();
    }
  });
}

// The order matters: the shutdown makes the blocked accept4 fail, which ends the accept thread,
// and the descriptor is closed only after the join, so its number cannot be reused while that
// thread still calls accept4 on it.
SendfileServer::~SendfileServer() {
  ::shutdown(fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(fd_);
}

std::string SendfileServer::url(const std::string& path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void SendfileServer::serve(int client) {
  char buffer[4096];
  // One request after another on the connection, until the client closes it.
  for (std::string head;;) {
    // Bytes received past the blank line stay in `head` for the next round, so a request that is
    // already there is answered without another recv.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return (void)::close(client);
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string request = head.substr(0, head.find("\r\n\r\n") + 4);
    head.erase(0, request.size());
    // The path is what stands between the first two spaces: "GET /big.bin HTTP/1.1" gives start 4
    // and "/big.bin".
    const auto start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto it = files_.find(path);
    if (it == files_.end()) {
      const std::string answer =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, answer.data(), answer.size());
      return (void)::close(client);
    }
    // `size` comes from the table, not from the disk, so an entry can offer just the beginning of
    // a longer file.
    const auto [file, size] = it->second;
    std::uint64_t from = 0;
    std::uint64_t last = size - 1;
    const auto range = request.find("Range: bytes=");
    // 13 is the length of "Range: bytes=". For "bytes=100-199", stoull stops at the dash and gives
    // 100, `last` becomes 199 and the length 100. For "bytes=100-" no digit follows the dash, so
    // `last` stays at the final byte. An end beyond the file is cut to size - 1.
    if (range != std::string::npos) {
      from = std::stoull(request.substr(range + 13));
      const auto dash = request.find('-', range + 13);
      if (dash != std::string::npos &&
          std::isdigit(static_cast<unsigned char>(request[dash + 1]))) {
        last = std::min<std::uint64_t>(size - 1, std::stoull(request.substr(dash + 1)));
      }
    }
    const std::uint64_t length = last + 1 - from;
    const std::string answer =
        range != std::string::npos
            ? fmt::format(
                  "HTTP/1.1 206 Partial Content\r\nContent-Length: {}\r\nContent-Range: "
                  "bytes {}-{}/{}\r\nAccept-Ranges: bytes\r\n\r\n",
                  length, from, last, size)
            : fmt::format(
                  "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
                  "Content-Type: application/octet-stream\r\n\r\n",
                  size);
    (void)!::write(client, answer.data(), answer.size());
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    off_t offset = static_cast<off_t>(from);
    const auto began = Clock::now();
    const auto end = static_cast<off_t>(last + 1);
    bool broken = false;
    while (offset < end) {
      // Paced in pieces of 64 KiB: the connection never runs ahead of the cap.
      const std::uint64_t piece =
          cap_ > 0 ? std::min<std::uint64_t>(64 * 1024, static_cast<std::uint64_t>(end - offset))
                   : static_cast<std::uint64_t>(end - offset);
      if (cap_ > 0) {
        // The time at which the bytes sent so far are due at the capped speed: with 4 MiB/s, 1 MiB
        // sent means 0.25 s after `began`. Counting from the start of the answer, not from the
        // last piece, keeps late wake-ups from adding up.
        const auto due =
            began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                        static_cast<double>(offset - static_cast<off_t>(from)) /
                        static_cast<double>(cap_)));
        std::this_thread::sleep_until(due);
      }
      // sendfile moves `offset` on by what it sent, so a short send just goes round the loop
      // again.
      const ssize_t sent = ::sendfile(client, in, &offset, piece);
      if (sent <= 0) {
        broken = true;
        break;
      }
    }
    ::close(in);
    // The header has already promised a length, so a cut answer can only be ended by closing the
    // connection.
    if (broken) return (void)::close(client);
  }
}

// The clock starts before the first spawn and stops after the last child is reaped, so the wall
// time covers the whole batch, while `cpu` is the sum over its children.
Measure run_all(const std::vector<std::vector<std::string>>& commands) {
  Measure measure;
  std::vector<pid_t> children;
  const auto start = Clock::now();
  for (const auto& command : commands) {
    std::vector<char*> argv;
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // A command that could not be started leaves no pid to wait for: a 0 in `children` would make
    // wait4 take whichever child of the process group ended first.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      measure.ok = false;
    } else {
      children.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Waiting in start order costs nothing: a child that ends early keeps its status and usage until
  // its turn.
  for (pid_t pid : children) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    measure.cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) measure.ok = false;
  }
  measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return measure;
}

bool have(const char* tool) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

namespace {

// The engine's download call takes a sink; a benchmark has no use for the reports, so they are
// dropped.
class NullSink final : public downloads::ProgressSink {
 public:
  void report(const downloads::ProgressReport&) override {}
};

}  // namespace

int engine_download(const std::string& url, const fs::path& dest, std::uint32_t connections) {
  auto client = downloads::HttpClient::create({});
  if (!client) return 1;
  downloads::HttpEngine engine(**client);
  NullSink sink;
  const downloads::DownloadJob job{.url = url,
                                   .part_path = dest.string() + ".part",
                                   .dest_dir = dest.parent_path(),
                                   .file_name = dest.filename().string(),
                                   .connections = connections};
  return engine.download(job, sink, {}) ? 0 : 1;
}

}  // namespace lumeroa::bench
