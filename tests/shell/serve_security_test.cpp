// SPDX-License-Identifier: GPL-3.0-or-later
// What the loopback server lets through: only its own pages and tools, with the run's token,
// and only files inside the folders the application shows.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <fstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "fixtures/raw_http.h"
#include "fixtures/temp_dir.h"
#include "library/subtitles.h"
#include "shell/loopback/loopback_server.h"

namespace lumeroa::shell {
namespace {

namespace fs = std::filesystem;
using lumeroa::testing::RawHttpResponse;
using lumeroa::testing::write_file;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes everything but letters, digits and (unless `everything`) "/-_.".
std::string percent_encode(const std::string& text, bool everything = false) {
  std::string out;
  // Bytes are taken as unsigned because std::isalnum is undefined for negative values, and a
  // signed byte would not format as two hex digits. The two UTF-8 bytes of "é" thus become %C3%A9.
  for (const unsigned char c : text) {
    const bool plain = c == '/' || c == '-' || c == '_' || c == '.';
    if (std::isalnum(c) || (plain && !everything)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// The fixture's server and the extra servers that two tests start share this token, so asset_url()
// works against any of them by default.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Runs a real AppState in a temporary folder behind a LoopbackServer on its own thread, so that
// the tests speak HTTP to it over real sockets. Requests are built with with(), sent by get() or
// post_json(), and judged by status, headers and body.
class ServeSecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Environment env;
    env.home = (temp_ / "home").string();
    auto app = app::AppState::start(
        env, {.data_dir = temp_ / "data", .download_dir = downloads_, .platform = {}});
    // A failed ASSERT leaves SetUp at once. GoogleTest then skips the test body but still calls
    // TearDown, which therefore has to cope with a null shell_ and a thread that never started.
    ASSERT_TRUE(app) << app.error();
    app_ = std::move(*app);
    shell_ = std::make_unique<LoopbackServer>(*app_, kToken);
    // Port 0 lets the system pick a free port, so that parallel runs do not collide. It is stored
    // before the thread starts, and the headers and URLs built later depend on it.
    port_ = *shell_->bind(0);
    server_ = std::thread([this] { shell_->run(); });
  }
  void TearDown() override {
    // The order matters: stop() makes run() return, and only then can the join finish. A
    // std::thread destroyed while still joinable would terminate the whole test program.
    if (shell_) shell_->stop();
    if (server_.joinable()) server_.join();
  }
  // Our Host and (with `token`) the token, each replaced by a header of that name in `extra`.
  Headers with(std::initializer_list<std::pair<std::string, std::string>> extra,
               bool token = true) const {
    Headers headers{{"Host", fmt::format("127.0.0.1:{}", port_)}};
    if (token) headers.emplace_back("Authorization", std::string("Bearer ") + kToken);
    for (const auto& [name, value] : extra) {
      // Replacing instead of appending keeps a request from carrying two Host or two Authorization
      // headers, which would blur what a case tests. Names are compared exactly, so "host" would
      // be added beside "Host".
      std::erase_if(headers, [&](const auto& header) { return header.first == name; });
      headers.emplace_back(name, value);
    }
    return headers;
  }
  std::optional<RawHttpResponse> get(std::string_view target, const Headers& headers) const {
    return lumeroa::testing::http_request(port_, "GET", target, headers);
  }
  std::optional<RawHttpResponse> post_json(std::string_view target, Headers headers,
                                           std::string_view body) const {
    // The headers are taken by value so that this line can be added without changing the caller's
    // list.
    headers.emplace_back("Content-Type", "application/json");
    return lumeroa::testing::http_request(port_, "POST", target, headers, body);
  }
  int invoke_status(const Headers& headers) {
    auto result = post_json("/api/invoke/settings_get", headers, "{}");
    // -1 is no HTTP status, so a request without an answer fails the caller's comparison under
    // that case's label instead of reading an empty optional.
    return result ? result->status : -1;
  }
  // "/asset/%2Fhome%2F…" when `everything`, else "/asset/home/…".
  std::string asset_url(const fs::path& path, const char* token = kToken,
                        bool everything = false) const {
    // An absolute path brings its own leading slash, which serves as the separator after "/asset".
    // Fully encoded, that slash turns into %2F, so a literal one has to be written before it.
    return everything
               ? fmt::format("/asset/{}?token={}", percent_encode(path.string(), true), token)
               : fmt::format("/asset{}?token={}", percent_encode(path.string()), token);
  }

  // Declaration order counts here: downloads_ is computed from temp_, and members are destroyed in
  // reverse, so the server goes before the application it was built on and the folder goes last.
  lumeroa::testing::TempDir temp_;
  fs::path downloads_ = temp_ / "downloads";
  std::unique_ptr<app::AppState> app_;
  std::unique_ptr<LoopbackServer> shell_;
  int port_ = 0;
  std::thread server_;
};

TEST_F(ServeSecurity, CommandsNeedTheTokenOurHostAndOurOrigin) {
  const std::string own = fmt::format("127.0.0.1:{}", port_);
  // One command is sent with one header changed at a time: a bad token gives 401, a bad Host or
  // Origin 403. The wrong tokens include the right one with a character added and its first four
  // characters alone, so a comparison of just the common prefix would be caught.
  const struct {
    const char* what;
    Headers headers;
    int status;
  } cases[] = {
      {"token", with({}), 200},
      {"localhost", with({{"Host", fmt::format("localhost:{}", port_)}}), 200},
      {"own origin", with({{"Origin", "http://" + own}}), 200},
      {"no token", with({}, false), 401},
      {"wrong token", with({{"Authorization", std::string("Bearer ") + kToken + "0"}}), 401},
      {"token of the wrong length", with({{"Authorization", "Bearer 0123"}}), 401},
      {"token not as bearer", with({{"Authorization", kToken}}), 401},
      {"rebound name", with({{"Host", fmt::format("evil.example:{}", port_)}}), 403},
      {"other port", with({{"Host", fmt::format("127.0.0.1:{}", port_ + 1)}}), 403},
      {"no host", with({{"Host", ""}}), 403},
      {"foreign origin", with({{"Origin", "http://evil.example"}}), 403},
      {"origin on another port", with({{"Origin", fmt::format("http://127.0.0.1:{}", port_ + 1)}}),
       403},
      {"null origin", with({{"Origin", "null"}}), 403},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke_status(c.headers), c.status) << c.what;

  // A token in the address is not enough for a command.
  auto in_address =
      post_json(fmt::format("/api/invoke/settings_get?token={}", kToken), with({}, false), "{}");
  ASSERT_TRUE(in_address);
  EXPECT_EQ(in_address->status, 401);
  // The event stream takes it in the address, but not a wrong one.
  auto events = get(fmt::format("/api/events?token={}x", kToken), with({}, false));
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 401);
}

TEST_F(ServeSecurity, AnswersCarryTheBridgeOutcome) {
  // An empty `answer` means that the body is not compared. 400 carries the command's own error as
  // JSON, hence the quotes around "empty"; 422 stands for arguments that do not parse or do not
  // fit the command, and 404 for an unknown name, which is case-sensitive.
  const struct {
    std::string command;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"settings_get", "", 200, ""},
      {"validate_media_url", R"({"url": ""})", 400, R"("empty")"},
      {"downloads_cancel", R"({"id": "x"})", 400,
       R"({"code":"not_found","message":"task x not found"})"},
      {"downloads_pause", "{}", 422, ""},
      {"downloads_pause", "not json", 422, ""},
      {"Settings_get", "{}", 404, ""},
  };
  for (const auto& c : cases) {
    auto result = post_json("/api/invoke/" + c.command, with({}), c.body);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << c.command << " " << result->body;
    if (!c.answer.empty()) {
      EXPECT_EQ(result->body, c.answer) << c.command;
    }
  }
}

TEST_F(ServeSecurity, AssetsOnlyInsideTheScopeWithRanges) {
  std::string media(100000, '\0');
  // The pattern repeats every 251 bytes, out of step with round offsets: byte 1000 is 1000 % 251 =
  // 247, not 0, so a slice taken from the wrong place shows. It also holds zeros and line breaks,
  // which a text-minded transfer would damage.
  for (std::size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i % 251);
  const fs::path clip = downloads_ / "clip.mp4";
  write_file(clip, media);
  write_file(temp_ / "secret.txt", "secret");
  // The link has a harmless name inside the download folder but points outside it, so judging the
  // path as written would let it through; the target has to be resolved first.
  fs::create_symlink(temp_ / "secret.txt", downloads_ / "innocent.mp4");

  // Both spellings of the address have to reach the same file. The token travels in the query
  // here, and no Authorization header is sent.
  for (const auto& url : {asset_url(clip), asset_url(clip, kToken, true)}) {
    auto whole = get(url, with({}, false));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200) << url;
    EXPECT_EQ(whole->body, media);
    EXPECT_EQ(whole->header("Content-Type"), "video/mp4");
  }

