#include "browser/address.h"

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

}  // namespace

std::expected<std::string, BrowserError> normalize_address(std::string_view text) {
  const std::string_view trimmed = core::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kMaxAddressBytes) {
    return std::unexpected(not_a_web_address());
  }
  if (has_inner_white_space(trimmed)) return std::unexpected(not_a_web_address());
  std::string address(trimmed);
  if (address.find("://") == std::string::npos) {
    if (address.find('.') == std::string::npos && !address.starts_with("localhost")) {
      return std::unexpected(not_a_web_address());
    }
    address.insert(0, "https://");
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
