#include "shell/serve/serve_main.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "platform/folder_picker.h"
#include "platform/opener.h"
#include "shell/serve/running_instance.h"

namespace lumeroa::shell {

int run_serve(const ServeArgs& args) {
  // Every thread started from here on inherits the blocked signals, so they reach only the
  // sigwait below and the shutdown runs in one known place.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A page that goes away mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  // The desktop services as the serve shell offers them: the opener works wherever a desktop
  // session is; the folder picker needs a display and says how to do without one.
  auto instance = RunningInstance::start(
      {.data_dir = args.data_dir,
       .download_dir = args.download_dir,
       .platform = platform_services(platform::open_with_default, platform::reveal,
                                     platform::FolderPicker::create()),
       .port = args.port});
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
  int received = 0;
  sigwait(&signals, &received);
  (*instance)->stop();
  return 0;
}

}  // namespace lumeroa::shell