  // Both ends of a byte range are inclusive, so 1000-1999 is exactly 1000 bytes.
  auto part = get(asset_url(clip), with({{"Range", "bytes=1000-1999"}}, false));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, media.substr(1000, 1000));
  EXPECT_EQ(part->header("Content-Range"), "bytes 1000-1999/100000");
  // A range without a start counts from the end: the last 10 of 100000 bytes, offsets 99990 to
  // 99999.
  auto tail = get(asset_url(clip), with({{"Range", "bytes=-10"}}, false));
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, media.substr(media.size() - 10));

  // Joining with ".." does not normalise an fs::path, so the dots really reach the server, once
  // plain and once as %2E%2E, which only a check made after decoding can catch. The last two rows
  // ask for the clip that was served above, so the token alone explains their 401.
  const struct {
    const char* what;
    std::string url;
    int status;
  } refused[] = {
      {"outside", asset_url(temp_ / "secret.txt"), 403},
      {"dot-dot", "/asset" + (downloads_ / ".." / "secret.txt").string() + "?token=" + kToken, 403},
      {"encoded dot-dot", asset_url(downloads_ / ".." / "secret.txt", kToken, true), 403},
      {"symbolic link", asset_url(downloads_ / "innocent.mp4"), 403},
      {"the data folder", asset_url(temp_ / "data" / "lumeroa.db"), 403},
      {"no token", "/asset" + percent_encode(clip.string()), 401},
      {"wrong token", asset_url(clip, "nope"), 401},
  };
  for (const auto& c : refused) {
    auto result = get(c.url, with({}, false));
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what;
    // The word is both the content of the file outside and part of its name, so this also fails
    // when a refusal repeats the requested path.
    EXPECT_EQ(result->body.find("secret"), std::string::npos) << c.what;
  }
}

