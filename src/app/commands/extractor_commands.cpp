#include "app/commands/extractor_commands.h"

#include "app/error_codes.h"
#include "app/event_bus.h"
#include "extractor/analysis.h"
#include "extractor/components.h"

namespace lumeroa::app {

void register_extractor_commands(CommandTable& table, CommandContext context) {
  table.add("analyze_link", [context](const Args& args) -> Answer {
    auto answer = extractor::analyze_link(*context.link_client, *context.tools, args.string("url"),
                                          context.stopping);
    if (!answer) {
      return fail({error_codes::kInvalidLink, std::string(links::message(answer.error()))});
    }
    return std::move(*answer);
  });
  table.add("components_status", [context](const Args&) -> Answer {
    return extractor::to_json(extractor::status_list(*context.tools));
  });
  table.add("components_install", [context](const Args&) -> Answer {
    EventBus* bus = context.bus;
    auto installed = context.installer->install_missing(
        [bus](const extractor::ComponentProgress& progress) {
          bus->emit("components://progress", extractor::to_json(progress));
        },
        context.stopping);
    if (!installed) {
      return fail({error_codes::kComponentInstallFailed, installed.error().message()});
    }
    return extractor::to_json(*installed);
  });
}

}  // namespace lumeroa::app
