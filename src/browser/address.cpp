// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/address.h"

#include <array>
#include <charconv>
#include <optional>

#include "browser/error_codes.h"
#include "core/unicode.h"
#include "links/url.h"

namespace lumeroa::browser {

namespace {

constexpr std::size_t kMaxAddressBytes = 4096;

BrowserError not_a_web_address() {
  return {error_codes::kNotAWebAddress, "Enter a web address, like example.org"};
}

bool has_inner_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (core::is_white_space(core::next_code_point(text, pos))) return true;
  }
  return false;
}

// The four parts of a dotted IPv4 host as the link parser writes it.
std::optional<std::array<int, 4>> ipv4_parts(std::string_view host) {
  std::array<int, 4> parts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      if (at >= host.size() || host[at] != '.') return std::nullopt;
      ++at;
    }
    const char* begin = host.data() + at;
    const auto [end, error] = std::from_chars(begin, host.data() + host.size(), parts[i]);
    if (error != std::errc{} || end == begin || parts[i] > 255) return std::nullopt;
    at += static_cast<std::size_t>(end - begin);
  }
  if (at != host.size()) return std::nullopt;
  return parts;
}

// Hosts that are this machine or the local network: a router's page or a server on a
// developer's machine, which rarely speak TLS.
bool local_host(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (const auto ip = ipv4_parts(host)) {
    const auto [a, b, c, d] = *ip;
    return a == 127 || a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 169 && b == 254);
  }
  // IPv6: loopback, unique local (fc00::/7) and link-local (fe80::/10).
  return host == "[::1]" || host.starts_with("[fc") || host.starts_with("[fd") ||
         host.starts_with("[fe8") || host.starts_with("[fe9") || host.starts_with("[fea") ||
         host.starts_with("[feb");
}

}  // namespace

std::expected<std::string, BrowserError> normalize_address(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxAddressBytes) {
    return std::unexpected(not_a_web_address());
  }
  if (has_inner_white_space(trimmed)) return std::unexpected(not_a_web_address());
  std::string address(trimmed);
  if (address.find("://") == std::string::npos) {
    if (address.find('.') == std::string::npos && !address.starts_with("localhost") &&
        !address.starts_with('[')) {
      return std::unexpected(not_a_web_address());
    }
    // Read as https first: a port other than 443 then stays in the link, so that "any port
    // typed" can be seen (a development server), as can the local hosts; both get http.
    address.insert(0, "https://");
    const auto secure = links::parse_url(address);
    if (secure && (secure->port || local_host(secure->host))) address.replace(0, 5, "http");
  }
  const auto link = links::parse_url(address);
  if (!link) return std::unexpected(not_a_web_address());
  if ((link->scheme != "http" && link->scheme != "https") || !link->has_host() ||
      link->host.empty()) {
    return std::unexpected(BrowserError{error_codes::kUnsupportedAddress,
                                        "Only web pages (http, https) can be opened"});
  }
  return link->href();
}

}  // namespace lumeroa::browser
