// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/download_commands.h"

#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/error_codes.h"
#include "app/reveal.h"
#include "app/settings_service.h"
#include "browser/controller.h"
#include "core/unicode.h"
#include "downloads/manager.h"
#include "downloads/task.h"
#include "extractor/format_spec.h"
#include "links/link_check.h"
#include "links/naming.h"
#include "platform/disk.h"
#include "storage/media_store.h"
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

// The subtitle tracks a request adds to its format choice ("subtitles", "subtitleFormat"),
// folded into the format id the task keeps, so that every later run of the task knows them.
// Subtitles alone are a choice without a format. Wrong shapes are the argument's refusal;
// ids the extractor cannot be asked for are refused with the format check.
std::expected<std::optional<std::string>, std::string> with_subtitles(
    const Args& request, const std::string& engine, std::optional<std::string> format_id) {
  const core::Json& tracks = request.any("subtitles");
  const std::optional<std::string> convert = request.optional_string("subtitleFormat");
  if (!tracks.is_null() && !tracks.is_array()) {
    request.refuse_value("subtitles", "expected a list of subtitle ids");
  }
  if (tracks.is_null() || tracks.empty()) {
    if (convert) request.refuse_value("subtitleFormat", "there are no subtitles to convert");
    return format_id;
  }
  if (engine != "ytdlp") return std::unexpected(std::string(downloads::kUnknownEngineOrFormat));
  extractor::FormatSpec spec;
  if (format_id) {
    auto parsed = extractor::parse_format_spec(*format_id);
    if (!parsed || parsed->preset || !parsed->subtitles.empty()) {
      return std::unexpected(std::string(extractor::kInvalidFormat));
    }
    spec = std::move(*parsed);
  }
  for (const core::Json& id : tracks) {
    if (!id.is_string()) request.refuse_value("subtitles", "every subtitle id must be a text");
    spec.subtitles.push_back(id.get<std::string>());
  }
  if (convert && *convert != "srt") {
    request.refuse_value("subtitleFormat", "expected `srt` or null");
  }
  spec.subtitle_format = convert;
  return extractor::format_spec_id(spec);
}

Answer start_download(const CommandContext& context, const Args& args) {
  const Args request = args.nested("request");
  const std::string url = request.string("url");
  const std::string title = request.string("title");
  const std::string kind_text = request.string("kind");
  const std::string engine = request.string("engine");
  auto format_id = with_subtitles(request, engine, request.optional_string("formatId"));
  const std::string format_label = request.string("formatLabel");
  const std::string extension = request.string("extension");
  const bool start_now = request.boolean("startNow");
  const std::optional<std::uint64_t> size = request.optional_u64("sizeBytes");

  auto link = links::validate_link(url);
  if (!link) return fail({error_codes::kInvalidLink, std::string(links::message(link.error()))});
  const auto kind = storage::parse_media_kind(kind_text);
  if (!kind) return fail({error_codes::kInvalidRequest, "unknown media kind"});
  if (!format_id) return fail({error_codes::kInvalidRequest, format_id.error()});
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

  // Media found on the visited page is fetched as the page fetched it.
  browser::PageContext page;
  if (context.browser != nullptr &&
      (args.view() == browser::kToolbarView || args.view() == browser::kOverlayView)) {
    page = context.browser->page_context();
  }
  auto added = context.manager->add({.link = std::move(*link),
                                     .title = title,
                                     .kind = *kind,
                                     .engine = engine,
                                     .format_id = std::move(*format_id),
                                     .format_label = format_label,
                                     .extension = extension,
                                     .dest_dir = dest_dir,
                                     .start_now = start_now,
                                     .referer = std::move(page.referer),
                                     .user_agent = std::move(page.user_agent)});
  if (!added) return fail(to_command_error(added.error()));
  return downloads::to_json(*added);
}

// ---- batches --------------------------------------------------------------------------------

constexpr std::string_view kBatchCommand = "downloads_start_batch";
constexpr std::string_view kInLibrary = "Already in your library";
constexpr std::string_view kInQueue = "Already in the download queue";

