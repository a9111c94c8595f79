// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the link checks and holds them to their promises: no crash, no
// undefined behaviour, and an accepted link that checks again to itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "links/link_check.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace lumeroa::links;

  if (auto url = parse_url(text)) {
    const std::string href = url->href();
    auto again = parse_url(href);
    require(again.has_value() && again->href() == href);
  }

  if (auto link = validate_link(text)) {
    require(link->scheme == "http" || link->scheme == "https");
    require(!link->host.empty() && !link->includes_credentials());
    const std::string href = link->href();
    for (char c : href)
      require(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
    if (href.size() <= kMaxLinkBytes) {
      auto again = validate_link(href);
      require(again.has_value() && again->href() == href);
    }
  } else {
    require(!message(link.error()).empty() && !code(link.error()).empty());
  }

  if (auto page = check_page_link(text)) {
    require(!page->fragment.has_value() && !page->host.empty());
  }
  return 0;
}
