#include "app/commands/download_commands.h"

#include "downloads/task.h"
#include "links/link_check.h"
#include "storage/task_store.h"

namespace lumeroa::app {

namespace {

Answer null_or_error(const downloads::ManagerResult<>& result) {
  if (!result) return fail(to_command_error(result.error()));
  return core::Json(nullptr);
}

}  // namespace

void register_download_commands(CommandTable& table, DownloadCommandsContext context) {
  // Answered with the bare code on failure: the link field words its own hint.
  table.add("validate_media_url", [](const Args& args) -> Answer {
    auto link = links::validate_link(args.string("url"));
    if (!link) return std::unexpected(core::Json(links::code(link.error())));
    core::Json answer = core::Json::object();
    answer["url"] = link->href();
    answer["host"] = links::host_text(*link);
    return answer;
  });

  table.add("downloads_list", [context](const Args&) -> Answer {
    auto tasks = [&] {
      auto lock = context.storage->lock();
      return storage::list_open_tasks(lock.connection());
    }();
    if (!tasks) return fail(to_command_error(tasks.error()));
    core::Json answer = core::Json::array();
    for (const auto& task : *tasks) answer.push_back(downloads::to_json(task));
    return answer;
  });

  using Operation = downloads::ManagerResult<> (downloads::DownloadManager::*)(const std::string&);
  const std::pair<const char*, Operation> by_id[] = {
      {"downloads_pause", &downloads::DownloadManager::pause},
      {"downloads_resume", &downloads::DownloadManager::resume},
      {"downloads_cancel", &downloads::DownloadManager::cancel},
      {"downloads_retry", &downloads::DownloadManager::retry},
      {"downloads_start_now", &downloads::DownloadManager::start_now},
  };
  for (const auto& [name, operation] : by_id) {
    table.add(name, [context, operation](const Args& args) -> Answer {
      return null_or_error((context.manager->*operation)(args.string("id")));
    });
  }

  table.add("downloads_move", [context](const Args& args) -> Answer {
    const std::string id = args.string("id");
    const std::uint64_t index = args.u64("index");
    return null_or_error(context.manager->move(id, static_cast<std::size_t>(index)));
  });
  table.add("downloads_pause_all", [context](const Args&) -> Answer {
    context.manager->pause_all();
    return core::Json(nullptr);
  });
  table.add("downloads_resume_all", [context](const Args&) -> Answer {
    context.manager->resume_all();
    return core::Json(nullptr);
  });
}

}  // namespace lumeroa::app
