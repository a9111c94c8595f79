// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/serve/serve_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "platform/folder_picker.h"
#include "platform/opener.h"
#include "shell/loopback/exit_watchdog.h"
#include "shell/loopback/running_instance.h"

namespace lumeroa::shell {

namespace {

// Written to by the signal handler, read by the main thread: a handler runs on whichever
// thread the kernel picks, and a library may have started threads of its own before main
// (so blocking the signals in our threads is not enough to keep them from the default
// action, which would end the process without closing it).
int wake_fds[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(wake_fds[1], &byte, 1);
}

bool install_stop_handlers() {
  if (::pipe2(wake_fds, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void wait_for_stop_signal() {
  char byte = 0;
  while (::read(wake_fds[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

int run_serve(const ServeArgs& args) {
  if (!install_stop_handlers()) {
    fmt::print(stderr, "lumeroa: cannot set up the signal handlers\n");
    return 1;
  }
  // A page that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  // The desktop services as the serve shell offers them: the opener works wherever a desktop
  // session is; the folder picker needs a display and says how to do without one.
  auto instance = RunningInstance::start(
      {.data_dir = args.data_dir,
       .download_dir = args.download_dir,
       .platform = platform_services(platform::open_with_default, platform::reveal,
                                     platform::FolderPicker::create()),
       .port = args.port,
       .open_link = args.open_link});
  if (!instance) {
    fmt::print(stderr, "lumeroa: {}\n", instance.error());
    return 1;
  }
  // The address carries the token, as the page needs it; the terminal is the user's own.
  fmt::print("Lumeroa Media is running at http://127.0.0.1:{}/?token={}\n", (*instance)->port(),
             (*instance)->token());
  std::fflush(stdout);

  // Wake the main thread if the server ends on its own.
  (*instance)->serve([] { ::kill(::getpid(), SIGTERM); });
  wait_for_stop_signal();
  arm_exit_watchdog((*instance)->app().data_dir());
  (*instance)->stop();
  return 0;
}

}  // namespace lumeroa::shell
