// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/media_query.h"

#include <sqlite3.h>

#include <random>

#include <fmt/format.h>

#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

// Pins down how typed search text becomes a full-text MATCH expression and how the library listing
// built on it filters, sorts, pages and counts. The first test calls fts_query alone; the others
// share a fixture whose add() writes rows through the store's insert and probe calls and whose
// ids() reduces a page to row ids, so that expectations read as ordered id lists. Near the end
// reference_page answers the same queries with plain SQL, and a large pseudo-random table is
// queried both ways and compared.
TEST(FtsQuery, WordsBecomeRequiredPrefixTerms) {
  const struct {
    std::string_view search;
    // Each word is quoted, so that FTS5 reads operators as plain text, and the star after the
    // closing quote makes it a prefix term. At most eight words are kept: in the operator row a to
    // g and NEAR are eight, so 2 and OR drop out.
    std::string_view expected;
  } cases[] = {
      {"cat", R"("cat"*)"},
      {"Rick's live, 2019!", R"("Rick"* "s"* "live"* "2019"*)"},
      {"--- !!", ""},
      {"", ""},
      {R"(a*b ^c:d -e (f) "g" NEAR/2 OR)", R"("a"* "b"* "c"* "d"* "e"* "f"* "g"* "NEAR"*)"},
      {"one two three four five six seven eight nine ten",
       R"("one"* "two"* "three"* "four"* "five"* "six"* "seven"* "eight"*)"},
      {"Привет мир", "\"Привет\"* \"мир\"*"},
      {"東京タワー 2024", "\"東京タワー\"* \"2024\"*"},
      {"Café\u00A0crème", "\"Café\"* \"crème\"*"},
      {"x\xFFy", R"("x"* "y"*)"},  // an ill-formed byte separates
  };
  for (const auto& c : cases) EXPECT_EQ(fts_query(c.search), c.expected) << c.search;
}

class MediaQueryTest : public StorageTest {
 protected:
  // Every row gets a path of its own, because inserting a known path refreshes that row instead of
  // adding one. A duration can only come in through a probe result, and that also overwrites the
  // stored kind, so kind is passed a second time.
  std::int64_t add(const std::string& title, MediaKind kind = MediaKind::Video,
                   std::uint64_t size = 0, std::optional<double> duration = std::nullopt,
                   std::optional<std::string> host = std::nullopt) {
    auto media = insert_or_refresh_media(db(), {.path = "/m/" + std::to_string(next_++),
                                                .title = title,
                                                .kind = kind,
                                                .source_host = std::move(host),
                                                .size_bytes = size});
    EXPECT_TRUE(media.has_value());
    if (duration) {
      EXPECT_TRUE(store_probe_result(db(), media->id, {.duration_secs = duration, .kind = kind}));
    }
    return media->id;
  }

  // The returned ids keep the page's order. total receives the number of all matches, which
  // exceeds the number of ids when limit or offset cuts the page.
  std::vector<std::int64_t> ids(const MediaQuery& query, std::uint64_t* total = nullptr) {
    auto page = query_media(db(), query);
    EXPECT_TRUE(page.has_value()) << page.error().message();
    if (total != nullptr) *total = page->total;
    std::vector<std::int64_t> out;
    for (const auto& media : page->items) out.push_back(media.id);
    return out;
  }

  int next_ = 0;
};

TEST_F(MediaQueryTest, SearchMatchesEveryWordAsAPrefixOfTitleOrHost) {
  const auto rick = add("Rick Astley live 2019 concert");
  const auto rick_s = add("Rick's live set 2019");
  const auto other = add("Live in Berlin", MediaKind::Video, 0, std::nullopt, "rickroll.example");
  std::uint64_t total = 0;
  // The apostrophe splits "Rick's" into Rick and s, so a title also needs a word starting with s.
  // The Astley title has rick, live and 2019 but no such word.
  EXPECT_EQ(ids({.search = "Rick's live, 2019!"}, &total), std::vector{rick_s});
  EXPECT_EQ(total, 1u);
  // The words may match in different columns: the Berlin row has live in its title and rick in its
  // host. By title, "Rick Astley" precedes "Rick's" because a space sorts before an apostrophe.
  EXPECT_EQ(ids({.search = "rick live", .sort = MediaSort::Title}),
            (std::vector{other, rick, rick_s}));  // host prefix counts too
  EXPECT_EQ(ids({.search = "conc"}), std::vector{rick});
  EXPECT_TRUE(ids({.search = "oncert"}).empty());  // prefixes only
  // Punctuation alone leaves no words, which means no search filter rather than no matches, so all
  // three rows return.
  EXPECT_EQ(ids({.search = "--- !!"}).size(), 3u);
}

