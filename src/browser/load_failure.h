// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumeroa::browser {

// Why the visited page could not be shown, as far as the user can act on it.
enum class LoadFailure { Refused, NotFound, TimedOut, Insecure, Offline, RestrictedPort, Other };

// The name in the state ("refused", "not_found", "timed_out", "insecure", "offline",
// "restricted_port", "other").
std::string_view load_failure_name(LoadFailure failure);

// The page shown in the page view in place of the one that failed: what failed in a sentence
// of ours (never the network library's text), the address, and a "Retry" button that loads the
// address again. Self-contained, without outside resources.
std::string load_failure_page(LoadFailure failure, std::string_view address);

}  // namespace lumeroa::browser
