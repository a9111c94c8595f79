// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeroa::links {

// What the host of a parsed URL is. `None` means the URL has no host at all (e.g. `mailto:`),
// which is different from `Empty` (e.g. `file:///tmp` or `foo:///x`).
enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

// A URL as the URL Standard's basic URL parser produces it. Every string member is ASCII: the
// parser has already percent-encoded whatever needed it, so these can be written out verbatim.
struct Url {
  std::string scheme;    // lower-case, without the trailing ':'
  std::string username;  // percent-encoded; empty when absent
  std::string password;  // percent-encoded; empty when absent
  HostKind host_kind = HostKind::None;
  // Serialized host: a lower-case ASCII domain, a dotted-decimal IPv4 address, an IPv6 address in
  // brackets, an opaque host as written (percent-encoded), or empty.
  std::string host;
  std::optional<std::uint16_t> port;  // never the scheme's default port
  // Special URLs always have a list path; `opaque_path` is only set for URLs such as `mailto:x`
  // whose path is one opaque string held in `opaque_path_text`.
  bool opaque_path = false;
  std::vector<std::string> path_segments;
  std::string opaque_path_text;
  std::optional<std::string> query;     // without the leading '?'
  std::optional<std::string> fragment;  // without the leading '#'

  bool has_host() const;
  bool is_special() const;
  bool includes_credentials() const;
  // The explicit port, or the scheme's default port when there is none (e.g. 443 for https).
  std::optional<std::uint16_t> effective_port() const;
  // The serialized path: the opaque path text, or "/seg1/seg2" for a list path.
  std::string pathname() const;
  std::string href() const;
  std::string href_without_fragment() const;
};

// Parses `input` (UTF-8) as an absolute URL; relative references fail because there is no base.
//
// Bytes that do not form valid UTF-8 are each read as U+FFFD, so they come out as %EF%BF%BD in
// components that percent-encode and make a domain fail. A three-byte sequence encoding a UTF-16
// surrogate (what WTF-8/CESU-8 produce for a lone surrogate) counts as one U+FFFD, because that is
// how a lone surrogate in a JavaScript string reaches the parser.
std::optional<Url> parse_url(std::string_view input);

// Turns a UTF-8 domain into its ASCII form the way the URL parser does for special URLs (UTS #46
// processing with the URL Standard's lenient settings; ASCII input is only lower-cased).
// Returns nullopt when the domain is not acceptable. No percent-decoding is done here.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The default port of a special scheme ("http" -> 80), nullopt for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

bool is_special_scheme(std::string_view scheme);

}  // namespace lumeroa::links