TEST_F(MediaQueryTest, OnlyTheFirstEightWordsNarrow) {
  const auto id = add("one two three four five six seven eight");
  EXPECT_EQ(ids({.search = "one two three four five six seven eight nine ten"}), std::vector{id});
  // Here nine is the eighth word, inside the limit, so it must match and the title lacks it. In
  // the search above it was the ninth and was dropped.
  EXPECT_TRUE(ids({.search = "one two three four five six seven nine"}).empty());
}

TEST_F(MediaQueryTest, DiacriticsFoldBothWaysAndOtherScriptsAreWords) {
  const auto cafe = add("Café Müller");
  const auto plain = add("Resume of the year");
  const auto cyr = add("Привет мир");
  const auto cjk = add("東京タワー 夜景");
  EXPECT_EQ(ids({.search = "cafe muller"}), std::vector{cafe});
  EXPECT_EQ(ids({.search = "résumé"}), std::vector{plain});
  EXPECT_EQ(ids({.search = "ПРИВЕТ"}), std::vector{cyr});
  EXPECT_EQ(ids({.search = "при"}), std::vector{cyr});
  // 東京タワー has no break inside and counts as one word, so its first two characters find it as a
  // prefix.
  EXPECT_EQ(ids({.search = "東京"}), std::vector{cjk});
}

TEST_F(MediaQueryTest, KindFilterMissingRowsAndTotals) {
  const auto v1 = add("a", MediaKind::Video);
  const auto a1 = add("b", MediaKind::Audio);
  const auto v2 = add("c", MediaKind::Video);
  const auto gone = add("d", MediaKind::Video);
  ASSERT_TRUE(set_media_missing(db(), gone, true));
  std::uint64_t total = 0;
  EXPECT_EQ(ids({.kind = MediaKind::Video}, &total), (std::vector{v2, v1}));
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(ids({.kind = MediaKind::Audio}), std::vector{a1});
  // Only the missing row has a word starting with d. The page and the total must both leave it
  // out, so the two need the same filter.
  EXPECT_EQ(ids({.search = "d"}, &total).size(), 0u);
  EXPECT_EQ(total, 0u);
}

TEST_F(MediaQueryTest, SortOrders) {
  const auto apple = add("apple", MediaKind::Video, 10, 5.0);
  const auto banana = add("Banana", MediaKind::Video, 30, std::nullopt);
  const auto apple2 = add("Apple", MediaKind::Video, 30, 60.0);
  const auto cherry = add("cherry", MediaKind::Video, 20, 0.0);
  exec("UPDATE media SET added_at = 500");  // equal times: newest id first
  EXPECT_EQ(ids({.sort = MediaSort::Added}), (std::vector{cherry, apple2, banana, apple}));
  // Case is ignored, so apple and Apple tie and the lower id comes first. The size sort below
  // breaks its tie at 30 the other way, with the higher id first.
  EXPECT_EQ(ids({.sort = MediaSort::Title}), (std::vector{apple, apple2, banana, cherry}));
  EXPECT_EQ(ids({.sort = MediaSort::Size}), (std::vector{apple2, banana, cherry, apple}));
  // An unknown duration sorts behind a known one of 0.0, so banana comes after cherry.
  EXPECT_EQ(ids({.sort = MediaSort::Duration}), (std::vector{apple2, apple, cherry, banana}));
  exec("UPDATE media SET added_at = 900 WHERE id = " + std::to_string(apple));
  EXPECT_EQ(ids({})[0], apple);
}

