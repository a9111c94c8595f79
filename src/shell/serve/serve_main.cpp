#include "shell/serve/serve_main.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/app_state.h"
#include "platform/folder_picker.h"
#include "platform/opener.h"
#include "shell/serve/instance_file.h"
#include "shell/serve/serve_shell.h"
#include "shell/serve/token.h"

namespace lumeroa::shell {

namespace {

// The desktop services as the serve shell offers them: the opener works wherever a desktop
// session is; the folder picker needs a display and says how to do without one.
app::PlatformServices desktop_services() {
  std::shared_ptr<platform::FolderPicker> picker = platform::FolderPicker::create();
  return {
      .open = [](const std::filesystem::path& path) { return platform::open_with_default(path); },
      .reveal = [](const std::filesystem::path& path) { return platform::reveal(path); },
      .pick_folder =
          [picker]() -> std::expected<std::optional<std::filesystem::path>, app::CommandError> {
        auto chosen = picker->pick_folder();
        if (chosen) return *chosen;
        const auto& error = chosen.error();
        const char* code = error.kind == platform::FolderPickerError::Kind::NotAPath
                               ? "invalid_folder"
                               : "dialog_failed";
        return std::unexpected(app::CommandError{code, error.message});
      },
  };
}

}  // namespace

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

  auto token = make_token();
  if (!token) {
    fmt::print(stderr, "lumeroa: error while building Lumeroa Media: {}\n", token.error());
    return 1;
  }
  auto app = app::AppState::start(platform::Environment::from_process(),
                                  {.data_dir = args.data_dir,
                                   .download_dir = args.download_dir,
                                   .platform = desktop_services()});
  if (!app) {
    fmt::print(stderr, "lumeroa: error while building Lumeroa Media: {}\n", app.error());
    return 1;
  }
  const auto data_dir = (*app)->data_dir();
  auto shell = std::make_unique<ServeShell>(**app, *token);
  auto port = shell->bind(args.port);
  if (!port) {
    fmt::print(stderr, "lumeroa: {}\n", port.error());
    return 1;
  }
  if (auto written = write_instance_file(data_dir, {::getpid(), *port, *token}); !written) {
    fmt::print(stderr, "lumeroa: {}\n", written.error());
    return 1;
  }
  // The address carries the token, as the page needs it; the terminal is the user's own.
  fmt::print("Lumeroa Media is running at http://127.0.0.1:{}/?token={}\n", *port, *token);
  std::fflush(stdout);

  std::thread server([&shell] {
    if (!shell->run()) fmt::print(stderr, "lumeroa: the loopback server stopped\n");
    // Wake the main thread if the server ended on its own.
    ::kill(::getpid(), SIGTERM);
  });
  int received = 0;
  sigwait(&signals, &received);

  remove_instance_file(data_dir);
  shell->stop();
  (*app)->shutdown();
  server.join();
  shell.reset();
  app->reset();
  return 0;
}

}  // namespace lumeroa::shell
