#pragma once

#include <memory>

#include "app/bridge.h"
#include "downloads/manager.h"
#include "storage/storage.h"

namespace lumeroa::app {

// What the download commands reach. Both outlive the command table.
struct DownloadCommandsContext {
  std::shared_ptr<storage::Storage> storage;
  downloads::DownloadManager* manager = nullptr;
};

// The queue commands that are thin wrappers around the manager, and the link field's check
// `validate_media_url`.
void register_download_commands(CommandTable& table, DownloadCommandsContext context);

}  // namespace lumeroa::app
