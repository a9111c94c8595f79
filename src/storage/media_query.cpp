// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/media_query.h"

#include <fmt/format.h>

#include "core/unicode.h"
#include "core/wire_names.h"

namespace lumeroa::storage {

namespace {

std::string_view order_by(MediaSort sort) {
  switch (sort) {
    case MediaSort::Added:
      return "m.added_at DESC, m.id DESC";
    case MediaSort::Title:
      return "m.title COLLATE NOCASE ASC, m.id";
    case MediaSort::Size:
      return "m.size_bytes DESC, m.id DESC";
    case MediaSort::Duration:
      return "coalesce(m.duration_secs, -1) DESC, m.id DESC";
    case MediaSort::Artist:
      // Items without an artist go last; the artist compares as the title does.
      return "m.artist IS NULL, m.artist COLLATE NOCASE ASC, m.title COLLATE NOCASE ASC, m.id";
  }
  return "m.added_at DESC, m.id DESC";
}

// The column list with the table alias in front of every column.
std::string aliased_media_columns() {
  std::string out;
  std::string_view rest = detail::kMediaColumns;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view column = rest.substr(0, comma);
    while (column.starts_with(' ')) column.remove_prefix(1);
    if (!out.empty()) out += ", ";
    out += "m.";
    out += column;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

namespace {

constexpr std::array<core::WireName<MediaSort>, 5> kMediaSortNames{{
    {MediaSort::Added, "added"},
    {MediaSort::Title, "title"},
    {MediaSort::Size, "size"},
    {MediaSort::Duration, "duration"},
    {MediaSort::Artist, "artist"},
}};

}  // namespace

std::string_view wire_name(MediaSort sort) {
  return core::wire_of(kMediaSortNames, sort);
}

std::optional<MediaSort> parse_media_sort(std::string_view wire) {
  return core::parse_wire(kMediaSortNames, wire);
}

std::string fts_query(std::string_view search) {
  std::string query;
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < search.size();) {
    const std::size_t start = pos;
    const char32_t cp = core::next_code_point(search, pos);
    if (!core::is_alphanumeric(cp)) {
      if (in_word) query += "\"*";
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (words == kMaxSearchWords) break;
      ++words;
      if (!query.empty()) query += ' ';
      query += '"';
      in_word = true;
    }
    query.append(search.substr(start, pos - start));
  }
  if (in_word) query += "\"*";
  return query;
}

Result<MediaPage> query_media(Connection& db, const MediaQuery& query) {
  const std::string match = fts_query(query.search);
  std::string where = "m.missing = 0";
  if (!match.empty()) where += " AND m.id IN (SELECT rowid FROM media_fts WHERE media_fts MATCH ?)";
  if (query.kind) where += " AND m.kind = ?";

  auto bind_conditions = [&](Statement& stmt) {
    int index = 0;
    if (!match.empty()) stmt.bind_text(++index, match);
    if (query.kind) stmt.bind_text(++index, wire_name(*query.kind));
    return index;
  };

  MediaPage page;
  {
    const std::string count_sql = fmt::format("SELECT count(*) FROM media m WHERE {}", where);
    // Paging through one result asks for the same count again; it is remembered for as long
    // as the database content stays the same, so the answer is always the statement's.
    auto version = db.data_version();
    if (!version) return std::unexpected(version.error());
    const std::string key =
        fmt::format("{}\x1f{}\x1f{}", count_sql, match, query.kind ? wire_name(*query.kind) : "");
    if (auto cached = db.cached_count(key, *version)) {
      page.total = *cached;
    } else {
      auto stmt = db.prepare(count_sql);
      if (!stmt) return std::unexpected(stmt.error());
      bind_conditions(*stmt);
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      page.total = *row ? stmt->uint_at(0) : 0;
      db.remember_count(key, *version, page.total);
    }
  }

  // Only the newest-first order has an index to follow. For the other orders the planner,
  // lacking statistics, would walk the probe index and fetch every row through it, which
  // is far slower than one pass over the table; NOT INDEXED keeps the pass (rowid lookups
  // for a search stay allowed). The rows and their order are the same either way.
  const std::string_view from = query.sort == MediaSort::Added ? "media m" : "media m NOT INDEXED";
  static const std::string kColumns = aliased_media_columns();
  auto stmt = db.prepare(fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} LIMIT ? OFFSET ?",
                                     kColumns, from, where, order_by(query.sort)));
  if (!stmt) return std::unexpected(stmt.error());
  const int used = bind_conditions(*stmt);
  const std::uint32_t size = query.limit == 0 ? kMaxPageSize : std::min(query.limit, kMaxPageSize);
  stmt->bind_int(used + 1, size);
  stmt->bind_int(used + 2, query.offset);
  auto items = collect_rows(*stmt, detail::read_media);
  if (!items) return std::unexpected(items.error());
  page.items = std::move(*items);
  return page;
}

core::Json to_json(const MediaPage& page) {
  core::Json items = core::Json::array();
  for (const Media& media : page.items) items.push_back(to_json(media));
  core::Json json = core::Json::object();
  json["items"] = std::move(items);
  json["total"] = page.total;
  return json;
}

}  // namespace lumeroa::storage