// The desktop page plays from this server's port, another origin than its own scheme: its
// subtitle tracks are read through CORS, and a browser reads WebVTT only.
TEST_F(ServeSecurity, SubtitlesAreServedAsWebvttAndAllowedToTheDesktopPage) {
  // A second server on the same application, because the extra origin is allowed on this one
  // alone; the fixture's server keeps running without it.
  LoopbackServer server(*app_, kToken);
  server.allow_origin("lumeroa://app");
  const int port = *server.bind(0);
  std::thread serving([&] { server.run(); });
  // The file has a byte order mark, CRLF line ends and a comma inside the spoken text, which must
  // survive while the commas of the times become dots. The literal is split after \xBF because a
  // hex escape swallows following hex digits and would take in the "1".
  write_file(downloads_ / "clip.en.srt",
             "\xEF\xBB\xBF"
             "1\r\n00:00:01,000 --> 00:00:02,500\r\nHi, you\r\n");
  write_file(downloads_ / "clip.de.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\nHallo\n");
  // One byte over the limit, the smallest size that has to be refused.
  write_file(downloads_ / "huge.en.srt", std::string(library::kMaxSubtitleBytes + 1, 'x'));

  // An empty `allowed` expects no Access-Control-Allow-Origin value. The first case asks for bytes
  // 0-3 and still expects 200 with the whole text, since offsets into the SubRip file mean nothing
  // in the converted one.
  const struct {
    const char* what;
    fs::path file;
    Headers extra;
    int status;
    std::string type;
    std::string body;
    std::string allowed;
  } cases[] = {
      {"SubRip, converted whole whatever the range",
       downloads_ / "clip.en.srt",
       {{"Origin", "lumeroa://app"}, {"Range", "bytes=0-3"}},
       200,
       "text/vtt; charset=utf-8",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500\nHi, you\n",
       "lumeroa://app"},
      {"WebVTT as it is",
       downloads_ / "clip.de.vtt",
       {{"Origin", "lumeroa://app"}},
       200,
       "text/vtt; charset=utf-8",
       "WEBVTT\n\n00:01.000 --> 00:02.000\nHallo\n",
       "lumeroa://app"},
      {"no origin, no CORS",
       downloads_ / "clip.en.srt",
       {},
       200,
       "text/vtt; charset=utf-8",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.500\nHi, you\n",
       ""},
      {"a file too large to convert",
       downloads_ / "huge.en.srt",
       {},
       413,
       "text/plain; charset=utf-8",
       "the subtitle file is too large to convert\n",
       ""},
      {"a foreign page",
       downloads_ / "clip.en.srt",
       {{"Origin", "http://evil.example"}},
       403,
       "text/plain; charset=utf-8",
       "requests from other sites are refused\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // with() would name the fixture's port in Host, and this server listens on another, so the
    // header is built here.
    Headers headers{{"Host", fmt::format("127.0.0.1:{}", port)}};
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    auto result = lumeroa::testing::http_request(port, "GET", asset_url(c.file), headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->header("Content-Type"), c.type);
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->header("Access-Control-Allow-Origin"), c.allowed);
  }
  // The thread uses `server` by reference, so it has to be stopped and joined before that local
  // goes out of scope.
  server.stop();
  serving.join();
}