TEST_F(MediaQueryTest, ArtistSortIgnoresCasePutsItemsWithoutArtistLastThenGoesByTitle) {
  const struct {
    const char* title;
    std::optional<std::string> artist;
  } rows[] = {
      {"zebra", std::nullopt}, {"b", "beta"},  {"c", "Alpha"},
      {"a", "ALPHA"},          {"Abc", "Zed"}, {"apple", std::nullopt},
  };
  std::vector<std::int64_t> id;
  for (const auto& row : rows) {
    id.push_back(add(row.title));
    ASSERT_TRUE(
        store_probe_result(db(), id.back(), {.kind = MediaKind::Video, .artist = row.artist}));
  }
  // ALPHA and Alpha tie, so the titles a and c decide between them; beta and Zed follow, then the
  // two rows without artist as apple and zebra.
  EXPECT_EQ(ids({.sort = MediaSort::Artist}),
            (std::vector{id[3], id[2], id[1], id[4], id[5], id[0]}));
  // Offset 3 starts at the Zed row and runs on into the rows without artist, so the page crosses
  // that boundary.
  EXPECT_EQ(ids({.sort = MediaSort::Artist, .limit = 2, .offset = 3}), (std::vector{id[4], id[5]}));
  EXPECT_EQ(wire_name(MediaSort::Artist), "artist");
  EXPECT_EQ(parse_media_sort("artist"), MediaSort::Artist);
}

TEST_F(MediaQueryTest, PageSizeIsCappedAndOffsetSkips) {
  // Makes five rows more than the largest page holds. added_at equals the row number, so newest
  // first counts down from 10005.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10005) "
      "INSERT INTO media (path, title, kind, added_at, modified_at) "
      "SELECT '/bulk/' || i, 'bulk ' || i, 'video', i, i FROM n");
  std::uint64_t total = 0;
  // A limit of 0 asks for the largest page and 50000 is cut down to it. The total still counts all
  // 10005 rows.
  for (std::uint32_t limit : {0u, 50000u}) {
    EXPECT_EQ(ids({.limit = limit}, &total).size(), 10000u) << limit;
    EXPECT_EQ(total, 10005u);
  }
  const auto one = ids({.limit = 1}, &total);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(total, 10005u);
  EXPECT_EQ(one[0], 10005);
  // Skips 10005, 10004 and 10003.
  EXPECT_EQ(ids({.limit = 2, .offset = 3}), (std::vector<std::int64_t>{10002, 10001}));
  EXPECT_TRUE(ids({.limit = 5, .offset = 20000}).empty());
}

