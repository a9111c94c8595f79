// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumeroa::browser {

// A refusal of the browser, in the commands' shape: a fixed code and a sentence for the user.
struct BrowserError {
  std::string code;
  std::string message;
  bool operator==(const BrowserError&) const = default;
};

// What the user typed in the address bar, made into the link to open: trimmed; without a
// "://" it needs a dot, a leading "localhost" or an IPv6 literal and gets "https://" in front,
// or "http://" for a loopback or private host (localhost, 127/8, 10/8, 172.16/12, 192.168/16,
// 169.254/16, ::1, fc00::/7, fe80::/10) and for any host with a port other than 443. The
// serialised link, or "not_a_web_address" / "unsupported_address" (only http and https with a
// host).
std::expected<std::string, BrowserError> normalize_address(std::string_view text);

}  // namespace lumeroa::browser
