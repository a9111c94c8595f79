// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/browser_commands.h"

namespace lumeroa::app {

namespace {

// Offers the browser controller as commands: a handler reads its arguments by name, calls one
// controller method and turns the result into an Answer. Success without a value becomes null, and
// a failure keeps the controller's code and message. The handlers hold the controller by
// reference, so it must outlive their use.
Answer answer(const browser::BrowserController::Result& result) {
  if (!result) return fail(CommandError{result.error().code, result.error().message});
  return core::Json(nullptr);
}

}  // namespace

void register_browser_commands(CommandTable& table, browser::BrowserController& browser) {
  table.add("browser_open", [&browser](const Args& args) -> Answer {
    return answer(browser.open(args.optional_string("url")));
  });
  table.add("browser_navigate", [&browser](const Args& args) -> Answer {
    return answer(browser.navigate(args.string("address")));
  });
  table.add("browser_nav", [&browser](const Args& args) -> Answer {
    return answer(browser.nav(args.string("action")));
  });
  table.add("browser_state", [&browser](const Args&) -> Answer {
    auto state = browser.state();
    // The state is a value to hand back, which answer() would replace with null, so the failure is
    // converted here.
    if (!state) return fail(CommandError{state.error().code, state.error().message});
    return *state;
  });
  table.add("browser_show_in_app", [&browser](const Args& args) -> Answer {
    const core::Json& media = args.any("mediaId");
    // Null is tested first because integer() is for a number that must be there: null gives no id,
    // 7 gives 7.
    const std::optional<std::int64_t> media_id =
        media.is_null() ? std::nullopt : std::optional<std::int64_t>(args.integer("mediaId"));
    return answer(browser.show_in_app(args.string("screen"), media_id));
  });
  table.add("browser_sheet", [&browser](const Args& args) -> Answer {
    return answer(browser.sheet(args.boolean("open")));
  });
  // The overlay measures its button as it lays out; a size it cannot use changes nothing.
  table.add("browser_fab_size", [&browser](const Args& args) -> Answer {
    // Both sizes go on as raw JSON, so their types are left to the controller to judge.
    return answer(browser.fab_size(args.any("width"), args.any("height")));
  });
}

}  // namespace lumeroa::app
