// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumeroa::app {

// The desktop shell's own commands for the main window's custom title bar. They are answered
// by the shell's window command table and never reach the command table, but are granted
// like the others.
inline constexpr std::array<std::string_view, 7> kWindowCommands = {
    "window_close",          "window_minimize",        "window_toggle_maximize",
    "window_start_dragging", "window_set_full_screen", "window_is_full_screen",
    "window_is_maximized"};

// The desktop shell's clipboard reader, answered by the shell like the window commands. Only
// the views where a user pastes a link (the main window and the browser's toolbar) get it:
// the layer over visited pages has no use for what else the user copied.
inline constexpr std::string_view kClipboardReadCommand = "clipboard_read_text";

// The desktop shell's answer whether the desktop has a tray for the icon (the main window only,
// whose Settings offer closing into it).
inline constexpr std::string_view kTrayStatusCommand = "tray_status";

// A command's permission: "allow-" or "deny-" and the command's name with hyphens for its
// underscores ("allow-downloads-start").
std::string permission_name(bool allow, std::string_view command);

// Permissions granted to the views it names.
struct Capability {
  std::string identifier;
  std::vector<std::string> views;
  std::vector<std::string> permissions;
};

// The application's one capability: its own views ("main", "browser-ui", "browser-overlay")
// may call every command of `commands` and the window commands. The browser's page view,
// which shows foreign sites, is in no capability and can call nothing.
Capability application_capability(const std::vector<std::string>& commands);

// The clipboard reader for "main" and "browser-ui".
Capability clipboard_capability();

// The tray's status for "main".
Capability tray_capability();

// Who may call what. A view may call a command when a capability that names the view allows
// it and none that names it denies it. Unchanged after construction, so any thread may ask.
class AccessControl {
 public:
  AccessControl() = default;  // grants nothing
  explicit AccessControl(const std::vector<Capability>& capabilities);

  // Whether any capability names `view`.
  bool covers(std::string_view view) const;
  bool allows(std::string_view view, std::string_view command) const;

 private:
  struct Grants {
    std::unordered_set<std::string> allowed;
    std::unordered_set<std::string> denied;
  };
  std::unordered_map<std::string, Grants> views_;
};

}  // namespace lumeroa::app
