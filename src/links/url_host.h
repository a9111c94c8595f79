// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Internal to src/links: host parsing and the text helpers the URL parser shares with it.

#include <optional>
#include <string>
#include <string_view>

#include "links/url.h"

namespace lumeroa::links::detail {

// The character sets whose members get percent-encoded in each URL component. Each one is a
// superset of the one before it, except that Fragment and Query differ in '`' and '#'.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set);

// Appends `c` as is, or as %XX triplets of its UTF-8 bytes when it is in `set`.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Decodes UTF-8, reading every byte that is not part of a well-formed sequence as U+FFFD; an
// encoded surrogate (ED A0..BF xx) becomes a single U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

struct Host {
  HostKind kind = HostKind::Empty;
  std::string serialized;
};

// Parses the host part of a URL. `is_opaque` is set for non-special schemes, whose hosts are kept
// as written apart from percent-encoding.
std::optional<Host> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace lumeroa::links::detail