// An optional switch: absent or null gives `fallback`, any other non-boolean is refused.
bool optional_flag(const Args& args, std::string_view name, bool fallback) {
  return args.any(name).is_null() ? fallback : args.boolean(name);
}

// A title for a link that came without one: its last path segment as a reader sees it
// (percent escapes decoded, without its extension, which the task's own replaces), else its
// host.
std::string title_from_link(const links::Url& link) {
  std::string_view segment;
  for (const auto& piece : link.path_segments) {
    if (!piece.empty()) segment = piece;
  }
  std::string decoded = links::percent_decode(segment);
  if (const auto dot = decoded.rfind('.'); dot != std::string::npos && dot > 0) {
    decoded.resize(dot);
  }
  decoded = core::to_valid_utf8(decoded);
  const std::string_view trimmed = core::trim_white_space(decoded);
  return trimmed.empty() ? std::string(links::host_text(link)) : std::string(trimmed);
}

// The batch's own folder inside the download folder, or nothing when the name keeps nothing
// a folder could be called by (the cleaning's stand-in name does not count).
std::optional<std::string> batch_folder(const std::optional<std::string>& requested) {
  if (!requested) return std::nullopt;
  const std::string_view given = core::trim_white_space(*requested);
  std::string cleaned = links::safe_folder_name(given);
  if (cleaned == links::kFallbackStem && given != links::kFallbackStem) return std::nullopt;
  return cleaned;
}

struct BatchItem {
  links::Url link;
  std::string title;
};

Answer start_batch(const CommandContext& context, const Args& args) {
  const core::Json& items = args.any("items");
  if (!items.is_array()) args.refuse_value("items", "expected a list of links");
  const std::string preset_name = args.string("preset");
  const extractor::Preset* preset = extractor::find_preset(preset_name);
  if (preset == nullptr) {
    std::string names;
    for (const auto& known : extractor::kPresets) {
      names += names.empty() ? "" : ", ";
      names += fmt::format("`{}`", known.name);
    }
    args.refuse_value("preset",
                      fmt::format("unknown preset `{}`, expected one of {}", preset_name, names));
  }
  const std::optional<std::string> folder = batch_folder(args.optional_string("folder"));
  const bool start_now = optional_flag(args, "startNow", false);
  const bool skip_existing = optional_flag(args, "skipExisting", true);

  core::Json skipped = core::Json::array();
  core::Json refused = core::Json::array();
  std::vector<BatchItem> planned;
  std::set<std::string> seen;
  std::set<std::string> queued;
  if (skip_existing) {
    auto open = [&] {
      auto lock = context.storage->lock();
      return storage::list_open_tasks(lock.connection());
    }();
    if (!open) return fail(to_command_error(open.error()));
    for (const auto& task : *open) queued.insert(task.url);
  }
  for (const core::Json& item : items) {
    if (!item.is_object()) args.refuse_value("items", "every item must be a map with a `url`");
    const Args fields(item, kBatchCommand);
    const std::string url = fields.string("url");
    const std::optional<std::string> title = fields.optional_string("title");
    auto link = links::validate_link(url);
    if (!link) {
      refused.push_back({{"url", url},
                         {"code", error_codes::kInvalidLink},
                         {"message", links::message(link.error())}});
      continue;
    }
    const std::string href = link->href();
    if (!seen.insert(href).second) continue;  // the first of repeated links stands for all
    if (skip_existing) {
      // A lookup that fails only loses the hint: the link is downloaded again.
      auto found = [&] {
        auto lock = context.storage->lock();
        return storage::find_media_by_source(lock.connection(), href);
      }();
      if (found && *found) {
        skipped.push_back({{"url", url}, {"reason", kInLibrary}});
        continue;
      }
      if (queued.contains(href)) {
        skipped.push_back({{"url", url}, {"reason", kInQueue}});
        continue;
      }
    }
    const std::string_view given = title ? core::trim_white_space(*title) : std::string_view();
    std::string name = given.empty() ? title_from_link(*link) : std::string(given);
    planned.push_back({std::move(*link), std::move(name)});
  }

  core::Json tasks = core::Json::array();
  if (planned.empty()) {
    return core::Json{{"tasks", std::move(tasks)}, {"skipped", skipped}, {"refused", refused}};
  }

  const auto settings = current_settings(context);
  const std::string batch_id = downloads::next_task_id();
  const std::string batch_name =
      folder ? *folder
             : fmt::format("{} {}", planned.size(), planned.size() == 1 ? "link" : "links");
  // The batch's folder replaces the per-source folder: a playlist's files belong together
  // even when they come from several sites. Without one, each link follows the setting.
  const bool per_source = settings.values.value("subfolderPerSource", false);
  // "Start now" starts at once only as many as run together; the rest follow in queue order
  // as those end, so a long playlist does not start all its downloads at the same moment.
  const std::size_t start_at_once =
      std::max<std::size_t>(1, context.manager->limits().max_downloads);
  const std::string format_id = extractor::format_spec_id({.preset = preset_name});
  std::size_t started = 0;
  for (const BatchItem& item : planned) {
    const std::filesystem::path base(settings.download_dir);
    const std::string dest_dir = folder       ? (base / *folder).string()
                                 : per_source ? (base / source_folder(item.link)).string()
                                              : settings.download_dir;
    const bool now = start_now && started < start_at_once;
    auto added = context.manager->add(
        {.link = item.link,
         .title = item.title,
         .kind = preset->audio ? storage::MediaKind::Audio : storage::MediaKind::Video,
         .engine = "ytdlp",
         .format_id = format_id,
         .format_label = std::string(preset->label),
         .extension = std::string(preset->extension),
         .dest_dir = dest_dir,
         .start_now = now,
         .batch_id = batch_id,
         .batch_name = batch_name});
    if (!added) {
      const CommandError error = to_command_error(added.error());
      refused.push_back(
          {{"url", item.link.href()}, {"code", error.code}, {"message", error.message}});
      continue;
    }
    if (now) ++started;
    tasks.push_back(downloads::to_json(*added));
  }
  return core::Json{{"tasks", std::move(tasks)}, {"skipped", skipped}, {"refused", refused}};
}

