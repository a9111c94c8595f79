// SPDX-License-Identifier: GPL-3.0-or-later
// `lumeroa` chooses its shell: the desktop windows when a display can be reached, else (or
// with `serve`) the serve shell for a web browser.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "links/link_check.h"
#include "platform/folders.h"
#include "shell/desktop_shell.h"
#include "shell/loopback/remote.h"
#include "shell/serve/serve_main.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: lumeroa [--data-dir DIR] [--download-dir DIR] [--dev-server] [--autostart] [URL]\n"
    "       lumeroa serve [--port N] [--data-dir DIR] [--download-dir DIR]\n"
    "       lumeroa invoke [--data-dir DIR] COMMAND [JSON-ARGS]\n"
    "       lumeroa events [--data-dir DIR]\n"
    "\n"
    "lumeroa opens the Lumeroa Media window; without a display it runs as serve does\n"
    "        with an http(s) URL it analyses that link; when Lumeroa Media already runs with\n"
    "        the data folder, that instance brings its window forward (and takes the link);\n"
    "        --autostart (the desktop session's start) keeps the window in the tray when\n"
    "        \"Close to tray\" is on\n"
    "serve   runs Lumeroa Media for a web browser on 127.0.0.1 and prints the address to open\n"
    "invoke  calls one command of the running instance and prints its JSON answer\n"
    "events  prints the running instance's events, one JSON line each, until interrupted\n";

int usage_error(std::string_view message) {
  fmt::print(stderr, "lumeroa: {}\n{}", message, kUsage);
  return 2;
}

struct Parsed {
  std::optional<fs::path> data_dir;
  std::optional<fs::path> download_dir;
  std::optional<int> port;
  std::optional<fs::path> test_script;
  bool dev_server = false;
  bool autostart = false;
  std::vector<std::string> positional;
};

// Options may come before or after the positional arguments, as `--name value` or
// `--name=value`. Only the options in `allowed` are accepted.
std::optional<Parsed> parse(const std::vector<std::string_view>& args,
                            std::initializer_list<std::string_view> allowed, std::string& error) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with("--") || arg == "--") {
      parsed.positional.emplace_back(arg);
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (const auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      error = fmt::format("unknown option '{}'", name);
      return std::nullopt;
    }
    if (name == "--dev-server" || name == "--autostart") {
      if (value) {
        error = fmt::format("the option {} takes no value", name);
        return std::nullopt;
      }
      (name == "--dev-server" ? parsed.dev_server : parsed.autostart) = true;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        error = fmt::format("the option {} needs a value", name);
        return std::nullopt;
      }
      value = args[++i];
    }
    if (name == "--data-dir") {
      parsed.data_dir = fs::path(*value);
    } else if (name == "--test-script") {
      parsed.test_script = fs::path(*value);
    } else if (name == "--download-dir") {
      parsed.download_dir = fs::path(*value);
    } else if (name == "--port") {
      int port = -1;
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), port);
      if (ec != std::errc() || end != value->data() + value->size() || port < 0 || port > 65535) {
        error = fmt::format("the port must be a number from 0 to 65535, not '{}'", *value);
        return std::nullopt;
      }
      parsed.port = port;
    }
  }
  return parsed;
}

std::optional<fs::path> data_folder(const Parsed& parsed) {
  auto dir =
      lumeroa::platform::data_dir(lumeroa::platform::Environment::from_process(), parsed.data_dir);
  if (!dir) {
    fmt::print(stderr, "lumeroa: {}\n", dir.error());
    return std::nullopt;
  }
  return *dir;
}

// What the desktop entry passes for `%u`; anything else on the line is not a link.
bool names_a_link(std::string_view arg) {
  const auto starts = [arg](std::string_view scheme) {
    return arg.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), arg.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(b)) == a;
           });
  };
  return starts("http://") || starts("https://");
}

