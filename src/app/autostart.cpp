// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/autostart.h"

#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"

namespace lumeroa::app {

namespace fs = std::filesystem;

fs::path autostart_entry_path(const platform::Environment& env) {
  fs::path config;
  // A relative value is skipped as if unset, and the home folder decides instead.
  if (env.xdg_config_home && fs::path(*env.xdg_config_home).is_absolute()) {
    config = *env.xdg_config_home;
  } else if (env.home && !env.home->empty()) {
    config = fs::path(*env.home) / ".config";
  } else {
    // set_autostart turns this empty path into its error sentence.
    return {};
  }
  return config / "autostart" / "org.lumeroa.media.desktop";
}

// An argument made up only of the listed characters is returned unchanged. An empty one counts as
// not plain and comes back as a pair of quotes, so it still holds its place on the line.
std::string exec_argument(std::string_view argument) {
  const bool plain = !argument.empty() && argument.find_first_not_of(
                                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789/._+-,=@") == std::string_view::npos;
  if (plain) return std::string(argument);
  // Inside quotes, ", `, $ and \ take a backslash; the value as a whole is a string whose own
  // escape doubles every backslash; % starts a field code unless doubled.
  std::string quoted = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      // Two backslashes go out before the character: reading the value as a string leaves one, and
      // that one escapes the character inside the quotes.
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      // One backslash becomes four: the string reading halves them to two, and the quoting rule
      // reads those two as one.
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      quoted += "%%";
    } else if (c == '\n' || c == '\r') {
      quoted += ' ';  // a line break would end the entry's line
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Both paths pass through exec_argument, so a data folder /home/u/My Media is written as
// --data-dir "/home/u/My Media" and stays one argument.
std::string autostart_entry(const fs::path& program, const fs::path& data_dir) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Lumeroa Media\n"
      "Comment=Download video and audio into your media library\n"
      "Exec={} --autostart --data-dir {}\n"
      "Icon=org.lumeroa.media\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_argument(program.string()), exec_argument(data_dir.string()));
}

std::expected<void, std::string> set_autostart(const fs::path& entry, bool on,
                                               const fs::path& data_dir) {
  if (entry.empty()) return std::unexpected("the desktop's settings folder is not known");
  std::error_code ec;
  if (!on) {
    // Removing an entry that is not there sets no error, so switching off twice succeeds.
    fs::remove(entry, ec);
    if (ec)
      return std::unexpected(fmt::format("cannot remove {}: {}", entry.string(), ec.message()));
    return {};
  }
  // The link names the binary that is running now, so the entry has to be written again if the
  // program moves.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the program's own path is not known: " + ec.message());
  // The folder must exist before the entry is written into it; one that already exists is no
  // error.
  fs::create_directories(entry.parent_path(), ec);
  if (ec) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", entry.parent_path().string(), ec.message()));
  }
  if (auto written =
          platform::write_file_atomically(entry, autostart_entry(program, data_dir), 0644);
      !written) {
    return std::unexpected(fmt::format("cannot write {}: {}", written.error().path.string(),
                                       written.error().error.message()));
  }
  return {};
}

}  // namespace lumeroa::app
