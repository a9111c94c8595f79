// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every code a refusal of the in-app browser carries (`BrowserError::code`); the commands pass
// them to the screens unchanged, so they are part of the bridge's contract: add new ones here,
// never change one.
namespace lumeroa::browser::error_codes {

inline constexpr char kNotAWebAddress[] = "not_a_web_address";        // text that is no address
inline constexpr char kUnsupportedAddress[] = "unsupported_address";  // not http or https
inline constexpr char kBrowserClosed[] = "browser_closed";            // no window to act on
inline constexpr char kNavigationFailed[] = "navigation_failed";      // the page view refused
inline constexpr char kBrowserFailed[] = "browser_failed";            // no window can be shown here
inline constexpr char kInvalidAction[] = "invalid_action";            // an unknown action or screen

}  // namespace lumeroa::browser::error_codes
