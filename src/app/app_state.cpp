// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/app_state.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/autostart.h"
#include "app/commands/app_commands.h"
#include "app/commands/browser_commands.h"
#include "app/commands/download_commands.h"
#include "app/commands/extractor_commands.h"
#include "app/commands/history_commands.h"
#include "app/commands/library_commands.h"
#include "app/commands/session_commands.h"
#include "app/commands/settings_commands.h"
#include "app/commands/storage_commands.h"
#include "app/session_store.h"
#include "app/settings_service.h"
#include "app/update_check.h"
#include "browser/controller.h"
#include "core/thread_pool.h"
#include "downloads/completion.h"
#include "downloads/http_client.h"
#include "downloads/http_engine.h"
#include "downloads/manager.h"
#include "extractor/components.h"
#include "extractor/direct_file_engine.h"
#include "extractor/info.h"
#include "extractor/preview_image.h"
#include "extractor/runner.h"
#include "extractor/tool_locator.h"
#include "extractor/ytdlp_update.h"
#include "library/library_service.h"
#include "library/prober.h"
#include "platform/system.h"
#include "storage/media_store.h"
#include "storage/repair.h"
#include "storage/settings_store.h"
#include "storage/storage.h"

namespace lumeroa::app {

namespace fs = std::filesystem;

namespace {

// Blocking commands (a folder dialog, a large deletion) take a thread each; the rest are
// quick, so a few more threads than cores keep the screens responsive.
std::size_t command_threads() {
  return std::max<std::size_t>(8, platform::cpu_count() * 2);
}

// The folders of every media row, so that media stored outside the download folder (an
// earlier download folder) still loads. Read on a connection of its own, so the commands go
// on meanwhile. A failed listing leaves them out; a damaged file met on the way is marked so,
// as the application's own connection would have.
void allow_media_folders(const fs::path& database, storage::DatabaseHealth& health,
                         AssetScope& scope) {
  auto folders = storage::list_media_folders(database);
  if (!folders) {
    if (folders.error().kind() == storage::StorageError::Kind::Damaged) health.mark_damaged();
    return;
  }
  for (const auto& folder : *folders) scope.allow(folder);
}

// A folder that is ours to make private: the one of our own name, a new or empty one, or one
// that already holds our database. Any other folder named on the command line keeps its
// modes.
bool is_our_data_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.filename() == platform::kAppId || !fs::exists(dir, ec)) return true;
  return fs::is_empty(dir, ec) || fs::exists(dir / "lumeroa.db", ec);
}

}  // namespace

AppState::AppState(fs::path data_dir, InstanceLock lock)
    : data_dir_(std::move(data_dir)), lock_(std::move(lock)) {}

