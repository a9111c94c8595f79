// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/desktop_main.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/folder_picker.h"
#include "platform/opener.h"
#include "shell/desktop/browser_window.h"
#include "shell/desktop/main_loop.h"
#include "shell/desktop/main_window.h"
#include "shell/desktop/test_driver.h"
#include "shell/desktop/view_bridge.h"
#include "shell/loopback/exit_watchdog.h"
#include "shell/loopback/running_instance.h"

namespace lumeroa::shell {

namespace {

// The desktop facilities for the command handlers, which call them on command threads. GTK
// belongs to the main thread: the folder picker shows its dialog there and the opener launches
// there, while the calling command waits. Revealing stays on the command thread: it is a
// blocking call on the session bus that would freeze the window while the file manager starts.
// Presenting the window (another start handing over to this one) is posted to the main loop
// and not waited for; `main_window` is filled in there once the window exists.
app::PlatformServices desktop_services(std::shared_ptr<std::weak_ptr<MainWindow>> main_window) {
  auto services = platform_services(
      [](const std::filesystem::path& path) {
        return run_on_main([&path] { return platform::open_with_default(path); });
      },
      platform::reveal, platform::FolderPicker::create_on_main_context());
  services.present = [main_window = std::move(main_window)] {
    post_to_main([main_window] {
      if (auto window = main_window->lock()) window->raise();
    });
  };
  return services;
}

gboolean close_on_signal(gpointer data) {
  auto* window = static_cast<std::weak_ptr<MainWindow>*>(data);
  // A signal is not a user at the window: it never waits for the question.
  if (auto open = window->lock(); open && open->window() != nullptr) {
    open->close_without_asking();
  } else {
    gtk_main_quit();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool open_display() {
  // Named after the application id, so that the windows' class (X11) and app id (Wayland)
  // match the installed org.lumeroa.media.desktop and the desktop shows its icon for them.
  // GTK takes the name when it starts, and sets the class from it then, capitalised.
  g_set_prgname("org.lumeroa.media");
  if (gtk_init_check(nullptr, nullptr) == FALSE) return false;
  gdk_set_program_class("org.lumeroa.media");
  gtk_window_set_default_icon_name("org.lumeroa.media");
  return true;
}

int run_desktop(const DesktopArgs& args) {
  // A page that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  auto main_window = std::make_shared<std::weak_ptr<MainWindow>>();
  // The application and its loopback server start on a thread of their own, touching nothing
  // of GTK, while this thread makes WebKit's web context, the larger part of the first view's
  // cost. The page is requested only once they run: its view carries the server's port and
  // token from its first load on. Until the join, this thread runs no main loop, so no command
  // of a page can arrive before the application is there.
  std::expected<std::unique_ptr<RunningInstance>, std::string> instance =
      std::unexpected(std::string());
  std::jthread starting(
      [&instance,
       options = InstanceOptions{.data_dir = args.data_dir,
                                 .download_dir = args.download_dir,
                                 .platform = desktop_services(main_window),
                                 .origin = std::string(args.development ? kDevServer : kAppOrigin),
                                 .open_link = args.open_link}]() mutable {
        instance = RunningInstance::start(std::move(options));
      });
  make_app_web_context();
  starting.join();
  if (!instance) {
    fmt::print(stderr, "lumeroa: {}\n", instance.error());
    return 1;
  }
  RunningInstance& running = **instance;
  running.serve(nullptr);

  const PageOptions pages{.asset_port = running.port(),
                          .asset_token = running.token(),
                          .development = args.development};
  std::shared_ptr<DesktopBrowser> browser;
  auto window = MainWindow::open(
      running.app(), pages,
      [&](MainWindow& opened) {
        browser = DesktopBrowser::create(running.app(), pages, opened.weak_from_this());
        running.app().browser().attach(browser);
        if (args.test_script) attach_test_driver(opened, *browser, *args.test_script);
      },
      args.autostart);
  std::weak_ptr<MainWindow> weak = window;
  *main_window = weak;
  const guint on_int = g_unix_signal_add(SIGINT, close_on_signal, &weak);
  const guint on_term = g_unix_signal_add(SIGTERM, close_on_signal, &weak);

  gtk_main();

  arm_exit_watchdog(running.app().data_dir());
  g_source_remove(on_int);
  g_source_remove(on_term);
  // The application ends with its main window; the browser goes with it.
  browser->close();
  // A command may still be waiting for the main loop (opening a file) while the application
  // stops, so the loop keeps turning until the stop is over rather than leave it hanging.
  std::atomic<bool> stopped = false;
  std::thread stopping([&] {
    running.stop();
    stopped = true;
    g_main_context_wakeup(nullptr);
  });
  while (!stopped) g_main_context_iteration(nullptr, TRUE);
  stopping.join();
  window.reset();
  browser.reset();
  return 0;
}

}  // namespace lumeroa::shell
