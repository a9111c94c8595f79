// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/commands/session_commands.h"

#include "app/error_codes.h"
#include "app/event_bus.h"
#include "app/session_store.h"
#include "browser/controller.h"
#include "links/link_check.h"

namespace lumeroa::app {

namespace {

// Answers the session and sign-in commands, and builds the request context that an extractor run
// sends with a link. The session commands pass their arguments to one shared SessionStore and
// return its result. Signing in takes two commands: signin_start opens a checked link in the
// in-app browser, and signin_done ends it and tells the main window.
Answer browser_answer(const browser::BrowserError& error) {
  return fail(CommandError{error.code, error.message});
}

bool browser_view(std::string_view view) {
  return view == browser::kToolbarView || view == browser::kOverlayView;
}

}  // namespace

// `session` is filled for the caller as well as copied into the run: analyze_link later reads
// used() and site from it to record whether the session worked. With no session store it stays as
// the caller passed it.
extractor::RunContext run_context_for(const CommandContext& context, const std::string& url,
                                      std::string_view view, downloads::SiteSession& session) {
  extractor::RunContext run;
  if (context.sessions != nullptr) session = context.sessions->session_for(url);
  run.request.cookies = session.cookies;
  run.cookies_from_browser = session.cookies_from_browser;
  // For other views, or without a browser, referer and user_agent keep their defaults.
  if (context.browser != nullptr && browser_view(view)) {
    const auto page = context.browser->page_context();
    run.request.referer = page.referer;
    run.request.user_agent = page.user_agent;
  }
  return run;
}

void register_session_commands(CommandTable& table, CommandContext context) {
  // Dereferenced at registration, so context.sessions must be set here, though run_context_for
  // accepts null. The handlers keep this reference, so the store must outlive the table.
  SessionStore& sessions = *context.sessions;
  table.add("sessions_list", [&sessions](const Args&) -> Answer { return sessions.list(); });
  table.add("sessions_sign_out", [&sessions](const Args& args) -> Answer {
    return sessions.sign_out(args.string("site"));
  });
  table.add("sessions_clear", [&sessions](const Args&) -> Answer { return sessions.clear(); });
  table.add("sessions_browsers", [&sessions](const Args&) -> Answer {
    core::Json list = core::Json::array();
    for (const auto& found : sessions.browsers()) {
      list.push_back({{"browser", found.browser},
                      {"name", found.name},
                      {"profile", found.profile},
                      {"path", found.path.string()}});
    }
    return list;
  });
  table.add("sessions_fallback",
            [&sessions](const Args&) -> Answer { return sessions.fallback(); });
  table.add("sessions_set_fallback", [&sessions](const Args& args) -> Answer {
    auto chosen =
        sessions.set_fallback(args.optional_string("browser"), args.optional_string("profile"),
                              args.optional_string("site"));
    if (!chosen) return fail(std::move(chosen.error()));
    return std::move(*chosen);
  });

  browser::BrowserController* browser = context.browser;
  table.add("signin_start", [browser](const Args& args) -> Answer {
    auto link = links::validate_link(args.string("url"));
    if (!link) return fail({error_codes::kInvalidLink, std::string(links::message(link.error()))});
    // The browser gets the validated href, not the raw argument, and the cookie site comes from
    // that link's host.
    if (auto opened = browser->sign_in_start(link->href(), downloads::cookie_site(link->host));
        !opened) {
      return browser_answer(opened.error());
    }
    return core::Json(nullptr);
  });
  EventBus* bus = context.bus;
  table.add("signin_done", [browser, bus](const Args&) -> Answer {
    auto done = browser->sign_in_done();
    // A failure returns before the emit, so the main window hears only of a sign-in that finished.
    if (!done) return browser_answer(done.error());
    const core::Json answer = {{"url", done->url}, {"site", done->site}};
    // The main window analyses the link again, now with the session.
    if (bus != nullptr) bus->emit("signin://done", answer, EventTarget::window("main"));
    return answer;
  });
}

}  // namespace lumeroa::app
