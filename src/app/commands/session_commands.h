// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "app/bridge.h"
#include "app/command_context.h"
#include "extractor/run_session.h"

namespace lumeroa::app {

// sessions_list, sessions_sign_out, sessions_clear, sessions_browsers, sessions_fallback,
// sessions_set_fallback, signin_start and signin_done.
void register_session_commands(CommandTable& table, CommandContext context);

// What a run for `url` asked for by `view` sends: the site's session, and for a view of the
// in-app browser the visited page as Referer and the browser's User-Agent.
extractor::RunContext run_context_for(const CommandContext& context, const std::string& url,
                                      std::string_view view, downloads::SiteSession& session);

}  // namespace lumeroa::app
