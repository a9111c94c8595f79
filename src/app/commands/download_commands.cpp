#include "app/commands/download_commands.h"

#include <filesystem>
#include <system_error>

#include "app/reveal.h"
#include "app/settings_service.h"
#include "core/unicode.h"
#include "downloads/task.h"
#include "extractor/format_spec.h"
#include "links/link_check.h"
#include "links/naming.h"
#include "platform/system.h"
#include "storage/settings_store.h"
#include "storage/task_store.h"

namespace lumeroa::app {

namespace {

Answer null_or_error(const downloads::ManagerResult<>& result) {
  if (!result) return fail(to_command_error(result.error()));
  return core::Json(nullptr);
}

// The first `count` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) core::next_code_point(text, pos);
  return std::string(text.substr(0, pos));
}

CommandError invalid_request(std::string message) {
  return {"invalid_request", std::move(message)};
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
  if (!link) return fail({"invalid_link", std::string(links::message(link.error()))});
  const auto kind = storage::parse_media_kind(kind_text);
  if (!kind) return fail(invalid_request("unknown media kind"));
  if (engine == "ytdlp") {
    if (auto spec = extractor::parse_format_spec(format_id.value_or("")); !spec) {
      return fail(invalid_request(spec.error()));
    }
  } else if (engine != "http" || format_id) {
    return fail(invalid_request("unknown engine or format"));
  }
  auto file_name = links::safe_file_name(first_chars(title, kTitleCharsForFileName), extension);
  if (!file_name) return fail(invalid_request(std::string(links::message(file_name.error()))));
  const std::string id = downloads::next_task_id();
  const auto settings =
      storage::load_settings(*context.storage, context.default_download_dir, platform::cpu_count());
  if (context.manager->engine(engine) == nullptr) {
    return fail(to_command_error(downloads::ManagerError::UnknownEngine{engine}));
  }

  // Counting and inserting under one lock hold: two starts cannot both pass the limit.
  downloads::ManagerResult<storage::Task> inserted =
      [&]() -> downloads::ManagerResult<storage::Task> {
    auto lock = context.storage->lock();
    auto open = storage::list_open_tasks(lock.connection());
    if (!open) return std::unexpected(open.error());
    if (open->size() >= kQueueLimit) {
      return std::unexpected(downloads::ManagerError::QueueFull{kQueueLimit});
    }
    auto position = storage::next_task_position(lock.connection());
    if (!position) return std::unexpected(position.error());
    const storage::NewTask task{.id = id,
                                .url = link->href(),
                                .source_host = links::host_text(*link),
                                .title = title,
                                .kind = *kind,
                                .engine = engine,
                                .format_id = format_id,
                                .format_label = format_label,
                                .dest_dir = settings.download_dir,
                                .file_name = *file_name};
    if (auto ok = storage::insert_task(lock.connection(), task, *position); !ok) {
      return std::unexpected(ok.error());
    }
    auto row = storage::get_task(lock.connection(), id);
    if (!row) return std::unexpected(row.error());
    return std::move(*row);
  }();
  if (!inserted) return fail(to_command_error(inserted.error()));
  downloads::emit_event(*context.events, downloads::TaskEvent{*inserted});
  context.manager->schedule();
  if (start_now) {
    auto started = context.manager->start_now(id);
    // The scheduling pass above may already have given the task a worker that moved it on
    // (downloading, or even finished): a refusal for that state means the start happened.
    const bool moved_on =
        !started &&
        std::holds_alternative<downloads::ManagerError::InvalidAction>(started.error().kind());
    if (!started && !moved_on) return fail(to_command_error(started.error()));
  }
  auto current = [&] {
    auto lock = context.storage->lock();
    return storage::get_task(lock.connection(), id);
  }();
  if (!current) return fail(to_command_error(current.error()));
  return downloads::to_json(*current);
}

}  // namespace

void register_download_commands(CommandTable& table, CommandContext context) {
  // Answered with the bare code on failure: the link field words its own hint.
  table.add("validate_media_url", [](const Args& args) -> Answer {
    auto link = links::validate_link(args.string("url"));
    if (!link) return std::unexpected(core::Json(links::code(link.error())));
    core::Json answer = core::Json::object();
    answer["url"] = link->href();
    answer["host"] = links::host_text(*link);
    return answer;
  });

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
    if (ec) return fail({"folder_not_writable", ec.message()});
    if (auto opened = context.platform.open(folder); !opened) {
      return fail({"open_failed", opened.error()});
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
