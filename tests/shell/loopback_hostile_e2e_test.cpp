// SPDX-License-Identifier: GPL-3.0-or-later
// The loopback server of the real program against clients that are slow, idle, many, huge or
// malformed: none of them may hold the server, grow it, or get a wrong answer.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures/raw_http.h"
#include "fixtures/test_http_server.h"
#include "serve_fixture.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

struct Instance {
  int port = 0;
  std::string token;
  int pid = 0;
};

// Resident memory of a process, in bytes.
std::int64_t resident_bytes(int pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  }
  return -1;
}

std::size_t open_descriptors(int pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    ++count;
  }
  return count;
}

bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1;
}

// Reads what a connection has received within `wait`, appending to `into`; false once the
// peer closed.
bool take_available(int fd, std::string& into, std::chrono::milliseconds wait) {
  if (!readable(fd, wait)) return true;
  char chunk[16384];
  const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got <= 0) return false;
  into.append(chunk, static_cast<std::size_t>(got));
  return true;
}

class LoopbackHostile : public ServeFixture {
 protected:
  Instance start() {
    app_ = start_app();
    const Json file = Json::parse(read_file(data_ / "instance.json"));
    return {file["port"].get<int>(), file["token"].get<std::string>(), file["pid"].get<int>()};
  }

  // A command over a fresh connection, as `lumeroa invoke` sends it.
  std::optional<RawHttpResponse> command(const Instance& app, const std::string& name,
                                         const std::string& body = "{}") {
    return http_request(app.port, "POST", "/api/invoke/" + name,
                        {{"Host", fmt::format("127.0.0.1:{}", app.port)},
                         {"Authorization", "Bearer " + app.token},
                         {"Content-Type", "application/json"}},
                        body, 5s);
  }

  // Sends `head`, then the pieces `next` makes (until it makes none) for as long as the server
  // has not answered, and answers the status the server sent.
  int offer(const Instance& app, const std::string& head,
            const std::function<std::optional<std::string>()>& next) {
    RawHttpConnection connection;
    if (!connection.connect(app.port) || !connection.send(head)) return -1;
    while (!readable(connection.fd(), 0ms)) {
      auto piece = next();
      if (!piece || !connection.send(*piece)) break;
    }
    const auto answer = connection.read_response(10s);
    return answer ? answer->status : -1;
  }

  std::unique_ptr<RunningProgram> app_;
};