TEST_F(MediaQueryTest, TotalFollowsEveryChangeToTheTable) {
  add("alpha one");
  add("alpha two");
  std::uint64_t total = 0;
  ids({.search = "alpha", .limit = 1}, &total);
  EXPECT_EQ(total, 2u);
  add("alpha three");  // a write on this connection
  // The search text is the same as before, so a total kept from the first call would still say 2.
  // With a limit of 1 the page length cannot reveal the count either.
  ids({.search = "alpha", .limit = 1, .offset = 1}, &total);
  EXPECT_EQ(total, 3u);

  // A write by another program on the same file.
  sqlite3* other = nullptr;
  // This connection bypasses db(), so a total renewed only after writes through db() would stay at
  // 3.
  ASSERT_EQ(sqlite3_open((temp_ / "lumeroa.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "UPDATE media SET missing = 1 WHERE title = 'alpha one'", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  ids({.search = "alpha", .limit = 1}, &total);
  EXPECT_EQ(total, 2u);
  // Same text, other kind: a total remembered by search text alone would wrongly give 2.
  ids({.search = "alpha", .kind = MediaKind::Audio}, &total);
  EXPECT_EQ(total, 0u);
}

// The library query in its plainest form: one statement counts, one pages, the search as
// `id IN (matches)`. Every way of planning a page must answer as these do.
MediaPage reference_page(Connection& db, const MediaQuery& query) {
  const std::string match = fts_query(query.search);
  std::string where = "m.missing = 0";
  // The placeholders must appear in the order in which bind fills them: the match first, then the
  // kind. Without words the condition is left out, so that every present row qualifies.
  if (!match.empty()) where += " AND m.id IN (SELECT rowid FROM media_fts WHERE media_fts MATCH ?)";
  if (query.kind) where += " AND m.kind = ?";
  const char* order = "";
  switch (query.sort) {
    case MediaSort::Added:
      order = "m.added_at DESC, m.id DESC";
      break;
    case MediaSort::Title:
      order = "m.title COLLATE NOCASE ASC, m.id";
      break;
    case MediaSort::Size:
      order = "m.size_bytes DESC, m.id DESC";
      break;
    case MediaSort::Duration:
      // Real durations are 0 or more here, so -1 puts the unknown ones last in descending order.
      order = "coalesce(m.duration_secs, -1) DESC, m.id DESC";
      break;
    case MediaSort::Artist:
      // IS NULL gives 0 or 1, so rows with an artist sort ahead of those without.
      order = "m.artist IS NULL, m.artist COLLATE NOCASE ASC, m.title COLLATE NOCASE ASC, m.id";
      break;
  }
  // NOT INDEXED keeps SQLite from using an index on media, so for these sorts the reference does
  // not lean on an index that the tested query may use.
  const char* from = query.sort == MediaSort::Added ? "media m" : "media m NOT INDEXED";
  auto bind = [&](Statement& stmt) {
    int index = 0;
    if (!match.empty()) stmt.bind_text(++index, match);
    if (query.kind) stmt.bind_text(++index, wire_name(*query.kind));
    // Returns the last parameter number used, so that limit and offset can follow. With both a
    // search and a kind it is 2, and they become 3 and 4.
    return index;
  };
  MediaPage page;
  auto count = db.prepare(fmt::format("SELECT count(*) FROM media m WHERE {}", where));
  EXPECT_TRUE(count.has_value());
  bind(*count);
  EXPECT_EQ(count->step(), true);
  page.total = count->uint_at(0);
  auto ids = db.prepare(
      fmt::format("SELECT m.id FROM {} WHERE {} ORDER BY {} LIMIT ? OFFSET ?", from, where, order));
  EXPECT_TRUE(ids.has_value());
  const int used = bind(*ids);
  ids->bind_int(used + 1, query.limit == 0 ? kMaxPageSize : std::min(query.limit, kMaxPageSize));
  ids->bind_int(used + 2, query.offset);
  auto ordered = collect_rows(
      *ids, [](const Statement& row) -> Result<std::int64_t> { return row.int_at(0); });
  EXPECT_TRUE(ordered.has_value());
  for (const std::int64_t id : *ordered) page.items.push_back(*get_media(db, id));
  return page;
}

TEST_F(MediaQueryTest, EveryPlanAnswersAsTheReferenceStatements) {
  // A table with ties in every sort key, rows without duration or artist, missing rows, both
  // kinds, words in several scripts and hosts, so that broad and narrow searches both occur.
  const std::vector<std::string> words = {"alpha", "amber", "atlas",  "Apple", "live",  "concert",
                                          "café",  "Crème", "москва", "東京",  "river", "beta",
                                          "blues", "mix",   "night",  "a1",    "zed"};
  const std::vector<std::string> hosts = {"archive.org", "vimeo.com", "bandcamp.com"};
  // The fixed seed yields the same numbers on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string values;
  for (int i = 0; i < 2400; ++i) {
    std::string title;
    for (int w = 0, count = 1 + static_cast<int>(rng() % 4); w < count; ++w) {
      title += (w ? " " : "") + words[rng() % words.size()];
    }
    // Gives an unquoted NULL about once in `in` calls. The text passed in must already be a
    // finished SQL literal, quotes included.
    const auto maybe = [&](int in, std::string text) {
      return rng() % in == 0 ? std::string("NULL") : std::move(text);
    };
    // added_at has at most 400 distinct values for 2400 rows, so ties are certain. "Band" and
    // "band" differ only in case and tie under NOCASE.
    values += fmt::format("{}('/lib/{}', '{}', '{}', {}, {}, {}, {}, {}, {}, 0)", i ? "," : "", i,
                          title, rng() % 3 == 0 ? "audio" : "video",
                          maybe(2, "'" + hosts[rng() % hosts.size()] + "'"), rng() % 20 * 1000,
                          maybe(4, std::to_string(rng() % 30 * 0.5)),
                          maybe(3, "'" + std::string(rng() % 2 ? "Band " : "band ") +
                                       std::to_string(rng() % 5) + "'"),
                          rng() % 25 == 0 ? 1 : 0, 1700000000000 + rng() % 400 * 1000);
  }
  exec(
      "INSERT INTO media (path, title, kind, source_host, size_bytes, duration_secs, artist, "
      "missing, added_at, modified_at) VALUES " +
      values);

  // Which statements ran, to see that both ways of paging a newest-first search were taken.
  std::vector<std::string> ran;
  // The hook records each statement's SQL text as it starts, with placeholders unexpanded, which
  // is enough for the substring checks below.
  sqlite3_trace_v2(
      db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* stmt, void*) {
        static_cast<std::vector<std::string>*>(context)->push_back(
            sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
        return 0;
      },
      &ran);
  const std::string searches[] = {"",     "a",      "al",   "live",  "live a",
                                  "Cafe", "МОСКВА", "東京", "zed b", "nothing"};
  const std::optional<MediaKind> kinds[] = {std::nullopt, MediaKind::Video, MediaKind::Audio};
  const MediaSort sorts[] = {MediaSort::Added, MediaSort::Title, MediaSort::Size,
                             MediaSort::Duration, MediaSort::Artist};
  const struct {
    std::uint32_t limit;
    // Offset 4000 lies beyond the 2400 rows, so items must be empty while the total stays right.
    std::uint32_t offset;
  } pages[] = {{100, 0}, {5, 0}, {20, 40}, {0, 0}, {30, 300}, {10, 2000}, {10, 4000}};
  // Ten searches, three kinds, five sorts and seven pages make 1050 comparisons.
  for (const auto& search : searches) {
    for (const auto& kind : kinds) {
      for (const MediaSort sort : sorts) {
        for (const auto& [limit, offset] : pages) {
          const MediaQuery query{
              .search = search, .kind = kind, .sort = sort, .limit = limit, .offset = offset};
          const MediaPage expected = reference_page(db(), query);
          auto page = query_media(db(), query);
          ASSERT_TRUE(page.has_value()) << page.error().message();
          EXPECT_EQ(page->total, expected.total)
              << search << " " << wire_name(sort) << " " << offset;
          EXPECT_EQ(page->items, expected.items)
              << search << " " << wire_name(sort) << " " << limit << " " << offset;
        }
      }
    }
  }
  // The hook holds a raw pointer to ran, which is local to this test, while the connection belongs
  // to the fixture.
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
  // The reference statements use neither the index by name nor the join.
  const auto ran_one_with = [&](std::string_view part) {
    return std::any_of(ran.begin(), ran.end(), [&](const std::string& sql) {
      // Both texts must occur in one statement, so a join that only counts does not pass for a
      // paging one.
      return sql.find(part) != std::string::npos &&
             sql.find("ORDER BY m.added_at DESC") != std::string::npos;
    });
  };
  // Both forms tie SQLite's hands: INDEXED BY makes preparing fail if the index cannot be used,
  // and CROSS JOIN keeps the tables in the written order.
  EXPECT_TRUE(ran_one_with("FROM media m INDEXED BY media_added"));
  EXPECT_TRUE(ran_one_with("CROSS JOIN media m"));
}

TEST_F(MediaQueryTest, PageJsonHasItemsThenTotal) {
  add("x");
  auto page = *query_media(db(), {});
  const auto json = to_json(page);
  EXPECT_EQ(json.begin().key(), "items");
  EXPECT_EQ(json["total"], 1);
  EXPECT_EQ(json["items"][0]["title"], "x");
  // An empty page still has an items array, not null.
  EXPECT_EQ(to_json(MediaPage{}).dump(), R"({"items":[],"total":0})");
}

}  // namespace
}  // namespace lumeroa::storage