std::expected<std::unique_ptr<AppState>, std::string> AppState::start(
    const platform::Environment& env, StartOptions options) {
  auto data_dir = platform::data_dir(env, options.data_dir);
  if (!data_dir) return std::unexpected(data_dir.error());
  std::error_code ec;
  const fs::path database = *data_dir / "lumeroa.db";
  if (auto made = platform::make_private_dir(*data_dir, is_our_data_dir(*data_dir)); !made) {
    return std::unexpected(made.error());
  }
  auto lock = InstanceLock::acquire(*data_dir);
  if (!lock) return std::unexpected(lock.error());
  std::unique_ptr<AppState> app(new AppState(*data_dir, std::move(*lock)));

  const bool existed = fs::exists(database, ec);
  auto storage = storage::open_database(database);
  if (!storage) return std::unexpected(storage.error().message());
  app->storage_ = std::move(*storage);
  EventBus& events = app->bus_;
  app->storage_->watch_health([&events, database](storage::DatabaseHealth::State state) {
    events.emit("storage://database", database_status(state, database));
  });
  const auto health = app->storage_->lock()->health();
  // A new file needs no check. An existing one is checked in the background; its writes
  // wait for the verdict meanwhile.
  bool unchecked = existed && health->state() == storage::DatabaseHealth::State::Healthy;
  if (unchecked) health->begin_check();

  const fs::path thumbnails_dir = *data_dir / "thumbnails";
  if (auto made = platform::make_private_dir(thumbnails_dir); !made) {
    return std::unexpected(made.error());
  }
  platform::make_files_private(thumbnails_dir);
  // The pictures of analysed pages, kept like the thumbnails: readable by the user alone.
  const fs::path previews_dir = *data_dir / "previews";
  if (auto made = platform::make_private_dir(previews_dir); !made) {
    return std::unexpected(made.error());
  }
  platform::make_files_private(previews_dir);

  if (options.download_dir) {
    const fs::path folder = fs::absolute(*options.download_dir, ec).lexically_normal();
    if (ec || !platform::folder_is_writable(folder)) {
      return std::unexpected(fmt::format("Lumeroa Media cannot write to the folder {}.",
                                         options.download_dir->string()));
    }
    const std::string value = core::json_text(core::Json(folder.string()));
    app->run_download_dir_ = value;
    auto stored = [&] {
      auto lock = app->storage_->lock();
      return storage::read_setting(lock.connection(), storage::kDownloadDirKey);
    }();
    if (!stored || *stored != value) {
      // A folder that differs is stored before anything reads the settings, so the check
      // cannot wait for the background here.
      if (unchecked) {
        auto sound = storage::check_database(database);
        health->end_check(sound && *sound);
        unchecked = false;
      }
      auto lock = app->storage_->lock();
      auto saved = storage::save_setting(lock.connection(), storage::kDownloadDirKey, value);
      if (!saved && saved.error().kind() != storage::StorageError::Kind::Damaged) {
        return std::unexpected(saved.error().message());
      }
    }
  }

  auto default_dir = platform::default_download_dir(env);
  if (!default_dir) return std::unexpected(default_dir.error());

  auto client_a = downloads::HttpClient::create(downloads::client_a_options());
  if (!client_a) return std::unexpected(client_a.error());
  app->client_a_ = std::move(*client_a);
  auto client_b = downloads::HttpClient::create(downloads::client_b_options());
  if (!client_b) return std::unexpected(client_b.error());
  app->client_b_ = std::move(*client_b);
  auto pins = extractor::pins_for_this_run();
  if (!pins) return std::unexpected(pins.error());
  app->tools_ =
      std::make_unique<extractor::ToolLocator>(*data_dir / "components", std::move(*pins));
  auto channel = extractor::release_channel_for_this_run();
  if (!channel) return std::unexpected(channel.error());
  app->ytdlp_updater_ =
      std::make_unique<extractor::YtdlpUpdater>(*app->tools_, *app->client_b_, std::move(*channel));
  app->installer_ = std::make_unique<extractor::ComponentInstaller>(
      *app->tools_, *app->client_b_, platform::free_space, app->ytdlp_updater_.get());
  app->previews_ = std::make_unique<extractor::PreviewCache>(previews_dir, *app->client_a_);
  app->previews_->prune();  // a few hundred small files at most
  EventBus& bus = app->bus_;
  app->library_ = std::make_unique<library::LibraryService>(
      app->storage_, thumbnails_dir, [&bus] { bus.emit("library://changed", nullptr); });

  std::vector<std::unique_ptr<downloads::Engine>> engines;
  // Direct files: the plain transfer, then FFmpeg for audio conversions, tags and covers.
  engines.push_back(std::make_unique<extractor::DirectFileEngine>(
      *app->client_a_, [tools = app->tools_.get()] { return tools->locate_ffmpeg(); }));
  engines.push_back(std::make_unique<extractor::YtDlpEngine>(*app->tools_));
  // Until the stored settings are applied below, the limits of the default settings hold.
  const auto initial =
      policy::derive_limits(policy::ResourceMode::Balanced, 3, platform::cpu_count());
  app->manager_ = std::make_unique<downloads::DownloadManager>(
      app->storage_, std::move(engines), initial, downloads::RetryPolicy{}, app->channel_);
  // Downloads started by commands before the held start-up work has recovered the previous
  // run's tasks wait for it, so that the recovery never takes one of them for interrupted.
  app->manager_->hold_until_recovered();

  app->sessions_ = std::make_unique<SessionStore>(
      *data_dir / "browser-profile", env.home ? std::filesystem::path(*env.home) : *data_dir,
      [&bus](const core::Json& list) { bus.emit("sessions://changed", list); });
  SessionStore& sessions = *app->sessions_;
  app->manager_->set_session_hooks(
      {.lookup = [&sessions](const std::string& url) { return sessions.session_for(url); },
       // A site that no longer lets the session in: the screens offer to sign in again.
       .refused =
           [&sessions, &bus](const std::string& url, const downloads::SiteSession& session,
                             const downloads::DownloadError& error) {
             if (extractor::failure_code(error) != "sign_in") return;
             sessions.mark_expired(session.site);
             bus.emit("sessions://expired", {{"site", session.site}, {"url", url}});
           }});
  app->browser_ = std::make_unique<browser::BrowserController>(
      [&bus](std::string_view event, const core::Json& payload,
             browser::BrowserController::Receiver receiver) {
        using Receiver = browser::BrowserController::Receiver;
        switch (receiver) {
          case Receiver::Toolbar:
            bus.emit(std::string(event), payload,
                     EventTarget::view(std::string(browser::kToolbarView)));
            break;
          case Receiver::Overlay:
            bus.emit(std::string(event), payload,
                     EventTarget::view(std::string(browser::kOverlayView)));
            break;
          case Receiver::MainWindow:
            bus.emit(std::string(event), payload, EventTarget::window("main"));
            break;
        }
      });

  app->context_ = CommandContext{.storage = app->storage_,
                                 .manager = app->manager_.get(),
                                 .events = &app->channel_,
                                 .default_download_dir = default_dir->string(),
                                 .thumbnails_dir = thumbnails_dir,
                                 .platform = std::move(options.platform),
                                 .asset_scope = &app->scope_,
                                 .library = app->library_.get(),
                                 .link_client = app->client_a_.get(),
                                 .tools = app->tools_.get(),
                                 .previews = app->previews_.get(),
                                 .installer = app->installer_.get(),
                                 .ytdlp_updater = app->ytdlp_updater_.get(),
                                 .bus = &app->bus_,
                                 .sessions = app->sessions_.get(),
                                 .browser = app->browser_.get(),
                                 .stopping = app->stopping_.get_token(),
                                 .data_dir = *data_dir,
                                 .autostart_entry = autostart_entry_path(env)};
  register_download_commands(app->table_, app->context_);
  register_settings_commands(app->table_, app->context_);
  register_history_commands(app->table_, app->context_);
  AppState& self = *app;
  register_storage_commands(app->table_, app->context_, [&self, database] {
    if (self.run_download_dir_) {
      // The folder given for this run holds whatever the repair could read back.
      auto lock = self.storage_->lock();
      (void)storage::save_setting(lock.connection(), storage::kDownloadDirKey,
                                  *self.run_download_dir_);
    }
    const auto health = self.storage_->lock()->health();  // the rebuilt file's
    allow_media_folders(database, *health, self.scope_);
    // The held start-up work scans the download folder itself.
    if (!self.run_held_start_work()) {
      self.library_->start_background_scan(current_settings(self.context_).download_dir);
    }
  });
  register_library_commands(app->table_, app->context_, *app->library_);
  register_extractor_commands(app->table_, app->context_);
  register_app_commands(app->table_, app->context_, std::move(options.open_link));
  register_session_commands(app->table_, app->context_);
  register_browser_commands(app->table_, *app->browser_);
  app->table_.set_access(AccessControl(
      {application_capability(app->table_.names()), clipboard_capability(), tray_capability()}));

  const auto settings = push_settings(app->context_);

  app->scope_.allow(settings.download_dir);
  app->scope_.allow(thumbnails_dir);
  app->scope_.allow(previews_dir);
  // The media's folders are listed first thing in the background (a walk of the whole path
  // index); until then a file they would allow waits for them.
  app->scope_.begin_listing();

  library::LibraryService& library = *app->library_;
  app->forwarder_ = std::make_unique<downloads::EventForwarder>(
      app->channel_,
      [&library](const storage::Task& done) {
        library.register_download(*done.final_path, done.id, done.url, done.source_host);
      },
      [&bus](const core::Json& event) { bus.emit("downloads://event", event); });
  app->recovery_ = std::jthread([&self, database, health, unchecked] {
    allow_media_folders(database, *health, self.scope_);
    self.scope_.end_listing();
    const std::stop_token stop = self.stopping_.get_token();
    if (unchecked) {
      auto sound = storage::check_database(database, stop);
      if (!sound) return;  // stopped: the application is closing
      health->end_check(*sound);
    }
    if (health->state() == storage::DatabaseHealth::State::Damaged) {
      std::fprintf(stderr, "%s\n", storage::StorageError::damaged(database).message().c_str());
      return;
    }
    if (!stop.stop_requested()) self.run_held_start_work();
  });
  if (options.update_check_delay) {
    const CommandContext& context = app->context_;
    app->update_check_ = std::make_unique<DailyUpdateCheck>(
        *app->ytdlp_updater_, app->tools_->components_dir(),
        [&context] { return current_settings(context).check_ytdlp_updates; },
        [&bus](const extractor::UpdateCheck& found) {
          bus.emit("components://update-available",
                   {{"id", extractor::json_id(extractor::ComponentId::YtDlp)},
                    {"current", core::json_or_null(found.current)}});
        },
        *options.update_check_delay);
  }
  app->pool_ = std::make_unique<core::ThreadPool>(command_threads());
  return app;
}