TEST_F(LoopbackHostile, SlowIdleAndStreamingClientsHoldNothingAndHugeRequestsAreRefused) {
  const Instance app = start();
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", app.port);

  // 16 clients that send their request a byte every two seconds.
  std::vector<RawHttpConnection> slow(16);
  for (auto& connection : slow) ASSERT_TRUE(connection.connect(app.port));
  std::atomic<bool> done = false;
  std::thread dribbler([&] {
    const std::string request =
        "GET /index.html HTTP/1.1\r\n" + host + "X-Slow: " + std::string(64, 'a') + "\r\n\r\n";
    for (std::size_t at = 0; at < request.size() && !done; ++at) {
      for (auto& connection : slow) ::send(connection.fd(), &request[at], 1, MSG_NOSIGNAL);
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
  });
  // 500 sockets that never send a byte.
  std::vector<RawHttpConnection> idle(500);
  for (auto& connection : idle) ASSERT_TRUE(connection.connect(app.port));
  // 200 event streams.
  std::vector<RawHttpConnection> streams(200);
  std::vector<std::string> received(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    ASSERT_TRUE(streams[i].connect(app.port));
    ASSERT_TRUE(streams[i].send(
        fmt::format("GET /api/events?token={} HTTP/1.1\r\n{}\r\n", app.token, host)));
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (received[i].find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(take_available(streams[i].fd(), received[i], 100ms));
    }
    ASSERT_TRUE(received[i].starts_with("HTTP/1.1 200")) << received[i];
  }

  // Commands answer at once all along, past the time the slow requests are cut off (10 s)
  // and the idle sockets closed (5 s).
  for (int round = 0; round < 12; ++round) {
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = command(app, "settings_get");
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(answer) << "round " << round;
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(took, 200ms) << "round " << round;
    std::this_thread::sleep_for(1s);
  }

  // An event reaches every stream: a new file found by a rescan changes the library.
  write_file(downloads_ / "new.mp3", "not really sound");
  const auto rescan = command(app, "library_rescan");
  ASSERT_TRUE(rescan);
  EXPECT_EQ(rescan->status, 200) << rescan->body;
  const auto until = std::chrono::steady_clock::now() + 10s;
  std::size_t reached = 0;
  while (reached < streams.size() && std::chrono::steady_clock::now() < until) {
    reached = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      take_available(streams[i].fd(), received[i], 0ms);
      if (received[i].find("event: library://changed\n") != std::string::npos) ++reached;
    }
    if (reached < streams.size()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(reached, streams.size());

  // The slow requests were cut off with 408 and the idle sockets closed.
  std::size_t slow_cut = 0;
  for (auto& connection : slow) slow_cut += connection.closed_by_peer(1s);
  EXPECT_EQ(slow_cut, slow.size());
  std::size_t idle_closed = 0;
  for (auto& connection : idle) idle_closed += connection.closed_by_peer(100ms);
  EXPECT_EQ(idle_closed, idle.size());
  done = true;
  dribbler.join();

  // Streams whose readers go away are let go within a second.
  const std::size_t with_streams = open_descriptors(app.pid);
  for (auto& stream : streams) stream.close();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(open_descriptors(app.pid) + streams.size(), with_streams);

  // Huge requests are refused before they are held, and memory stays where it was.
  const std::int64_t before = resident_bytes(app.pid);
  ASSERT_GT(before, 0);
  const std::string piece(64 * 1024, 'a');
  auto offered = [&](std::size_t total, std::function<std::string()> make) {
    return [total, make, sent = std::size_t{0}]() mutable -> std::optional<std::string> {
      if (sent >= total) return std::nullopt;
      std::string next = make();
      sent += next.size();
      return next;
    };
  };
  const std::string command_head = fmt::format(
      "POST /api/invoke/settings_get HTTP/1.1\r\n{}Authorization: Bearer {}\r\n", host, app.token);
  int header_number = 0;
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
  std::string deep(100'000, '[');
  deep.append(100'000, ']');
  const struct {
    const char* what;
    std::string head;
    std::function<std::optional<std::string>()> rest;
    int status;
  } huge[] = {
      {"500 MB request line", "GET /", offered(500u << 20, [&] { return piece; }), 414},
      {"25,000 headers of 8 KB", "GET / HTTP/1.1\r\n" + host,
       offered(25'000u * 8200,
               [&] {
                 return fmt::format("X-Header-{}: {}\r\n", header_number++, std::string(8180, 'v'));
               }),
       431},
      {"300 MB chunked command body", command_head + "Transfer-Encoding: chunked\r\n\r\n",
       offered(300u << 20, [&] { return chunk; }), 413},
      {"body nested 100,000 deep",
       command_head + fmt::format("Content-Length: {}\r\n\r\n", deep.size()) + deep,
       [] { return std::nullopt; }, 422},
      {"100 MB without the token",
       fmt::format("POST /api/invoke/settings_get HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n", host,
                   100u << 20),
       offered(100u << 20, [&] { return piece; }), 401},
  };
  for (const auto& c : huge) {
    EXPECT_EQ(offer(app, c.head, c.rest), c.status) << c.what;
    const std::int64_t grown = resident_bytes(app.pid) - before;
    EXPECT_LT(grown, 20 << 20) << c.what;
  }
  // The server still serves.
  const auto after = command(app, "settings_get");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(LoopbackHostile, ConnectionsPastTheLimitAreRefusedAtOnceWhileTheOthersAreServed) {
  const Instance app = start();
  std::vector<RawHttpConnection> connections(1100);
  for (auto& connection : connections) ASSERT_TRUE(connection.connect(app.port));
  // The ones past the limit hear "busy" at once; the ones within it hear nothing (they are
  // closed only after the idle time, 5 s).
  ASSERT_TRUE(readable(connections.back().fd(), 2s));
  std::size_t refused = 0;
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (!readable(connections[i].fd(), 0ms)) continue;
    const auto answer = connections[i].read_response(1s);
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 503);
    EXPECT_GE(i, 900u) << "a connection within the limit was refused";
    ++refused;
  }
  EXPECT_GE(refused, 90u);
  EXPECT_LE(refused, 110u);
  // One held before the limit is served.
  ASSERT_TRUE(connections.front().send(
      fmt::format("POST /api/invoke/settings_get HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                  "Authorization: Bearer {}\r\nContent-Length: 2\r\n\r\n{{}}",
                  app.port, app.token)));
  const auto answer = connections.front().read_response(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Room again once they go.
  for (auto& connection : connections) connection.close();
  const bool served = [&] {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (const auto again = command(app, "settings_get"); again && again->status == 200) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }();
  EXPECT_TRUE(served);
}

TEST_F(LoopbackHostile, FileRangesAndPathsFollowHttp) {
  const Instance app = start();
  constexpr std::uint64_t kSize = 10 << 20;
  const std::string content = patterned_bytes(kSize);
  const fs::path clip = downloads_ / "clip.mp4";
  write_file(clip, content);
  const std::string url = fmt::format("/asset{}?token={}", clip.string(), app.token);
  auto get = [&](const std::string& target, const std::string& range) {
    std::vector<std::pair<std::string, std::string>> headers{
        {"Host", fmt::format("127.0.0.1:{}", app.port)}};
    if (!range.empty()) headers.emplace_back("Range", range);
    return http_request(app.port, "GET", target, headers);
  };

  const struct {
    std::string range;
    int status;
    std::uint64_t first;   // of the body within the file
    std::uint64_t length;  // of the body; Content-Length
    std::string content_range;
  } cases[] = {
      {"", 200, 0, kSize, ""},
      {"bytes=0-99", 206, 0, 100, fmt::format("bytes 0-99/{}", kSize)},
      {"bytes=0-99999999999", 206, 0, kSize, fmt::format("bytes 0-{}/{}", kSize - 1, kSize)},
      {"bytes=10485000-", 206, 10485000, kSize - 10485000,
       fmt::format("bytes 10485000-{}/{}", kSize - 1, kSize)},
      {"bytes=-500", 206, kSize - 500, 500,
       fmt::format("bytes {}-{}/{}", kSize - 500, kSize - 1, kSize)},
      {"bytes=-99999999999", 206, 0, kSize, fmt::format("bytes 0-{}/{}", kSize - 1, kSize)},
      {"bytes=99999999999-", 416, 0, 0, fmt::format("bytes */{}", kSize)},
      {"bytes=10485760-", 416, 0, 0, fmt::format("bytes */{}", kSize)},
      {"bytes=-0", 416, 0, 0, fmt::format("bytes */{}", kSize)},
      {"bytes=99999999999999999999999-", 416, 0, 0, fmt::format("bytes */{}", kSize)},
      // Several ranges, overlapping or not: the whole file once.
      {"bytes=0-1,0-1,0-1,0-" + std::string(5000, '9'), 200, 0, kSize, ""},
      {"bytes=0-99,200-299", 200, 0, kSize, ""},
      // Malformed or in another unit: ignored.
      {"bytes=5-2", 200, 0, kSize, ""},
      {"bytes=abc", 200, 0, kSize, ""},
      {"items=0-5", 200, 0, kSize, ""},
  };
  for (const auto& c : cases) {
    const auto answer = get(url, c.range);
    ASSERT_TRUE(answer) << c.range;
    EXPECT_EQ(answer->status, c.status) << c.range;
    EXPECT_EQ(answer->header("Content-Range"), c.content_range) << c.range;
    if (c.status == 416) continue;
    EXPECT_EQ(answer->header("Content-Length"), std::to_string(c.length)) << c.range;
    EXPECT_TRUE(answer->body == content.substr(c.first, c.length)) << c.range;
  }

  const struct {
    const char* what;
    std::string target;
    int status;
  } paths[] = {
      {"NUL", fmt::format("/asset{}%00.txt?token={}", clip.string(), app.token), 400},
      {"NUL in a page", "/index.html%00", 400},
      {"bad escape", fmt::format("/asset{}%zz?token={}", clip.string(), app.token), 400},
      {"cut escape", fmt::format("/asset{}%4?token={}", clip.string(), app.token), 400},
      {"not UTF-8", fmt::format("/asset{}%ff?token={}", clip.string(), app.token), 400},
      {"overlong slash", fmt::format("/asset/%c0%af{}?token={}", clip.string(), app.token), 400},
      {"encoded, fine", fmt::format("/asset/%2F{}?token={}", clip.string().substr(1), app.token),
       200},
  };
  for (const auto& c : paths) {
    const auto answer = get(c.target, "bytes=0-0");
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status == 206 ? 200 : answer->status, c.status) << c.what;
  }
}

}  // namespace
}  // namespace lumeroa::testing
