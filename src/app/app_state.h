// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/asset_scope.h"
#include "app/bridge.h"
#include "app/command_context.h"
#include "app/event_bus.h"
#include "app/instance_lock.h"
#include "app/platform_services.h"
#include "downloads/events.h"
#include "platform/folders.h"

// The services are held through pointers and only declared here: the shells that include
// this header need none of their headers.
namespace lumeroa::browser {
class BrowserController;
}
namespace lumeroa::core {
class ThreadPool;
}
namespace lumeroa::downloads {
class EventForwarder;
}
namespace lumeroa::library {
class Prober;
}
namespace lumeroa::extractor {
class YtdlpUpdater;
class PreviewCache;
}  // namespace lumeroa::extractor

namespace lumeroa::app {

class DailyUpdateCheck;
class SessionStore;

struct StartOptions {
  std::optional<std::filesystem::path> data_dir;  // else the environment's data folder
  // A download folder chosen on the command line: proven writable and stored before
  // anything else reads the settings.
  std::optional<std::filesystem::path> download_dir;
  PlatformServices platform;
  // When set, the daily look for a newer yt-dlp starts this long after start-up (the shells);
  // without it there is none (programs and tests that use the services directly).
  std::optional<std::chrono::milliseconds> update_check_delay;
  // A link to analyse once the main page is there (`lumeroa URL`): app_take_link hands it over.
  std::optional<std::string> open_link;
};

// The long-lived objects of a running application, created once in start-up order and wired
// together; both shells hold one and reach everything through it. Destroying it shuts the
// downloads down (bounded to about a second) and stops every background activity.
class AppState {
 public:
  // Runs the start-up: data folder (private to the user) and instance lock, database, default
  // download folder, HTTP clients, library, engines, download manager, settings, asset scope
  // and the event forwarder. In the background it then lists the folders of the stored media
  // into the asset scope (files there wait for that listing), checks an existing database
  // and, once it is found sound, starts the prober, the scan of the download folder and
  // recovery with a first scheduling pass; a damaged database holds them (and every write)
  // until it is repaired. Fails with a sentence for the user; nothing keeps running then.
  static std::expected<std::unique_ptr<AppState>, std::string> start(
      const platform::Environment& env, StartOptions options);

  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Runs one command for a view and hands its reply to `done`: a command declared to run on
  // the calling thread (the link field's check) at once, every other one on the command
  // threads, so a slow command never holds up the caller. Thread-safe.
  void call(std::string_view view, std::string_view name, core::Json arguments,
            std::function<void(Reply)> done);

  const CommandTable& commands() const { return table_; }
  EventBus& events() { return bus_; }
  const AssetScope& asset_scope() const { return scope_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const CommandContext& context() const { return context_; }
  // The in-app browser; the desktop shell attaches its window side to it.
  browser::BrowserController& browser() { return *browser_; }
  // The signed-in sessions; the desktop shell's browser mirrors its cookies into it.
  SessionStore& sessions() { return *sessions_; }

  // Stops every running download for shutdown (their rows stay as they are, for the next
  // start's recovery) and waits about a second at most; library scans and running analyses
  // stop at once. Called by the shells on exit.
  void shutdown();

 private:
  AppState(std::filesystem::path data_dir, InstanceLock lock);

  // Starts what start-up holds until the database is known to be sound: the prober, the scan
  // of the download folder, recovery and its scheduling pass. Only the first call does
  // anything; true when it was that one. Thread-safe.
  bool run_held_start_work();

  std::filesystem::path data_dir_;
  InstanceLock lock_;
  std::mutex held_mutex_;
  bool held_started_ = false;  // guarded by held_mutex_
  // The download folder this run was started with (as its stored JSON text), stored again
  // after a repair of the database that lost it.
  std::optional<std::string> run_download_dir_;
  std::shared_ptr<storage::Storage> storage_;
  std::unique_ptr<downloads::HttpClient> client_a_;  // links and direct downloads
  std::unique_ptr<downloads::HttpClient> client_b_;  // component downloads
  downloads::EventChannel channel_;
  EventBus bus_;
  AssetScope scope_;
  std::unique_ptr<extractor::ToolLocator> tools_;
  std::unique_ptr<extractor::YtdlpUpdater> ytdlp_updater_;
  std::unique_ptr<extractor::ComponentInstaller> installer_;
  std::unique_ptr<extractor::PreviewCache> previews_;
  std::stop_source stopping_;
  std::unique_ptr<library::LibraryService> library_;
  // Before the manager, whose workers ask it for sessions: it goes after them.
  std::unique_ptr<SessionStore> sessions_;
  std::unique_ptr<downloads::DownloadManager> manager_;
  CommandContext context_;
  std::unique_ptr<browser::BrowserController> browser_;
  CommandTable table_;
  // Declared after what they use, so they stop first.
  std::unique_ptr<library::Prober> prober_;
  std::unique_ptr<downloads::EventForwarder> forwarder_;
  std::unique_ptr<DailyUpdateCheck> update_check_;
  std::jthread recovery_;
  std::unique_ptr<core::ThreadPool> pool_;
};

}  // namespace lumeroa::app
