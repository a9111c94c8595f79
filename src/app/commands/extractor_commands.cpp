// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/extractor_commands.h"

#include "app/commands/session_commands.h"
#include "app/error_codes.h"
#include "app/event_bus.h"
#include "app/session_store.h"
#include "extractor/analysis.h"
#include "extractor/components.h"
#include "extractor/preview_image.h"
#include "extractor/ytdlp_update.h"
#include "links/link_check.h"
#include "storage/media_store.h"
#include "storage/storage.h"

namespace lumeroa::app {

namespace {

using extractor::ComponentId;
using extractor::UpdateErrorCode;

CommandError to_command_error(const extractor::UpdateError& error) {
  return {std::string(extractor::wire_name(error.code)), error.message};
}

// The "id" of the update commands. Only yt-dlp has an update channel: FFmpeg comes with the
// system's packages.
std::expected<void, CommandError> only_ytdlp(const Args& args) {
  const std::string id = args.string("id");
  if (id == extractor::json_id(ComponentId::YtDlp)) return {};
  if (id == extractor::json_id(ComponentId::Ffmpeg)) {
    return std::unexpected(CommandError{
        std::string(extractor::wire_name(UpdateErrorCode::NotAvailableForPlatform)),
        "FFmpeg comes from your system's packages; update it with your package manager."});
  }
  args.refuse_value("id", "unknown component `" + id + "`, expected `yt_dlp` or `ffmpeg`");
}

// {"id", "title"} of the newest library item downloaded from this link, else null. A lookup that
// fails only loses the hint.
core::Json in_library(const CommandContext& context, const std::string& url) {
  const auto link = links::validate_link(url);
  if (!link) return nullptr;
  auto found = [&] {
    auto lock = context.storage->lock();
    return storage::find_media_by_source(lock.connection(), link->href());
  }();
  if (!found || !*found) return nullptr;
  return {{"id", (*found)->id}, {"title", (*found)->title}};
}

// The local copy of the page's picture, or null: the screens may not load remote images.
// Fetching it is bounded by the cache's own deadline, so the answer is never held up long.
core::Json preview(const CommandContext& context, const core::Json& remote) {
  if (context.previews == nullptr || !remote.is_string()) return nullptr;
  auto kept = context.previews->fetch(remote.get<std::string>(), context.stopping);
  return kept ? core::Json(kept->string()) : core::Json(nullptr);
}

core::Json ytdlp_status(const extractor::ToolLocator& tools) {
  return extractor::to_json(extractor::status_list(tools).front());
}

}  // namespace

void register_extractor_commands(CommandTable& table, CommandContext context) {
  table.add("analyze_link", [context](const Args& args) -> Answer {
    const std::string url = args.string("url");
    // While a playlist is listed the screens show how many entries have been found; "url" is
    // the link as the command was given it, which the screens know the request by.
    const auto listing = [bus = context.bus, &url](std::size_t entries) {
      if (bus == nullptr) return;
      bus->emit("analysis://progress", {{"url", url}, {"stage", "listing"}, {"entries", entries}});
    };
    downloads::SiteSession session;
    const extractor::RunContext run = run_context_for(context, url, args.view(), session);
    auto answer = extractor::analyze_link(*context.link_client, *context.tools, url,
                                          context.stopping, {}, listing, run);
    if (!answer) {
      return fail({error_codes::kInvalidLink, std::string(links::message(answer.error()))});
    }
    // An analysis that sent a session is also a check of it.
    if (session.used() && context.sessions != nullptr && !context.stopping.stop_requested()) {
      const std::string status = (*answer)["status"].get<std::string>();
      const bool ok = status == "ready" || status == "playlist";
      const bool refused = answer->contains("signIn");
      context.sessions->record_check(
          session.site, ok,
          ok ? std::nullopt : std::optional<std::string>(answer->value("reason", "")), refused);
    }
    if ((*answer)["status"] == "ready") {
      core::Json& info = (*answer)["info"];
      info["thumbnail"] = preview(context, info.value("thumbnailUrl", core::Json()));
      (*answer)["inLibrary"] = in_library(context, url);
    }
    return std::move(*answer);
  });
  table.add("components_status", [context](const Args&) -> Answer {
    return extractor::to_json(extractor::status_list(*context.tools));
  });
  EventBus* bus = context.bus;
  const auto emit_progress = [bus](const extractor::ComponentProgress& progress) {
    bus->emit("components://progress", extractor::to_json(progress));
  };
  table.add("components_install", [context, emit_progress](const Args&) -> Answer {
    auto installed = context.installer->install_missing(emit_progress, context.stopping);
    if (!installed) {
      return fail({error_codes::kComponentInstallFailed, installed.error().message()});
    }
    return extractor::to_json(*installed);
  });
  table.add("components_check_update", [context](const Args& args) -> Answer {
    if (auto known = only_ytdlp(args); !known) return fail(known.error());
    auto checked = context.ytdlp_updater->check(context.stopping);
    if (!checked) return fail(to_command_error(checked.error()));
    return extractor::to_json(*checked);
  });
  table.add("components_update", [context, emit_progress](const Args& args) -> Answer {
    if (auto known = only_ytdlp(args); !known) return fail(known.error());
    auto updated = context.ytdlp_updater->update(emit_progress, context.stopping);
    if (!updated) return fail(to_command_error(updated.error()));
    return ytdlp_status(*context.tools);
  });
  table.add("components_rollback", [context](const Args& args) -> Answer {
    if (auto known = only_ytdlp(args); !known) return fail(known.error());
    if (auto rolled = context.ytdlp_updater->rollback(); !rolled) {
      return fail(to_command_error(rolled.error()));
    }
    return ytdlp_status(*context.tools);
  });
}

}  // namespace lumeroa::app
