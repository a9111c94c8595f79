#include "app/commands/download_commands.h"

#include <filesystem>
#include <system_error>

#include "app/error_codes.h"
#include "app/reveal.h"
#include "app/settings_service.h"
#include "downloads/manager.h"
#include "downloads/task.h"
#include "links/link_check.h"
#include "storage/task_store.h"

namespace lumeroa::app {

namespace {

Answer null_or_error(const downloads::ManagerResult<>& result) {
  if (!result) return fail(to_command_error(result.error()));
  return core::Json(nullptr);
}

Answer start_download(const CommandContext& context, const Args& args) {
  const Args request = args.nested("request");
  const std::string url = request.string("url");
  const std::string title = request.string("title");
  const std::string kind_text = request.string("kind");
  const std::string engine = request.string("engine");
  const std::optional<std::string> format_id = request.optional_string("formatId");
  const std::string format_label = request.string("formatLabel");
  const std::string extension = request.string("extension");
  const bool start_now = request.boolean("startNow");

  auto link = links::validate_link(url);
  if (!link) return fail({error_codes::kInvalidLink, std::string(links::message(link.error()))});
  const auto kind = storage::parse_media_kind(kind_text);
  if (!kind) return fail({error_codes::kInvalidRequest, "unknown media kind"});

  auto added = context.manager->add({.link = std::move(*link),
                                     .title = title,
                                     .kind = *kind,
                                     .engine = engine,
                                     .format_id = format_id,
                                     .format_label = format_label,
                                     .extension = extension,
                                     .dest_dir = current_settings(context).download_dir,
                                     .start_now = start_now});
  if (!added) return fail(to_command_error(added.error()));
  return downloads::to_json(*added);
}

}  // namespace

void register_download_commands(CommandTable& table, CommandContext context) {
  // Answered with the bare code on failure: the link field words its own hint.
  table.add("validate_media_url",
            [](const Args& args) -> Answer {
              auto link = links::validate_link(args.string("url"));
              if (!link) return std::unexpected(core::Json(links::code(link.error())));
              core::Json answer = core::Json::object();
              answer["url"] = link->href();
              answer["host"] = links::host_text(*link);
              return answer;
            },
            {.on_calling_thread = true});

  table.add("downloads_start",
            [context](const Args& args) { return start_download(context, args); });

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
  table.add("downloads_reveal", [context](const Args& args) -> Answer {
    const std::string id = args.string("id");
    auto task = [&] {
      auto lock = context.storage->lock();
      return storage::get_task(lock.connection(), id);
    }();
    if (!task) return fail(to_command_error(task.error()));
    return reveal_step(context.platform, task->final_path);
  });
  table.add("downloads_open_folder", [context](const Args&) -> Answer {
    const std::filesystem::path folder = current_settings(context).download_dir;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail({error_codes::kFolderNotWritable, ec.message()});
    if (auto opened = context.platform.open(folder); !opened) {
      return fail({error_codes::kOpenFailed, opened.error()});
    }
    return core::Json(nullptr);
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
