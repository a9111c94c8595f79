// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "platform/folder_picker.h"
#include "shell/loopback/loopback_server.h"

namespace lumeroa::shell {

// The platform services a shell hands to the commands: how it opens and reveals files, and
// the folder picker it owns. Picker failures become the commands' "invalid_folder" and
// "dialog_failed" errors.
app::PlatformServices platform_services(
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> open,
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> reveal,
    std::shared_ptr<platform::FolderPicker> picker);

struct InstanceOptions {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> download_dir;
  app::PlatformServices platform;
  int port = 0;                          // 0: any free loopback port
  std::optional<std::string> origin;     // a page origin allowed besides the server's own
  std::optional<std::string> open_link;  // analysed once the main page is there
};

// What both shells run: the application, its loopback server on its own thread and the
// "instance.json" through which `lumeroa invoke` and `lumeroa events` find them.
class RunningInstance {
 public:
  // The start-up in order; the error is the sentence to print.
  static std::expected<std::unique_ptr<RunningInstance>, std::string> start(
      InstanceOptions options);
  ~RunningInstance();  // stops if `stop` was not called
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

  app::AppState& app() { return *app_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // Serves on a thread of its own; runs `on_end` there if the server ends before `stop`.
  void serve(std::function<void()> on_end);
  // Removes the instance file, ends the server and stops the downloads (about a second at
  // most). Idempotent.
  void stop();

 private:
  RunningInstance() = default;

  std::unique_ptr<app::AppState> app_;
  std::unique_ptr<LoopbackServer> server_;
  std::string token_;
  int port_ = 0;
  std::filesystem::path data_dir_;
  std::thread serving_;
  bool stopped_ = false;
  std::atomic<bool> stopping_ = false;
};

}  // namespace lumeroa::shell
