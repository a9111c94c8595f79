// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

#include "platform/glib_ptr.h"

namespace lumeroa::platform {

namespace {

// A file manager that is being started by the bus gets this long to answer; after that the
// folder is opened instead, so a hung file manager never blocks the caller for long.
constexpr int kShowItemsTimeoutMs = 5000;

std::unexpected<std::string> failure(GError* error) {
  GErrorPtr owned(error);
  return std::unexpected(std::string(owned ? owned->message : "unknown error"));
}

std::expected<void, std::string> launch_default(GFile* file) {
  GCharPtr uri(g_file_get_uri(file));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return failure(error);
  return {};
}

std::expected<void, std::string> show_items(GFile* file) {
  GError* error = nullptr;
  // The process-wide session bus connection: GDBus makes it thread-safe, and a missing bus
  // (no address, a socket that is not there) fails here at once.
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return failure(error);
  // The connection is shared with the whole process; a bus that goes away must not end the
  // application, which is GDBus's default for it.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  GCharPtr uri(g_file_get_uri(file));
  const gchar* uris[] = {uri.get(), nullptr};
  // G_DBUS_CALL_FLAGS_NONE lets the bus start an activatable file manager.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error));
  if (!reply) return failure(error);
  return {};
}

}  // namespace

std::expected<void, std::string> open_with_default(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  return launch_default(file.get());
}

std::expected<void, std::string> reveal(const std::filesystem::path& file) {
  GObjectPtr<GFile> target(g_file_new_for_path(file.c_str()));
  if (show_items(target.get())) return {};
  // GFile's parent handles trailing slashes and "..", which a textual parent does not; the root
  // has no parent and is opened itself.
  GObjectPtr<GFile> folder(g_file_get_parent(target.get()));
  return launch_default(folder ? folder.get() : target.get());
}

}  // namespace lumeroa::platform
