#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/asset_scope.h"
#include "app/platform_services.h"
#include "downloads/events.h"
#include "downloads/manager.h"
#include "library/library_service.h"
#include "storage/storage.h"

namespace lumeroa::app {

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
};

}  // namespace lumeroa::app
