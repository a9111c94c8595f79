// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/remote.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/json.h"
#include "shell/loopback/event_stream_parser.h"
#include "shell/loopback/instance_file.h"

namespace lumeroa::shell {

namespace {

// A command may wait on the disk or a dialog.
constexpr auto kInvokeTimeout = std::chrono::minutes(10);
// Events may be quiet for a long time, but the server sends a comment (": keep-alive", more
// than enough bytes to lift libcurl's five-second average over one byte a second) every 15
// seconds; a minute without a single byte means the instance is gone.
constexpr long kEventsQuietSeconds = 60;
// The instance listens on loopback: a connection it does not take soon will never be taken.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// The hand-over commands only post work to the instance's main loop and answer at once.
constexpr auto kHandOverTimeout = std::chrono::seconds(10);

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request to the instance of a data folder, set up but not yet sent.
struct Connection {
  InstanceInfo instance;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  char error[CURL_ERROR_SIZE] = {};
};

// Why a transfer failed, in curl's own words: the detailed message when it left one.
std::string failure_text(const Connection& connection, CURLcode code) {
  return connection.error[0] != '\0' ? std::string(connection.error)
                                     : std::string(curl_easy_strerror(code));
}

void print_unreachable(const Connection& connection, std::string_view reason) {
  fmt::print(stderr, "lumeroa: the instance on port {} does not answer: {}\n",
             connection.instance.port, reason);
}

bool append_header(Connection& connection, const std::string& line) {
  curl_slist* appended = curl_slist_append(connection.headers.get(), line.c_str());
  if (appended == nullptr) return false;
  connection.headers.release();
  connection.headers.reset(appended);
  return true;
}

// Finds the instance of `data_dir` and prepares a request to `target` on it; nullptr (with
// the reason on standard error when `report`) when there is none or libcurl cannot be set up.
std::unique_ptr<Connection> connect(const std::filesystem::path& data_dir,
                                    const std::string& target, bool json_body, bool report = true) {
  auto instance = read_instance_file(data_dir);
  if (!instance) {
    if (report) {
      fmt::print(stderr, "lumeroa: no running instance of Lumeroa Media uses the data folder {}\n",
                 data_dir.string());
    }
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  connection->instance = *instance;

  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) {
    if (report) print_unreachable(*connection, curl_easy_strerror(init));
    return nullptr;
  }
  connection->easy.reset(curl_easy_init());
  const std::string host = fmt::format("127.0.0.1:{}", instance->port);
  const bool headers_made =
      append_header(*connection, "Authorization: Bearer " + instance->token) &&
      append_header(*connection, "Host: " + host) &&
      (!json_body || append_header(*connection, "Content-Type: application/json")) &&
      // curl would otherwise hold back a larger body until the server says "100 Continue".
      (!json_body || append_header(*connection, "Expect:"));
  if (!connection->easy || !headers_made) {
    if (report) print_unreachable(*connection, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return nullptr;
  }

  CURL* e = connection->easy.get();
  const std::string url = fmt::format("http://{}{}", host, target);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, connection->headers.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, connection->error);
  // A proxy from the environment (http_proxy) must never see the token nor stand between us
  // and a loopback address.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // No SIGALRM for timeouts: Ctrl+C and the default signal handling stay as they are.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  return connection;
}

// Command names are plain words; anything else is escaped so it stays one path segment.
std::string path_segment(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::size_t append_body(char* bytes, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(bytes, size * count);
  return size * count;
}

// Every event goes out as one JSON line {"event", "payload"}, the payload parsed when it is
// JSON and kept as text otherwise.
void print_event(std::string_view name, std::string_view data) {
  core::Json out = core::Json::object();
  out["event"] = std::string(name);
  auto payload = core::parse_json(data);
  out["payload"] = payload.value ? std::move(*payload.value) : core::Json(std::string(data));
  fmt::print("{}\n", out.dump());
  std::fflush(stdout);
}

// What `follow_events` learns while the stream runs.
struct EventStream {
  CURL* easy = nullptr;
  const std::filesystem::path* data_dir = nullptr;
  std::optional<long> status;  // once the final response's head is in
  EventStreamParser parser;
};

std::size_t on_event_header(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto& stream = *static_cast<EventStream*>(user);
  const std::string_view line(bytes, size * count);
  // The empty line after a head; an interim (1xx) head is followed by the real one.
  if (line != "\r\n" && line != "\n") return size * count;
  long status = 0;
  curl_easy_getinfo(stream.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || stream.status) return size * count;
  stream.status = status;
  if (status == 200) {
    fmt::print(stderr, "lumeroa: following the events of {}; stop with Ctrl+C\n",
               stream.data_dir->string());
    return size * count;
  }
  fmt::print(stderr, "lumeroa: events refused (HTTP {})\n", status);
  return 0;  // the refusal's text is of no use here: stop reading
}

std::size_t on_event_bytes(char* bytes, std::size_t size, std::size_t count, void* user) {
  auto& stream = *static_cast<EventStream*>(user);
  if (stream.status == 200) stream.parser.feed(std::string_view(bytes, size * count), print_event);
  return size * count;
}

// A command's request: `request` posted as it is, the answer collected into `body`, within
// `limit`. Both strings must outlive the transfer.
void post(CURL* e, const std::string& request, std::string& body, std::chrono::milliseconds limit) {
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
}

}  // namespace

std::optional<core::Json> call_running_instance(const std::filesystem::path& data_dir,
                                                const std::string& command,
                                                const core::Json& arguments) {
  auto connection =
      connect(data_dir, fmt::format("/api/invoke/{}", path_segment(command)), true, false);
  if (!connection) return std::nullopt;
  CURL* e = connection->easy.get();
  const std::string request = arguments.dump();
  std::string body;
  post(e, request, body, kHandOverTimeout);
  if (curl_easy_perform(e) != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // Anything but an answer (a refused token: the port belongs to some other program now) is
  // no instance of ours.
  if (status != 200) return std::nullopt;
  auto answer = core::parse_json(body);
  if (!answer.value) return std::nullopt;
  return std::move(*answer.value);
}

int invoke_remote(const std::filesystem::path& data_dir, const std::string& command,
                  const std::string& arguments) {
  auto connection = connect(data_dir, fmt::format("/api/invoke/{}", path_segment(command)), true);
  if (!connection) return kExitNoInstance;
  CURL* e = connection->easy.get();
  const std::string request = arguments.empty() ? std::string("{}") : arguments;
  std::string body;
  post(e, request, body, kInvokeTimeout);
  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) {
    print_unreachable(*connection, failure_text(*connection, code));
    return kExitNoInstance;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (!body.empty() && body.back() != '\n') body += '\n';
  // Answers and refusals both go to standard output, so a script reads one stream and
  // tells them apart by the exit status.
  fmt::print("{}", body);
  return status == 200 ? kExitOk : kExitRefused;
}

int follow_events(const std::filesystem::path& data_dir) {
  auto connection = connect(data_dir, "/api/events", false);
  if (!connection) return kExitNoInstance;
  CURL* e = connection->easy.get();
  EventStream stream{.easy = e, .data_dir = &data_dir};
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_event_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &stream);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_event_bytes);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &stream);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kEventsQuietSeconds);
  const CURLcode code = curl_easy_perform(e);
  if (!stream.status) {
    // Never got as far as an answer: no connection, or the instance hung up at once.
    print_unreachable(*connection, failure_text(*connection, code));
    return kExitNoInstance;
  }
  // Once following, however the stream ends (the instance stops, or goes quiet for good),
  // there is nothing more to print.
  return *stream.status == 200 ? kExitOk : kExitRefused;
}

}  // namespace lumeroa::shell
