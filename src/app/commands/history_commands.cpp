// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/history_commands.h"

#include <optional>
#include <string>

#include "app/reveal.h"
#include "downloads/events.h"
#include "storage/history_store.h"
#include "storage/storage.h"

namespace lumeroa::app {

namespace {

// Answers requests about past downloads: a listing that can be filtered, a wipe, and showing one
// entry's file. The handlers take the storage lock inside a lambda that is called at once, so it
// is held for the store call alone and is gone before the answer is built. A failed store call
// ends the command with that error.
constexpr std::uint32_t kDefaultHistoryLimit = 200;
// Only the newest entries can be shown in the file manager.
constexpr std::uint32_t kRevealableHistory = 500;

}  // namespace

void register_history_commands(CommandTable& table, CommandContext context) {
  table.add("history_list", [context](const Args& args) -> Answer {
    const std::uint32_t limit = args.optional_u32("limit").value_or(kDefaultHistoryLimit);
    const std::string query = args.optional_string("query").value_or("");
    auto entries = [&] {
      auto lock = context.storage->lock();
      return storage::list_history(lock.connection(), limit, query);
    }();
    if (!entries) return fail(to_command_error(entries.error()));
    core::Json answer = core::Json::array();
    for (const auto& entry : *entries) answer.push_back(downloads::to_json(entry));
    return answer;
  });
  table.add("history_clear", [context](const Args&) -> Answer {
    auto removed = [&] {
      auto lock = context.storage->lock();
      return storage::clear_history(lock.connection());
    }();
    if (!removed) return fail(to_command_error(removed.error()));
    return core::Json(*removed);
  });
  // There is no lookup by id here: up to 500 entries are read and searched. An id that is not
  // among them leaves the path empty, and reveal_step is handed that empty optional to answer for.
  table.add("history_reveal", [context](const Args& args) -> Answer {
    const std::int64_t id = args.integer("id");
    auto entries = [&] {
      auto lock = context.storage->lock();
      return storage::list_history(lock.connection(), kRevealableHistory);
    }();
    if (!entries) return fail(to_command_error(entries.error()));
    std::optional<std::string> path;
    for (const auto& entry : *entries) {
      if (entry.id == id) path = entry.final_path;
    }
    return reveal_step(context.platform, path);
  });
}

}  // namespace lumeroa::app
