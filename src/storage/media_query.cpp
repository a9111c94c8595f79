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

namespace {

// Where the rows of one query come from and which of them count.
//
// A search is driven by the full-text index: each match is one rowid, read in rowid order,
// whose row is then looked up. That join is the same set as `m.id IN (SELECT rowid FROM
// media_fts WHERE media_fts MATCH ?)` (the index yields each document once) without first
// building the list of every match; CROSS JOIN keeps the index as the outer loop.
struct QueryPlan {
  std::string match;  // the full-text query; empty: no search
  std::optional<MediaKind> kind;

  std::string conditions() const {
    std::string where = "m.missing = 0";
    if (kind) where += " AND m.kind = ?";
    return where;
  }

  std::string driven_source() const {
    return match.empty() ? "media m" : "media_fts CROSS JOIN media m ON m.id = media_fts.rowid";
  }

  std::string driven_conditions() const {
    return match.empty() ? conditions() : "media_fts MATCH ? AND " + conditions();
  }

  // Binds the search and the kind from the first parameter on; answers the last index used.
  int bind(Statement& stmt) const {
    int index = 0;
    if (!match.empty()) stmt.bind_text(++index, match);
    if (kind) stmt.bind_text(++index, wire_name(*kind));
    return index;
  }
};

Result<std::uint64_t> count_matches(Connection& db, const QueryPlan& plan) {
  const std::string sql = fmt::format("SELECT count(*) FROM {} WHERE {}", plan.driven_source(),
                                      plan.driven_conditions());
  // Paging through one result asks for the same count again; it is remembered for as long
  // as the database content stays the same, so the answer is always the statement's.
  auto version = db.data_version();
  if (!version) return std::unexpected(version.error());
  const std::string key =
      fmt::format("{}\x1f{}\x1f{}", sql, plan.match, plan.kind ? wire_name(*plan.kind) : "");
  if (auto cached = db.cached_count(key, *version)) return *cached;
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  plan.bind(*stmt);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  const std::uint64_t total = *row ? stmt->uint_at(0) : 0;
  db.remember_count(key, *version, total);
  return total;
}

// Whether the newest-first page of a search is found sooner by walking the registration
// index and keeping the rows that match than by reading every match and sorting them. The
// walk passes about (offset + size) * rows / matches index entries, each cheaper than the
// lookup of one match, and stops with the page; so with the count known, a broad search (a
// single letter matches a quarter of a library) walks and a narrow one reads its few matches.
Result<bool> added_walk_is_shorter(Connection& db, std::uint64_t matches, std::uint64_t wanted) {
  auto stmt = db.prepare("SELECT max(id) FROM media");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  const double rows = *row ? static_cast<double>(stmt->int_at(0)) : 0.0;
  const double passed = static_cast<double>(wanted) * rows / static_cast<double>(matches);
  return 2.0 * passed <= static_cast<double>(matches);
}

}  // namespace

Result<MediaPage> query_media(Connection& db, const MediaQuery& query) {
  if (auto mapped = db.map_for_passes(); !mapped) return std::unexpected(mapped.error());
  const QueryPlan plan{.match = fts_query(query.search), .kind = query.kind};
  MediaPage page;
  auto total = count_matches(db, plan);
  if (!total) return std::unexpected(total.error());
  page.total = *total;
  // Past the last match the page is empty whatever the order: nothing more to read.
  if (page.total <= query.offset) return page;

  const std::uint32_t size = query.limit == 0 ? kMaxPageSize : std::min(query.limit, kMaxPageSize);
  std::string from;
  std::string where;
  if (!plan.match.empty() && query.sort == MediaSort::Added) {
    auto walk = added_walk_is_shorter(db, page.total, std::uint64_t{query.offset} + size);
    if (!walk) return std::unexpected(walk.error());
    if (*walk) {
      from = "media m INDEXED BY media_added";
      where =
          "m.id IN (SELECT rowid FROM media_fts WHERE media_fts MATCH ?) AND " + plan.conditions();
    }
  }
  if (from.empty()) {
    // Without a search only the newest-first order has an index to follow. For the other
    // orders the planner, lacking statistics, would walk the probe index and fetch every row
    // through it, which is far slower than one pass over the table; NOT INDEXED keeps the
    // pass. The rows and their order are the same either way.
    from = plan.match.empty() && query.sort != MediaSort::Added ? "media m NOT INDEXED"
                                                                : plan.driven_source();
    where = plan.driven_conditions();
  }
  static const std::string kColumns = aliased_media_columns();
  auto stmt = db.prepare(fmt::format("SELECT {} FROM {} WHERE {} ORDER BY {} LIMIT ? OFFSET ?",
                                     kColumns, from, where, order_by(query.sort)));
  if (!stmt) return std::unexpected(stmt.error());
  const int used = plan.bind(*stmt);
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
