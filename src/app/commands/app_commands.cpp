// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/app_commands.h"

#include <memory>
#include <mutex>

#include "app/error_codes.h"
#include "app/event_bus.h"
#include "links/link_check.h"

namespace lumeroa::app {

namespace {

// The link waiting for the main page: the newest one handed over replaces an older one the
// page has not taken yet.
struct WaitingLink {
  std::mutex mutex;
  std::optional<std::string> url;  // guarded by mutex
};

// Brings the window forward where the shell has one; tells whether it did.
core::Json present(const CommandContext& context) {
  const bool window = static_cast<bool>(context.platform.present);
  if (window) context.platform.present();
  return core::Json{{"window", window}};
}

void emit(const CommandContext& context, const char* event, const core::Json& payload) {
  if (context.bus != nullptr) context.bus->emit(event, payload, EventTarget::window("main"));
}

}  // namespace

void register_app_commands(CommandTable& table, const CommandContext& context,
                           std::optional<std::string> start_link) {
  auto waiting = std::make_shared<WaitingLink>();
  waiting->url = std::move(start_link);

  table.add("app_activate", [&context](const Args&) -> Answer {
    auto answer = present(context);
    emit(context, kActivateEvent, core::Json::object());
    return answer;
  });
  table.add("app_open_link", [&context, waiting](const Args& args) -> Answer {
    auto link = links::validate_link(args.string("url"));
    if (!link) return fail({error_codes::kInvalidLink, std::string(links::message(link.error()))});
    const std::string url = link->href();
    {
      std::lock_guard lock(waiting->mutex);
      waiting->url = url;
    }
    auto answer = present(context);
    emit(context, kOpenLinkEvent, core::Json{{"url", url}});
    return answer;
  });
  // The page asks when it has loaded and on every app://open-link: each link goes to one
  // page, once.
  table.add("app_take_link", [waiting](const Args&) -> Answer {
    std::lock_guard lock(waiting->mutex);
    core::Json url = waiting->url ? core::Json(*waiting->url) : core::Json(nullptr);
    waiting->url.reset();
    return url;
  });
}

}  // namespace lumeroa::app
