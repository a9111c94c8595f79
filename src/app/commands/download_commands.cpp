// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/download_commands.h"

#include <filesystem>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/error_codes.h"
#include "app/reveal.h"
#include "app/settings_service.h"
#include "downloads/manager.h"
#include "downloads/task.h"
#include "links/link_check.h"
#include "links/naming.h"
#include "platform/disk.h"
#include "storage/task_store.h"

namespace lumeroa::app {

namespace {

Answer null_or_error(const downloads::ManagerResult<>& result) {
  if (!result) return fail(to_command_error(result.error()));
  return core::Json(nullptr);
}

// "500 GB", "74 GB", "1.5 MB": 1024-based units under the names the screens use, whole numbers
// from 10 on.
std::string human_bytes(std::uint64_t bytes) {
  constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  if (unit == 0 || value >= 10) return fmt::format("{:.0f} {}", value, kUnits[unit]);
  std::string text = fmt::format("{:.1f}", value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return fmt::format("{} {}", text, kUnits[unit]);
}

// A file of known size that cannot fit is refused before anything starts, rather than failing
// once the download has filled the disk.
// The folder of a site's downloads: its host as a reader names it (without "www."), made
// safe by the rules of file names.
std::string source_folder(const links::Url& link) {
  std::string_view host = links::host_text(link);
  if (host.starts_with("www.") && host.size() > 4) host.remove_prefix(4);
  return links::safe_folder_name(host);
}

std::optional<CommandError> space_refusal(const std::filesystem::path& folder, std::uint64_t size) {
  const auto space = platform::free_space(folder);
  if (!space || space->available >= size) return std::nullopt;
  return CommandError{
      error_codes::kDiskFull,
      fmt::format("This file needs {}, but only {} is free in {}. Free some space "
                  "or choose another folder.",
                  human_bytes(size), human_bytes(space->available), folder.string())};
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
  const std::optional<std::uint64_t> size = request.optional_u64("sizeBytes");

  auto link = links::validate_link(url);
  if (!link) return fail({error_codes::kInvalidLink, std::string(links::message(link.error()))});
  const auto kind = storage::parse_media_kind(kind_text);
  if (!kind) return fail({error_codes::kInvalidRequest, "unknown media kind"});
  const auto settings = current_settings(context);
  if (size) {
    if (auto refused = space_refusal(settings.download_dir, *size)) {
      return fail(std::move(*refused));
    }
  }
  // "Subfolder per source": each site's downloads in a folder named after it.
  const std::string dest_dir =
      settings.values.value("subfolderPerSource", false)
          ? (std::filesystem::path(settings.download_dir) / source_folder(*link)).string()
          : settings.download_dir;

  auto added = context.manager->add({.link = std::move(*link),
                                     .title = title,
                                     .kind = *kind,
                                     .engine = engine,
                                     .format_id = format_id,
                                     .format_label = format_label,
                                     .extension = extension,
                                     .dest_dir = dest_dir,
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

  table.add("downloads_clear_completed", [context](const Args&) -> Answer {
    auto removed = [&] {
      auto lock = context.storage->lock();
      return storage::delete_completed_tasks(lock.connection());
    }();
    if (!removed) return fail(to_command_error(removed.error()));
    return core::Json{{"removed", *removed}};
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