TEST_F(ServeSecurity, PagesNeedNoTokenAndCarryTheContentPolicy) {
  auto page = get("/", with({}, false));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  const std::string policy = page->header("Content-Security-Policy");
  // The semicolon right after 'self' is part of the check: a further source such as
  // 'unsafe-inline' in that directive would break the match.
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
  // The port is picked anew for each run, so the policy has to be built from the bound port and
  // cannot be a fixed text.
  EXPECT_NE(policy.find(fmt::format("connect-src ipc: http://127.0.0.1:{}", port_)),
            std::string::npos)
      << policy;
  auto missing = get("/no-such-page.html", with({}, false));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // Pages ask for no token, but the Host check still applies to them, so a foreign name that
  // resolves to this machine gets nothing.
  auto rebound = get("/", with({{"Host", "evil.example"}}, false));
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
}

}  // namespace
}  // namespace lumeroa::shell

namespace lumeroa::shell {
namespace {

// A page that stops reading its events (a frozen tab) costs a bounded queue, then its stream
// ends; a page that reads gets every event.
TEST_F(ServeSecurity, AnEventStreamThatStopsReadingIsEndedAndTheOthersGetEverything) {
  // The queue limit is 1 MiB, room for roughly a thousand of the events sent below.
  LoopbackServer server(*app_, kToken, {.stream_queue_bytes = 1 << 20});
  const int port = *server.bind(0);
  std::thread serving([&] { server.run(); });
  const std::string request =
      fmt::format("GET /api/events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", kToken, port);
  testing::RawHttpConnection frozen;
  testing::RawHttpConnection reading;
  ASSERT_TRUE(frozen.connect(port));
  ASSERT_TRUE(reading.connect(port));
  ASSERT_TRUE(frozen.send(request));
  ASSERT_TRUE(reading.send(request));
  // Appends what arrives on `connection` within `wait`; false when nothing came.
  auto take = [](testing::RawHttpConnection& connection, std::string& into,
                 std::chrono::milliseconds wait) {
    pollfd entry{connection.fd(), POLLIN, 0};
    // Anything but 1 means a timeout or an error. A recv() of 0 means that the peer closed, so
    // false covers an ended stream as well as a quiet one.
    if (::poll(&entry, 1, static_cast<int>(wait.count())) != 1) return false;
    char chunk[65536];
    const ssize_t got = ::recv(connection.fd(), chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  };
  // A stream is open once its head arrived.
  std::string frozen_head;
  std::string received;
  // Both heads are awaited before the first event is emitted, or the reading stream might open
  // late and miss some. From here on nothing is taken from `frozen`, while `received` keeps
  // growing, as events may follow its head in the same chunk.
  while (frozen_head.find("\r\n\r\n") == std::string::npos) {
    ASSERT_TRUE(take(frozen, frozen_head, std::chrono::seconds(5)));
  }
  while (received.find("\r\n\r\n") == std::string::npos) {
    ASSERT_TRUE(take(reading, received, std::chrono::seconds(5)));
  }

  // 24 MB of events: more than the frozen reader's socket buffers and its queue can hold.
  constexpr int kEvents = 24'000;
  const core::Json payload = std::string(1000, 'x');
  // Emitting on a thread of its own lets this one drain `reading` meanwhile; otherwise that stream
  // would fill its queue too and be ended like the frozen one.
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i) {
      app_->events().emit("test://load", payload);
      // A pause after each 100 events, about 100 KB, gives the reader time to keep its queue well
      // below the limit.
      if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app_->events().emit("test://end", nullptr);
  });
  // The deadline turns a lost end marker into a wrong count below instead of a test that hangs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (received.find("test://end") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    take(reading, received, std::chrono::milliseconds(100));
  }
  emitter.join();
  std::size_t count = 0;
  // Stepping one past each match keeps find() from returning the same one again. The line break in
  // the pattern ties it to the event's name line.
  for (std::size_t at = 0; (at = received.find("event: test://load\n", at)) != std::string::npos;
       ++at) {
    ++count;
  }
  EXPECT_EQ(count, static_cast<std::size_t>(kEvents));
  // The server let go of the frozen stream without waiting for it to read: its end of the
  // connection is no longer established (the kernel still holds what was sent).
  sockaddr_in local{};
  // Both clients share the server's port, so only the client's own port tells the frozen
  // connection apart in the kernel's table.
  socklen_t length = sizeof local;
  ASSERT_EQ(::getsockname(frozen.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
  const std::string server_end =
      fmt::format("0100007F:{:04X} 0100007F:{:04X} ", port, ntohs(local.sin_port));
  auto server_end_established = [&] {
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
      const auto at = line.find(server_end);
      // The two digits after the address pair are the state, and 01 is established. A connection
      // that has vanished from the table counts as not established.
      if (at != std::string::npos) return line.substr(at + server_end.size(), 2) == "01";
    }
    return false;
  };
  // The server closes the stream on its own time, so the state is polled for up to five seconds
  // instead of being read once.
  const auto given = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server_end_established() && std::chrono::steady_clock::now() < given) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(server_end_established());
  EXPECT_TRUE(frozen.closed_by_peer(std::chrono::seconds(5)));
  // The stream that kept reading must still be open, which shows that ending one leaves the other
  // alone.
  EXPECT_FALSE(reading.closed_by_peer(std::chrono::milliseconds(200)));

  server.stop();
  serving.join();
}

}  // namespace
}  // namespace lumeroa::shell
