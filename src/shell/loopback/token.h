// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lumeroa::shell {

// A fresh secret for one run: 256 random bits from the kernel as 64 hex digits.
std::expected<std::string, std::string> make_token();

// Compares in time that depends only on the lengths, so a caller cannot find the token
// byte by byte by timing refusals.
bool tokens_equal(std::string_view given, std::string_view expected);

}  // namespace lumeroa::shell
