// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/cookies.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

namespace lumeroa::downloads {

namespace {

// Reads and writes the Netscape cookie file format and selects the cookies that go with a request
// to a host. When reading, each line becomes a cookie or nothing, so one malformed line does not
// cost the others. Writing runs the opposite way, one line per cookie under the header. Domains
// are stored in lower case with the leading dot turned into a flag, and host matching compares
// bytes exactly, so it depends on that form.
constexpr std::string_view kHeader = "# Netscape HTTP Cookie File";
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Accepts either word in any letter case. On false, out is left untouched and the caller drops the
// line.
bool flag(std::string_view field, bool& out) {
  const std::string value = lower(field);
  if (value == "true") {
    out = true;
    return true;
  }
  if (value == "false") {
    out = false;
    return true;
  }
  return false;
}

// A field that would change the file's lines if written.
bool unsafe(std::string_view field) {
  return field.find_first_of("\t\r\n") != std::string_view::npos;
}

// An IPv4 address or a bracketed IPv6 one: such hosts have no parent domains.
bool is_ip_address(std::string_view host) {
  if (host.starts_with('[')) return true;
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::optional<Cookie> parse_line(std::string_view line) {
  Cookie cookie;
  // Must be tested before the plain '#' check, which would otherwise discard HTTP-only cookies as
  // comments.
  if (line.starts_with(kHttpOnlyPrefix)) {
    cookie.http_only = true;
    line.remove_prefix(kHttpOnlyPrefix.size());
  } else if (line.starts_with('#')) {
    return std::nullopt;
  }
  std::array<std::string_view, 7> fields;
  std::size_t count = 0;
  // The first six fields must each end in a tab, so a line with fewer than six tabs is rejected.
  // The seventh takes everything left, including further tabs.
  for (std::size_t start = 0; count < fields.size(); ++count) {
    const auto tab = line.find('\t', start);
    if (count + 1 == fields.size()) {
      fields[count] = line.substr(start);  // the value is the rest of the line
    } else {
      if (tab == std::string_view::npos) return std::nullopt;
      fields[count] = line.substr(start, tab - start);
      start = tab + 1;
    }
  }
  std::string_view domain = fields[0];
  if (domain.starts_with('.')) {
    domain.remove_prefix(1);
  }
  if (domain.empty() || fields[5].empty()) return std::nullopt;
  cookie.domain = lower(domain);
  if (!flag(fields[1], cookie.include_subdomains) || !flag(fields[3], cookie.secure)) {
    return std::nullopt;
  }
  // A leading dot makes a domain cookie whatever the flag says.
  if (fields[0].starts_with('.')) cookie.include_subdomains = true;
  cookie.path = fields[2].empty() ? "/" : std::string(fields[2]);
  const std::string_view expiry = fields[4];
  const auto [end, ec] =
      std::from_chars(expiry.data(), expiry.data() + expiry.size(), cookie.expires);
  // The whole field must be one number: "12x" stops early at the x, an empty or overflowing field
  // sets ec, and "-1" parses but is refused as negative.
  if (ec != std::errc() || end != expiry.data() + expiry.size() || cookie.expires < 0) {
    return std::nullopt;
  }
  cookie.name = std::string(fields[5]);
  cookie.value = std::string(fields[6]);
  return cookie;
}

}  // namespace

std::vector<Cookie> parse_cookie_file(std::string_view text) {
  std::vector<Cookie> cookies;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line break is still read; the emptied view then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (auto cookie = parse_line(line)) cookies.push_back(std::move(*cookie));
  }
  return cookies;
}

std::optional<std::string> cookie_line(const Cookie& cookie) {
  // A domain starting with '#' could make the written line read back as a comment.
  if (cookie.domain.empty() || cookie.name.empty() || unsafe(cookie.domain) ||
      unsafe(cookie.path) || unsafe(cookie.name) || unsafe(cookie.value) ||
      cookie.domain.starts_with('#')) {
    return std::nullopt;
  }
  return fmt::format("{}{}{}\t{}\t{}\t{}\t{}\t{}\t{}", cookie.http_only ? kHttpOnlyPrefix : "",
                     cookie.include_subdomains ? "." : "", cookie.domain,
                     cookie.include_subdomains ? "TRUE" : "FALSE",
                     cookie.path.empty() ? "/" : cookie.path, cookie.secure ? "TRUE" : "FALSE",
                     cookie.expires, cookie.name, cookie.value);
}

std::string cookie_file_text(const std::vector<Cookie>& cookies) {
  std::string text(kHeader);
  text += "\n\n";
  for (const Cookie& cookie : cookies) {
    if (auto line = cookie_line(cookie)) {
      text += *line;
      text += '\n';
    }
  }
  return text;
}

bool cookie_matches_host(const Cookie& cookie, std::string_view host) {
  if (host == cookie.domain) return true;
  if (!cookie.include_subdomains || is_ip_address(host)) return false;
  // For the domain example.com (11 characters), video.example.com has 17, so index 5 is checked
  // and holds the dot: a match. In badexample.com index 2 is a 'd', so it fails. The size test
  // comes first to keep the index from wrapping below zero.
  return host.size() > cookie.domain.size() + 1 && host.ends_with(cookie.domain) &&
         host[host.size() - cookie.domain.size() - 1] == '.';
}

std::vector<Cookie> cookies_for_host(const std::vector<Cookie>& cookies, std::string_view host,
                                     std::int64_t now_s) {
  std::vector<Cookie> matching;
  for (const Cookie& cookie : cookies) {
    // Zero marks a session cookie, which never counts as expired here. A cookie whose expiry
    // equals now_s is already left out.
    if (cookie.expires != 0 && cookie.expires <= now_s) continue;
    if (cookie_matches_host(cookie, host)) matching.push_back(cookie);
  }
  return matching;
}

std::string cookie_site(std::string_view domain) {
  while (domain.starts_with('.')) domain.remove_prefix(1);
  std::string site = lower(domain);
  if (site.starts_with("www.") && site.size() > 4) site.erase(0, 4);
  return site;
}

}  // namespace lumeroa::downloads
