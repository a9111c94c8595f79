// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "app/platform_services.h"

// Declared only: a command file includes what it uses of them, so a change to one service
// does not rebuild every command.
namespace lumeroa::storage {
class Storage;
}
namespace lumeroa::downloads {
class DownloadManager;
class EventChannel;
class HttpClient;
}  // namespace lumeroa::downloads
namespace lumeroa::extractor {
class ToolLocator;
class ComponentInstaller;
class PreviewCache;
class YtdlpUpdater;
}  // namespace lumeroa::extractor
namespace lumeroa::library {
class LibraryService;
}
namespace lumeroa::browser {
class BrowserController;
}

namespace lumeroa::app {

class AssetScope;
class EventBus;
class SessionStore;

// What the command handlers reach. Everything outlives the command table; the members
// protect themselves (the storage lock, the manager's own locks), so handlers may run
// concurrently.
struct CommandContext {
  std::shared_ptr<storage::Storage> storage;
  downloads::DownloadManager* manager = nullptr;
  downloads::EventChannel* events = nullptr;
  std::string default_download_dir;      // used while the user has not chosen a folder
  std::filesystem::path thumbnails_dir;  // the library's thumbnail cache
  PlatformServices platform;
  AssetScope* asset_scope = nullptr;  // the folders the screens may load files from
  library::LibraryService* library = nullptr;
  const downloads::HttpClient* link_client = nullptr;  // client A: probes of pasted links
  const extractor::ToolLocator* tools = nullptr;
  // Local copies of the pictures of analysed pages; without it an analysis shows none.
  const extractor::PreviewCache* previews = nullptr;
  extractor::ComponentInstaller* installer = nullptr;
  extractor::YtdlpUpdater* ytdlp_updater = nullptr;
  EventBus* bus = nullptr;
  // The signed-in sessions the extractor and direct downloads send; none in tests that do
  // not need them.
  SessionStore* sessions = nullptr;
  // The in-app browser: the page that media found on it is fetched for.
  browser::BrowserController* browser = nullptr;
  // Fires when the application closes, so that a long analysis or tool download ends at once.
  std::stop_token stopping;
  std::filesystem::path data_dir;  // the application's data folder
  // The desktop's autostart entry that "Launch at startup" writes; empty when unknown.
  std::filesystem::path autostart_entry;
};

}  // namespace lumeroa::app
