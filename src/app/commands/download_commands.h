#pragma once

#include <memory>
#include <string>

#include "app/bridge.h"
#include "downloads/events.h"
#include "downloads/manager.h"
#include "storage/storage.h"

namespace lumeroa::app {

// What the download commands reach. Everything outlives the command table.
struct DownloadCommandsContext {
  std::shared_ptr<storage::Storage> storage;
  downloads::DownloadManager* manager = nullptr;
  downloads::EventChannel* events = nullptr;
  std::string default_download_dir;  // used while the user has not chosen a folder
};

// Open tasks allowed in the queue at once (failed ones count, finished ones do not).
inline constexpr std::size_t kQueueLimit = 500;
// Characters of a requested title that go into the file name.
inline constexpr std::size_t kTitleCharsForFileName = 300;

// `downloads_start`, the queue commands that are thin wrappers around the manager, and the
// link field's check `validate_media_url`.
void register_download_commands(CommandTable& table, DownloadCommandsContext context);

}  // namespace lumeroa::app
