// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/load_failure.h"

#include <fmt/format.h>

#include "links/url.h"

namespace lumeroa::browser {

namespace {

// Gives each LoadFailure its name and wording, and builds the HTML page shown in place of a page
// that did not load. The name in the browser state and the page's data-failure attribute come from
// the same table, so they agree.
struct Wording {
  std::string_view name;
  std::string_view heading;
  std::string_view detail;
};

// The name is a fixed identifier that goes into the page unescaped, so it must stay free of HTML
// characters. Other shares the fallback after the switch with values outside the enum.
Wording wording(LoadFailure failure) {
  switch (failure) {
    case LoadFailure::Refused:
      return {"refused", "This site can't be reached",
              "The server refused the connection. It may not be running, or not on this port."};
    case LoadFailure::NotFound:
      return {"not_found", "This site can't be reached", "No server was found under this name."};
    case LoadFailure::TimedOut:
      return {"timed_out", "This site can't be reached", "The server took too long to answer."};
    case LoadFailure::Insecure:
      return {"insecure", "No secure connection",
              "A secure connection to this site could not be made, so nothing was loaded from "
              "it."};
    case LoadFailure::Offline:
      return {"offline", "No connection", "This computer is not connected to a network."};
    case LoadFailure::RestrictedPort:
      // Ports of other services (mail, the discard service, ...), which the web engine never
      // connects to.
      return {"restricted_port", "This site can't be reached",
              "The address uses a port that is reserved for other services, so no connection was "
              "made."};
    case LoadFailure::Other:
      break;
  }
  return {"other", "This page can't be shown", "The page could not be loaded."};
}

// Covers text and quoted attributes, which is why both quote marks are included. Each input
// character is replaced once, so "A&B" becomes "A&amp;B" and the new ampersand is not escaped
// again. Bytes beyond ASCII pass unchanged, which keeps UTF-8 intact.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// The view points to a string literal, so it stays valid after the temporary Wording is gone.
std::string_view load_failure_name(LoadFailure failure) {
  return wording(failure).name;
}

// Fills numbered fields, so the heading serves as title and h1, and the address as visible text
// and Retry target. The style sheet's braces are doubled because fmt reads a single one as a
// field. The button's script reads the address from the data attribute, so HTML escaping is enough
// and no quoting for JavaScript is needed.
std::string load_failure_page(LoadFailure failure, std::string_view address) {
  const Wording words = wording(failure);
  const auto link = links::parse_url(address);
  // An address that does not parse or has no host is shown whole in the host line, so that line is
  // empty only if the address is.
  const std::string host = link && link->has_host() ? link->host : std::string(address);
  // The page's own address is not the failed one (the engine shows it as about:blank), so
  // Retry goes to the address it carries.
  return fmt::format(
      R"html(<!doctype html><html><head><meta charset="utf-8"><title>{0}</title><style>
:root{{color-scheme:light dark}}
body{{margin:0;min-height:100vh;display:grid;place-items:center;font:15px/1.5 system-ui,sans-serif;
background:#f4f5f7;color:#1d2128}}
@media (prefers-color-scheme:dark){{body{{background:#16181d;color:#e6e8ec}}}}
main{{max-width:34rem;padding:2rem}}
h1{{font-size:1.4rem;margin:0 0 .5rem}}
p{{margin:.25rem 0}}
.address{{font-family:ui-monospace,monospace;font-size:.9rem;opacity:.75;word-break:break-all}}
button{{margin-top:1.25rem;font:inherit;padding:.45rem 1.2rem;border-radius:8px;border:0;
background:#3b6df2;color:#fff;cursor:pointer}}
</style></head><body><main id="load-failure" data-failure="{1}">
<h1>{0}</h1><p>{2}</p><p class="host">{3}</p><p class="address">{4}</p>
<button id="retry" type="button" data-address="{4}" onclick="location.href=this.dataset.address">Retry</button>
</main></body></html>)html",
      escape_html(words.heading), words.name, escape_html(words.detail), escape_html(host),
      escape_html(address));
}

}  // namespace lumeroa::browser
