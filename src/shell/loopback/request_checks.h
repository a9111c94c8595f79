// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumeroa::shell {

// A request path with its percent-escapes decoded. Nothing when the path could not name a
// file honestly: an escaped NUL (which would end the name early at the system call), an
// escape that is not two hex digits, or bytes that are not UTF-8.
std::optional<std::string> decode_request_path(std::string_view raw);

// The decoded value of parameter `name` in a query string ("a=1&token=…"); nothing when it
// is absent or its escapes are malformed.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

// Whether JSON text nests arrays and objects more than `limit` levels deep. Reads only as
// far as the first level past the limit and builds nothing, so a body of millions of
// brackets costs one pass over its bytes up to that point.
bool json_nesting_exceeds(std::string_view text, int limit);

}  // namespace lumeroa::shell