// A start of the window on a data folder whose instance already runs hands over to it: that
// instance brings its window forward (and opens the link's analysis). False when no instance
// of ours answers there (none, or a stale instance file), so this start goes ahead.
bool hand_over(const Parsed& parsed, const std::optional<std::string>& link) {
  using namespace lumeroa;
  // Quietly: a data folder that cannot be found fails the start itself, with its reason.
  auto dir = platform::data_dir(platform::Environment::from_process(), parsed.data_dir);
  if (!dir) return false;
  // A start with the session finding the application already running leaves it as it is.
  if (parsed.autostart && !link) {
    return shell::call_running_instance(*dir, "settings_get", core::Json::object()).has_value();
  }
  const auto answer =
      link ? shell::call_running_instance(*dir, "app_open_link", core::Json{{"url", *link}})
           : shell::call_running_instance(*dir, "app_activate", core::Json::object());
  if (!answer) return false;
  if (answer->is_object() && answer->value("window", false)) {
    fmt::print("Lumeroa Media is already running; its window was brought forward.\n");
  } else {
    fmt::print("Lumeroa Media is already running for a web browser with the data folder {}.\n",
               dir->string());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumeroa;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  for (const auto arg : args) {
    if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (arg == "--version") {
      fmt::print("Lumeroa Media {}\n", LUMEROA_VERSION);
      return 0;
    }
  }
  std::string error;
  const std::string_view command = args.empty() ? "" : args.front();

  if (command == "invoke" || command == "events") {
    auto parsed = parse({args.begin() + 1, args.end()}, {"--data-dir"}, error);
    if (!parsed) return usage_error(error);
    const std::size_t wanted = command == "invoke" ? 1 : 0;
    if (parsed->positional.size() < wanted || parsed->positional.size() > wanted + 1 ||
        (command == "events" && !parsed->positional.empty())) {
      return usage_error(fmt::format("wrong number of arguments for {}", command));
    }
    auto dir = data_folder(*parsed);
    if (!dir) return shell::kExitNoInstance;
    if (command == "events") return shell::follow_events(*dir);
    const std::string arguments = parsed->positional.size() == 2 ? parsed->positional[1] : "";
    return shell::invoke_remote(*dir, parsed->positional[0], arguments);
  }

  const bool explicit_serve = command == "serve";
  // --test-script is for the automated tests and benchmarks only: see
  // shell/desktop/test_driver.h.
  auto parsed = explicit_serve ? parse({args.begin() + 1, args.end()},
                                       {"--data-dir", "--download-dir", "--port"}, error)
                               : parse(args,
                                       {"--data-dir", "--download-dir", "--port", "--dev-server",
                                        "--test-script", "--autostart"},
                                       error);
  if (!parsed) return usage_error(error);
  // `lumeroa URL`, as the desktop entry opens a link with the application.
  std::optional<std::string> link;
  if (!explicit_serve && parsed->positional.size() == 1 &&
      names_a_link(parsed->positional.front())) {
    auto checked = links::validate_link(parsed->positional.front());
    if (!checked) {
      return usage_error(fmt::format("cannot open the link '{}': {}", parsed->positional.front(),
                                     links::message(checked.error())));
    }
    link = checked->href();
  } else if (!parsed->positional.empty()) {
    return usage_error(fmt::format("unknown command '{}'", parsed->positional.front()));
  }
  if (parsed->port && (parsed->dev_server || parsed->test_script || link)) {
    return usage_error("--port belongs to serve; the window's options do not go with it");
  }
  // Only a plain start hands over: the development and test options, and a download folder
  // (which a running instance would not take), ask for a start of their own.
  if (!explicit_serve && !parsed->port && !parsed->dev_server && !parsed->test_script &&
      !parsed->download_dir && hand_over(*parsed, link)) {
    return 0;
  }
  // A port only means something to the serve shell: asking for one asks for it.
  if (!explicit_serve && !parsed->port) {
    const bool display_named =
        std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    if (display_named) {
      // Only a start that may open a window loads the desktop shell (see desktop_shell.h).
      const auto desktop = shell::load_desktop_shell();
      if (!desktop) {
        fmt::print(stderr, "lumeroa: {}\n", desktop.error());
        return 1;
      }
      if (desktop->open_display()) {
        return desktop->run_desktop({.data_dir = parsed->data_dir,
                                     .download_dir = parsed->download_dir,
                                     .development = parsed->dev_server,
                                     .test_script = parsed->test_script,
                                     .autostart = parsed->autostart,
                                     .open_link = link});
      }
    }
    if (parsed->dev_server || parsed->test_script) {
      fmt::print(stderr, "lumeroa: no display is connected, so no window can be opened\n");
      return 1;
    }
    fmt::print(
        "No display is connected, so Lumeroa Media runs for a web browser instead of in a "
        "window.\n");
  }
  return shell::run_serve({.port = parsed->port.value_or(0),
                           .data_dir = parsed->data_dir,
                           .download_dir = parsed->download_dir,
                           .open_link = link});
}
