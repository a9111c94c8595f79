// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/running_instance.h"

#include <unistd.h>

#include <fmt/format.h>

#include "app/error_codes.h"
#include "shell/loopback/instance_file.h"
#include "shell/loopback/token.h"

namespace lumeroa::shell {

// The picker is captured by shared pointer, so it lives as long as any copy of the returned
// services.
app::PlatformServices platform_services(
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> open,
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> reveal,
    std::shared_ptr<platform::FolderPicker> picker) {
  return {
      .open = std::move(open),
      .reveal = std::move(reveal),
      .pick_folder =
          [picker]() -> std::expected<std::optional<std::filesystem::path>, app::CommandError> {
        auto chosen = picker->pick_folder();
        // A successful result is passed on as the optional it is, so an empty one reaches the
        // caller as success without a folder, not as an error.
        if (chosen) return *chosen;
        const auto& error = chosen.error();
        const char* code = error.kind == platform::FolderPickerError::Kind::NotAPath
                               ? app::error_codes::kInvalidFolder
                               : app::error_codes::kDialogFailed;
        return std::unexpected(app::CommandError{code, error.message});
      },
  };
}

std::expected<std::unique_ptr<RunningInstance>, std::string> RunningInstance::start(
    InstanceOptions options) {
  // The constructor is private, which rules out `make_unique`. Each early return below destroys
  // this object, and its destructor runs `stop()`, which tests for the parts that exist.
  std::unique_ptr<RunningInstance> instance(new RunningInstance());
  auto token = make_token();
  if (!token) {
    return std::unexpected(fmt::format("error while building Lumeroa Media: {}", token.error()));
  }
  instance->token_ = std::move(*token);
  auto app = app::AppState::start(platform::Environment::from_process(),
                                  {.data_dir = std::move(options.data_dir),
                                   .download_dir = std::move(options.download_dir),
                                   .platform = std::move(options.platform),
                                   .update_check_delay = std::chrono::seconds(5),
                                   .open_link = std::move(options.open_link)});
  if (!app) {
    return std::unexpected(fmt::format("error while building Lumeroa Media: {}", app.error()));
  }
  instance->app_ = std::move(*app);
  // Taken from the application rather than from the options, where the folder is optional and has
  // been moved away.
  instance->data_dir_ = instance->app_->data_dir();
  instance->server_ = std::make_unique<LoopbackServer>(*instance->app_, instance->token_);
  if (options.origin) instance->server_->allow_origin(*options.origin);
  auto port = instance->server_->bind(options.port);
  if (!port) return std::unexpected(port.error());
  instance->port_ = *port;
  // Written only after the bind: with port 0 the real port is not known before it, and readers of
  // the file connect to the port it names.
  if (auto written =
          write_instance_file(instance->data_dir_, {::getpid(), instance->port_, instance->token_});
      !written) {
    return std::unexpected(written.error());
  }
  return instance;
}

// `on_end` runs on the serving thread, so it must not call `stop()` itself: that would make the
// thread join itself. It can signal another thread instead.
void RunningInstance::serve(std::function<void()> on_end) {
  serving_ = std::thread([this, on_end = std::move(on_end)] {
    const bool ran = server_->run();
    // `stopping_` is atomic because this thread reads it while `stop()` sets it on another. It is
    // set before the server is told to stop, so a requested end skips `on_end`.
    if (stopping_) return;
    if (!ran) fmt::print(stderr, "lumeroa: the loopback server stopped\n");
    if (on_end) on_end();
  });
}

void RunningInstance::stop() {
  if (stopped_) return;
  stopped_ = true;
  stopping_ = true;
  if (!data_dir_.empty()) remove_instance_file(data_dir_);
  if (server_) server_->stop();
  if (app_) app_->shutdown();
  // `run()` has to return before this join can finish, hence the server's stop above.
  if (serving_.joinable()) serving_.join();
  // The server was built on `*app_`, so it goes first.
  server_.reset();
  app_.reset();
}

RunningInstance::~RunningInstance() {
  stop();
}

}  // namespace lumeroa::shell
