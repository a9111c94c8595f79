// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "storage/media_store.h"

namespace lumeroa::storage {

enum class MediaSort { Added, Title, Size, Duration, Artist };
std::string_view wire_name(MediaSort sort);
std::optional<MediaSort> parse_media_sort(std::string_view wire);

// One page of the library as the library screen asks for it.
struct MediaQuery {
  std::string search;             // free text; words match the start of title or host tokens
  std::optional<MediaKind> kind;  // nothing: both kinds
  MediaSort sort = MediaSort::Added;
  std::uint32_t limit = 0;  // 0: the largest page
  std::uint32_t offset = 0;
};

struct MediaPage {
  std::vector<Media> items;
  std::uint64_t total = 0;  // matches, ignoring limit and offset
};

inline constexpr std::uint32_t kMaxPageSize = 10000;
inline constexpr std::size_t kMaxSearchWords = 8;

// Turns free text into a full-text query: each run of letters and digits (at most eight) is
// a quoted prefix term, all required. Everything else only separates words, so no user text
// can form a query operator. Empty when the text has no words.
std::string fts_query(std::string_view search);

// Never lists missing files.
Result<MediaPage> query_media(Connection& db, const MediaQuery& query);

core::Json to_json(const MediaPage& page);

}  // namespace lumeroa::storage
