/*
 * Talks to an already running instance over loopback HTTP on behalf of command-line callers. Both
 * entry points read the instance file in the data folder for port and token, and build a client
 * whose headers satisfy the server's host and token checks. One posts a single command and prints
 * the reply; the other keeps a response open and turns the event stream into one JSON object per
 * line. Results go to standard output and diagnostics to standard error, and the exit status tells
 * the outcomes apart.
 */
#include "shell/serve/remote.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <httplib.h>

#include "core/json.h"
#include "shell/serve/instance_file.h"

namespace lumeroa::shell {

namespace {

// A command may wait on the disk or a dialog; events may be quiet for a long time (the
// server sends a keep-alive comment every 15 seconds).
constexpr auto kInvokeTimeout = std::chrono::minutes(10);
// Limits the silence between reads, not the whole session: 60 seconds spans several 15-second
// keep-alives, so a quiet stream is not cut off.
constexpr auto kEventsTimeout = std::chrono::seconds(60);

struct Connection {
  InstanceInfo instance;
  std::unique_ptr<httplib::Client> client;
  httplib::Headers headers;
};

// Prints its own message when there is no instance file to read, so callers just return the exit
// status. No connection is attempted yet.
std::optional<Connection> connect(const std::filesystem::path& data_dir) {
  auto instance = read_instance_file(data_dir);
  if (!instance) {
    fmt::print(stderr, "lumeroa: no running instance of Lumeroa Media uses the data folder {}\n",
               data_dir.string());
    return std::nullopt;
  }
  Connection connection{
      *instance, std::make_unique<httplib::Client>("127.0.0.1", instance->port), {}};
  connection.headers = {{"Authorization", "Bearer " + instance->token},
                        {"Host", fmt::format("127.0.0.1:{}", instance->port)}};
  return connection;
}

// Command names are plain words; anything else is escaped so it stays one path segment.
std::string path_segment(std::string_view text) {
  std::string out;
  // Unsigned bytes are needed both for `isalnum`, which is undefined for negative values, and for
  // two-digit hex. "a b/c" becomes "a%20b%2Fc", and the slash no longer splits the path.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

void print_unreachable(const Connection& connection, httplib::Error error) {
  fmt::print(stderr, "lumeroa: the instance on port {} does not answer: {}\n",
             connection.instance.port, httplib::to_string(error));
}

}  // namespace

int invoke_remote(const std::filesystem::path& data_dir, const std::string& command,
                  const std::string& arguments) {
  auto connection = connect(data_dir);
  if (!connection) return kExitNoInstance;
  connection->client->set_read_timeout(kInvokeTimeout);
  auto result = connection->client->Post(
      fmt::format("/api/invoke/{}", path_segment(command)), connection->headers,
      arguments.empty() ? std::string("{}") : arguments, "application/json");
  // No result means that no HTTP answer arrived at all; a refusal by the server is a result with a
  // status other than 200.
  if (!result) {
    print_unreachable(*connection, result.error());
    return kExitNoInstance;
  }
  std::string body = result->body;
  if (!body.empty() && body.back() != '\n') body += '\n';
  // Answers and refusals both go to standard output, so a script reads one stream and
  // tells them apart by the exit status.
  fmt::print("{}", body);
  return result->status == 200 ? kExitOk : kExitRefused;
}

int follow_events(const std::filesystem::path& data_dir) {
  auto connection = connect(data_dir);
  if (!connection) return kExitNoInstance;
  connection->client->set_read_timeout(kEventsTimeout);
  // Holds the bytes after the last newline, since a chunk may end anywhere. After "event: a\nda"
  // it keeps "da", and a following "ta: 1\n\n" completes the line "data: 1".
  std::string pending;
  std::string event_name;
  std::string data;
  // Server-sent events: "field: value" lines, an empty line ends one event.
  auto take_line = [&](std::string_view line) {
    if (line.empty()) {
      // A keep-alive is a line starting with ':' and an empty line. The first matches no field and
      // the second finds no name here, so nothing is printed.
      if (!event_name.empty()) {
        core::Json out = core::Json::object();
        out["event"] = event_name;
        auto payload = core::parse_json(data);
        // Data that does not parse as JSON is passed on as a JSON string instead of being lost.
        out["payload"] = payload.value ? std::move(*payload.value) : core::Json(data);
        fmt::print("{}\n", out.dump());
        // Output to a pipe is block-buffered, so without the flush a reading script would get
        // events late.
        std::fflush(stdout);
      }
      event_name.clear();
      data.clear();
    } else if (line.starts_with("event:")) {
      // Drops the field name and at most one space: "event: x" and "event:x" both give "x".
      event_name = std::string(line.substr(line.starts_with("event: ") ? 7 : 6));
    } else if (line.starts_with("data:")) {
      if (!data.empty()) data += '\n';
      data += line.substr(line.starts_with("data: ") ? 6 : 5);
    }
  };
  bool accepted = false;
  auto result = connection->client->Get(
      "/api/events", connection->headers,
      [&](const httplib::Response& response) {
        accepted = response.status == 200;
        if (accepted) {
          fmt::print(stderr, "lumeroa: following the events of {}; stop with Ctrl+C\n",
                     data_dir.string());
        } else {
          fmt::print(stderr, "lumeroa: events refused (HTTP {})\n", response.status);
        }
        return accepted;
      },
      [&](const char* bytes, std::size_t size) {
        pending.append(bytes, size);
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          std::string_view line(pending.data(), end);
          if (line.ends_with('\r')) line.remove_suffix(1);
          // `line` points into `pending`, so it must be used before the erase.
          take_line(line);
          pending.erase(0, end + 1);
        }
        return true;
      });
  if (!result && !accepted) {
    print_unreachable(*connection, result.error());
    return kExitNoInstance;
  }
  return accepted ? kExitOk : kExitRefused;
}

}  // namespace lumeroa::shell
