// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeroa::downloads {

// One cookie of a signed-in session. Its value is a secret: it goes only into requests to the
// site it belongs to and into the private files handed to the extractor, never into a log
// line, an event, an error text or a command's answer.
struct Cookie {
  std::string domain;               // lower case, without a leading dot
  bool include_subdomains = false;  // a domain cookie; otherwise only `domain` itself gets it
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::int64_t expires = 0;  // seconds since the epoch; 0: it ends with the browser's session
  std::string name;
  std::string value;

  bool operator==(const Cookie&) const = default;
};

// The cookies of the Mozilla/Netscape cookie file format ("domain TAB flag TAB path TAB
// secure TAB expiry TAB name TAB value", "#HttpOnly_" before the domain of an HTTP-only
// cookie). Comments, blank lines and lines that are not seven well-formed fields are skipped.
std::vector<Cookie> parse_cookie_file(std::string_view text);

// The file for `cookies`, starting with the format's header line, which readers such as the
// extractor require. A cookie with a tab or a line break in a field could change the file's
// lines and is left out.
std::string cookie_file_text(const std::vector<Cookie>& cookies);

// One cookie as a line of that format, without a line end (what libcurl's cookie list takes).
// Nothing for a cookie `cookie_file_text` leaves out.
std::optional<std::string> cookie_line(const Cookie& cookie);

// Whether a request to `host` (lower case) carries the cookie: its domain is the host, or,
// for a domain cookie, a parent domain of a host name (never of an IP address).
bool cookie_matches_host(const Cookie& cookie, std::string_view host);

// The cookies a request to `host` carries, leaving out those expired at `now_s` (seconds
// since the epoch).
std::vector<Cookie> cookies_for_host(const std::vector<Cookie>& cookies, std::string_view host,
                                     std::int64_t now_s);

// The site a cookie domain or a host belongs to as the screens name it: without a leading dot
// or "www.", in lower case.
std::string cookie_site(std::string_view domain);

// What a run for one link takes of the user's sessions.
struct SiteSession {
  std::string site;             // `cookie_site` of the link's host
  std::vector<Cookie> cookies;  // the in-app browser's cookies that a request to the host carries
  // The extractor's argument for reading the user's own browser's cookies ("firefox:PATH"),
  // when that fallback is chosen for the site.
  std::optional<std::string> cookies_from_browser;

  bool used() const { return !cookies.empty() || cookies_from_browser.has_value(); }
};

}  // namespace lumeroa::downloads
