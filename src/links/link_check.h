// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "links/url.h"

namespace lumeroa::links {

// Why a link was refused. The short code is what the link field reacts to; the message is
// the sentence shown everywhere else.
enum class LinkError {
  Empty,
  TooLong,
  Malformed,
  UnsupportedScheme,
  MissingHost,
  ContainsCredentials
};

std::string_view code(LinkError error);
std::string_view message(LinkError error);

inline constexpr std::size_t kMaxLinkBytes = 2048;
inline constexpr std::size_t kMaxPageLinkBytes = 4096;

// The one check every link from the user passes before anything is fetched or stored:
// trimmed of Unicode white space, at most 2048 bytes, a complete http or https URL with a
// host and without a user name or password. The parsed link's serialisation is the
// normalised form that callers store and fetch; the fragment is kept.
std::expected<Url, LinkError> validate_link(std::string_view text);

// The looser check for addresses typed into the in-app browser: at most 4096 bytes as given,
// http or https with a host; credentials are allowed and the fragment is dropped.
std::optional<Url> check_page_link(std::string_view text);

// The host as the link field shows it: lower case, international names in their ASCII form,
// IPv6 addresses in square brackets.
inline const std::string& host_text(const Url& url) {
  return url.host;
}

}  // namespace lumeroa::links
