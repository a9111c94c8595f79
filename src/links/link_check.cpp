// SPDX-License-Identifier: GPL-3.0-or-later
#include "links/link_check.h"

#include "core/unicode.h"

namespace lumeroa::links {

namespace {

// Decides whether a text is a web link that may be used. `validate_link` and `check_page_link`
// both parse the text and then ask for http or https and a host; the first names the reason for a
// refusal as a `LinkError`, the second just returns nothing. `code` and `message` turn that reason
// into text.
bool is_web_scheme(const Url& url) {
  return url.scheme == "http" || url.scheme == "https";
}

}  // namespace

std::string_view code(LinkError error) {
  switch (error) {
    case LinkError::Empty:
      return "empty";
    case LinkError::TooLong:
      return "too_long";
    case LinkError::Malformed:
      return "malformed";
    case LinkError::UnsupportedScheme:
      return "unsupported_scheme";
    case LinkError::MissingHost:
      return "missing_host";
    case LinkError::ContainsCredentials:
      return "contains_credentials";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default.
  return "malformed";
}

std::string_view message(LinkError error) {
  switch (error) {
    case LinkError::Empty:
      return "the link is empty";
    case LinkError::TooLong:
      return "the link is too long";
    case LinkError::Malformed:
      return "this doesn't look like a complete link";
    case LinkError::UnsupportedScheme:
      return "only http and https links are supported";
    case LinkError::MissingHost:
      return "the link has no host";
    case LinkError::ContainsCredentials:
      return "links containing a user name or password are not accepted";
  }
  return "this doesn't look like a complete link";
}

std::expected<Url, LinkError> validate_link(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(LinkError::Empty);
  // Measured after trimming, so white space around a link does not count towards the limit.
  if (trimmed.size() > kMaxLinkBytes) return std::unexpected(LinkError::TooLong);
  auto url = parse_url(trimmed);
  if (!url) return std::unexpected(LinkError::Malformed);
  // The first failing test decides the error: an ftp link with a password is reported for its
  // scheme.
  if (!is_web_scheme(*url)) return std::unexpected(LinkError::UnsupportedScheme);
  if (!url->has_host() || url->host.empty()) return std::unexpected(LinkError::MissingHost);
  if (url->includes_credentials()) return std::unexpected(LinkError::ContainsCredentials);
  return std::move(*url);
}

std::optional<Url> check_page_link(std::string_view text) {
  // Nothing is trimmed here, so surrounding white space counts.
  if (text.size() > kMaxPageLinkBytes) return std::nullopt;
  auto url = parse_url(text);
  if (!url || !is_web_scheme(*url) || !url->has_host() || url->host.empty()) return std::nullopt;
  // Changes only the parsed copy; a fragment never causes a refusal, though its bytes count
  // towards the limit.
  url->fragment.reset();
  return url;
}

}  // namespace lumeroa::links
