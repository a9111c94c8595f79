// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/capability.h"

#include <algorithm>

namespace lumeroa::app {

// Builds permission strings from command names and decides from them whether a view may call a
// command. The capability builders and AccessControl::allows both spell permissions through
// permission_name, so a grant is found again only while both sides use it. The constructor
// flattens the capabilities into one pair of sets per view, and later questions read only those
// sets.
std::string permission_name(bool allow, std::string_view command) {
  std::string name(allow ? "allow-" : "deny-");
  name.append(command);
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

Capability application_capability(const std::vector<std::string>& commands) {
  Capability capability{.identifier = "default",
                        .views = {"main", "browser-ui", "browser-overlay"},
                        .permissions = {}};
  for (const auto& command : commands) {
    capability.permissions.push_back(permission_name(true, command));
  }
  for (const auto command : kWindowCommands) {
    capability.permissions.push_back(permission_name(true, command));
  }
  return capability;
}

Capability clipboard_capability() {
  return {.identifier = "clipboard",
          .views = {"main", "browser-ui"},
          .permissions = {permission_name(true, kClipboardReadCommand)}};
}

Capability tray_capability() {
  return {.identifier = "tray",
          .views = {"main"},
          .permissions = {permission_name(true, kTrayStatusCommand)}};
}

AccessControl::AccessControl(const std::vector<Capability>& capabilities) {
  for (const auto& capability : capabilities) {
    for (const auto& view : capability.views) {
      // The entry is created even for a capability without permissions, so covers() holds for such
      // a view while allows() refuses it everything. A view named by several capabilities gathers
      // their permissions in one entry.
      Grants& grants = views_[view];
      for (const auto& permission : capability.permissions) {
        if (permission.starts_with("allow-")) grants.allowed.insert(permission);
        if (permission.starts_with("deny-")) grants.denied.insert(permission);
      }
    }
  }
}

bool AccessControl::covers(std::string_view view) const {
  return views_.contains(std::string(view));
}

bool AccessControl::allows(std::string_view view, std::string_view command) const {
  const auto found = views_.find(std::string(view));
  if (found == views_.end()) return false;
  const Grants& grants = found->second;
  // A denial wins whatever order the capabilities came in: with both "allow-tray-status" and
  // "deny-tray-status", tray_status is refused.
  return grants.allowed.contains(permission_name(true, command)) &&
         !grants.denied.contains(permission_name(false, command));
}

}  // namespace lumeroa::app
