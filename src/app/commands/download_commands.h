#pragma once

#include "app/bridge.h"
#include "app/command_context.h"

namespace lumeroa::app {

// Open tasks allowed in the queue at once (failed ones count, finished ones do not).
inline constexpr std::size_t kQueueLimit = 500;
// Characters of a requested title that go into the file name.
inline constexpr std::size_t kTitleCharsForFileName = 300;

// `downloads_start`, the queue commands that are thin wrappers around the manager,
// `downloads_reveal`, `downloads_open_folder` and the link field's check `validate_media_url`.
void register_download_commands(CommandTable& table, CommandContext context);

}  // namespace lumeroa::app