// Carries a queue operation out on every open task of a batch. A task the operation does not
// apply to in its state (a pause of a failed task) or that left meanwhile is passed over; any
// other failure is the answer once all tasks had their turn.
Answer on_batch(
    const CommandContext& context, const std::string& batch_id,
    downloads::ManagerResult<> (downloads::DownloadManager::*operation)(const std::string&)) {
  auto tasks = [&] {
    auto lock = context.storage->lock();
    return storage::list_batch_tasks(lock.connection(), batch_id);
  }();
  if (!tasks) return fail(to_command_error(tasks.error()));
  if (tasks->empty()) {
    return fail({error_codes::kNotFound, fmt::format("batch {} not found", batch_id)});
  }
  std::optional<CommandError> first_error;
  for (const auto& task : *tasks) {
    if (task.state == storage::TaskState::Completed || task.state == storage::TaskState::Canceled) {
      continue;
    }
    auto done = (context.manager->*operation)(task.id);
    if (done || first_error) continue;
    const CommandError error = to_command_error(done.error());
    if (error.code != error_codes::kInvalidAction && error.code != error_codes::kNotFound) {
      first_error = error;
    }
  }
  if (first_error) return fail(*first_error);
  return core::Json(nullptr);
}

}  // namespace

void register_download_commands(CommandTable& table, CommandContext context) {
  using Operation = downloads::ManagerResult<> (downloads::DownloadManager::*)(const std::string&);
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

  table.add(std::string(kBatchCommand),
            [context](const Args& args) { return start_batch(context, args); });
  const std::pair<const char*, Operation> by_batch[] = {
      {"downloads_pause_batch", &downloads::DownloadManager::pause},
      {"downloads_resume_batch", &downloads::DownloadManager::resume},
      {"downloads_cancel_batch", &downloads::DownloadManager::cancel},
  };
  for (const auto& [name, operation] : by_batch) {
    table.add(name, [context, operation](const Args& args) -> Answer {
      return on_batch(context, args.string("batchId"), operation);
    });
  }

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
