// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::testing {

inline constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";

// A message bus of the test's own, so that nothing reaches the desktop's services.
class SessionBus {
 public:
  SessionBus() {
    write_file(
        temp_ / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=" +
            temp_.path().string() +
            "</listen>\n  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
            "  </policy>\n</busconfig>\n");
    daemon_ = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{kDbusDaemon, "--nofork", "--print-address=3",
                                 "--config-file=" + (temp_ / "bus.conf").string()},
        ChildEnvironment());
  }
  const std::string& address() const { return daemon_->announcement(); }

 private:
  TempDir temp_;
  std::unique_ptr<BackgroundProgram> daemon_;
};

// A service the test plays on that bus: one object at `path` with the interface described by
// `xml` (its first), under the well-known `name`. Calls are answered by `vtable` with `owner`
// as their data, on a main loop of its own on a thread of its own.
class BusService {
 public:
  BusService(const std::string& address, const char* name, const char* path, const char* xml,
             const GDBusInterfaceVTable& vtable, void* owner) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
      ADD_FAILURE() << "no connection to the test's bus: " << error->message;
      g_error_free(error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Calls are dispatched on the context current at registration: the service's own.
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable,
                                                      owner, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4U /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(owned, nullptr) << "the name " << name << " was refused";
    if (owned != nullptr) g_variant_unref(owned);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { g_main_loop_run(loop_); });
  }

  ~BusService() {
    if (loop_ != nullptr) {
      g_main_loop_quit(loop_);
      thread_.join();
      g_main_loop_unref(loop_);
    }
    if (bus_ != nullptr) {
      if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_unref(context_);
  }

  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  GDBusConnection* bus() const { return bus_; }

 private:
  GMainContext* context_ = g_main_context_new();
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace lumeroa::testing