bool AppState::run_held_start_work() {
  std::lock_guard held(held_mutex_);
  if (held_started_) return false;
  held_started_ = true;
  library::LibraryService& library = *library_;
  const extractor::ToolLocator& tools = *tools_;
  prober_ = std::make_unique<library::Prober>(
      storage_, [&tools] { return tools.locate_ffmpeg(); }, context_.thumbnails_dir,
      [&library] { return library.probe_limits(); }, [&library] { library.notify_changed(); },
      library.wake_up());
  library.start_background_scan(current_settings(context_).download_dir);
  if (auto recovered = manager_->recover(current_settings(context_).resume_interrupted);
      !recovered) {
    std::fprintf(stderr, "download manager failed to start: %s\n",
                 recovered.error().message().c_str());
  }
  return true;
}

AppState::~AppState() {
  stopping_.request_stop();              // a running analysis or tool download gives up at once
  if (library_) library_->stop_scans();  // a rescan at its next entry
  // Lets the commands under way finish before anything they use goes, for a bounded while:
  // one stuck in the file system is left to the end of the process.
  pool_.reset();
  shutdown();
  // What is left of the closing must not announce anything through the bus, which goes first.
  if (storage_) storage_->watch_health({});
}

void AppState::call(std::string_view view, std::string_view name, core::Json arguments,
                    std::function<void(Reply)> done) {
  struct Call {
    std::string view;
    std::string name;
    core::Json arguments;
    std::function<void(Reply)> done;
  };
  auto request = std::make_shared<Call>(
      Call{std::string(view), std::string(name), std::move(arguments), std::move(done)});
  auto run = [this, request] {
    request->done(table_.dispatch(request->view, request->name, request->arguments));
  };
  // A pool that no longer takes jobs (the application is closing) also answers here.
  if (table_.traits(name).on_calling_thread || !pool_->submit(run)) run();
}

void AppState::shutdown() {
  stopping_.request_stop();
  if (library_) library_->stop_scans();
  if (manager_) manager_->shutdown();
}

}  // namespace lumeroa::app
