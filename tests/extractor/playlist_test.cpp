// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/playlist.h"

#include <gtest/gtest.h>

#include "links/link_check.h"

namespace lumeroa::extractor {
namespace {

using core::Json;

// Feeds JSON shaped like an extractor's playlist output through parse_playlist and playlist_answer
// and checks the answer that comes out. For the answer tests, answer_for completes the top level,
// writes it out as text, parses it under a cap and builds the answer against the shared list link.
// The cases cover which address, title and refusal reason an entry gets, how a nested list is
// flattened, how the cap affects count and truncation, and which input is no playlist at all.
const links::Url kListLink = *links::validate_link("https://Videos.Example/list?id=7");

// The answer for a listing whose top level is `top` with `entries` added.
Json answer_for(Json top, Json entries, std::size_t cap = kMaxPlaylistEntries) {
  // Both members are overwritten whatever the caller passed, so a test describes only the rest of
  // the top level.
  top["_type"] = "playlist";
  top["entries"] = std::move(entries);
  const auto playlist = parse_playlist(top.dump(), cap);
  // The message is evaluated only when the expectation fails, so error() is not called after a
  // successful parse. The failure is not fatal, hence the null answer below.
  EXPECT_TRUE(playlist.has_value()) << playlist.error();
  return playlist ? playlist_answer(*playlist, kListLink) : Json();
}

// Each case pairs an entry with the members it must yield; a null in an expected column stands for
// JSON null in the answer.
TEST(PlaylistAnswer, EntryRules) {
  const struct {
    std::string what;
    Json entry;
    Json url;
    Json title;
    Json duration;
    Json thumbnail;
    Json reason;  // null: downloadable
  } cases[] = {
      {"a reference",
       {{"_type", "url"},
        {"url", "https://videos.example/watch?v=1"},
        {"title", " First\tclip "},
        {"duration", 62},
        {"thumbnails", Json::array({{{"url", "https://i.example/s.jpg"}},
                                    {{"url", "https://i.example/l.jpg"}},
                                    {{"height", 90}}})}},
       "https://videos.example/watch?v=1",
       "First clip",
       62.0,
       "https://i.example/l.jpg",
       nullptr},
      {"a complete description: its own page",
       {{"url", "https://cdn.example/1.mp4"},
        {"webpage_url", "https://videos.example/watch?v=2"},
        {"title", "Second"},
        {"duration", -1},
        {"thumbnail", "HTTPS://I.Example/t.jpg"}},
       "https://videos.example/watch?v=2",
       "Second",
       nullptr,
       "https://i.example/t.jpg",
       nullptr},
      {"one of several videos of the list's own page: the media address",
       {{"url", "https://cdn.example/3.mp4"},
        {"webpage_url", "https://pages.example/all"},
        {"title", "Third"}},
       "https://cdn.example/3.mp4",
       "Third",
       nullptr,
       nullptr,
       nullptr},
      {"without a title, the link stands in; no picture but http(s)",
       {{"_type", "url_transparent"},
        {"url", "https://videos.example/watch?v=4"},
        {"title", "\u0007 "},
        {"thumbnail", "file:///etc/x.png"}},
       "https://videos.example/watch?v=4",
       "https://videos.example/watch?v=4",
       nullptr,
       nullptr,
       nullptr},
      {"a reference without a url",
       {{"_type", "url"}, {"webpage_url", "https://videos.example/watch?v=5"}, {"title", "Gone"}},
       nullptr,
       "Gone",
       nullptr,
       nullptr,
       "This entry has no link"},
      {"members of odd types count as absent",
       {{"_type", "url"}, {"url", 5}, {"title", Json::array()}, {"duration", "long"}},
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "This entry has no link"},
      {"live",
       {{"_type", "url"}, {"url", "https://videos.example/live"}, {"is_live", true}},
       "https://videos.example/live",
       "https://videos.example/live",
       nullptr,
       nullptr,
       "Live streams cannot be downloaded"},
      {"live by its status",
       {{"_type", "url"},
        {"url", "https://videos.example/live2"},
        {"title", "Now"},
        {"live_status", "is_live"}},
       "https://videos.example/live2",
       "Now",
       nullptr,
       nullptr,
       "Live streams cannot be downloaded"},
      {"upcoming",
       {{"_type", "url"},
        {"url", "https://videos.example/soon"},
        {"title", "Soon"},
        {"live_status", "is_upcoming"},
        {"is_live", false}},
       "https://videos.example/soon",
       "Soon",
       nullptr,
       nullptr,
       "This stream has not started yet"},
      {"a link that fails the link check is shown as given",
       {{"_type", "url"}, {"url", "ftp://files.example/a.mp4"}, {"title", "Old"}},
       "ftp://files.example/a.mp4",
       "Old",
       nullptr,
       nullptr,
       "This entry's link is not supported"},
      {"ended streams are ordinary entries",
       {{"_type", "url"}, {"url", "https://videos.example/was"}, {"live_status", "was_live"}},
       "https://videos.example/was",
       "https://videos.example/was",
       nullptr,
       nullptr,
       nullptr},
  };
  // The cases share one list, so none of them may be dropped or reordered by the parser: the
  // position in the table is also the position in the answer.
  Json entries = Json::array();
  for (const auto& c : cases) entries.push_back(c.entry);
  // The list's page is the same address as the third case's webpage_url. That page would lead back
  // to the whole list, so this entry must fall back to its media address, while the second case
  // keeps its own page.
  const Json answer = answer_for({{"webpage_url", "https://pages.example/all"}}, entries);
  ASSERT_EQ(answer["status"], "playlist");
  const Json& listed = answer["playlist"]["entries"];
  // Fatal on a mismatch, because the loop uses one index for both the answer and the table.
  ASSERT_EQ(listed.size(), std::size(cases));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const Json& entry = listed[i];
    // Positions in the answer start at 1, so the first case must carry index 1.
    EXPECT_EQ(entry["index"], i + 1);
    EXPECT_EQ(entry["url"], c.url);
    EXPECT_EQ(entry["title"], c.title);
    EXPECT_EQ(entry["duration"], c.duration);
    EXPECT_EQ(entry["thumbnail"], c.thumbnail);
    // The flag and the reason are two views of one decision: an entry is downloadable exactly when
    // its reason is null. The ftp case shows that a url may be present and the entry still
    // refused.
    EXPECT_EQ(entry["downloadable"], c.reason.is_null());
    EXPECT_EQ(entry["reason"], c.reason);
  }
}

TEST(PlaylistAnswer, ListMembers) {
  // The uploader is only a space and must count as missing, so the channel takes its place. The
  // line break inside the title becomes a single space and the outer spaces go.
  const Json answer = answer_for({{"title", " Trips\n2024 "},
                                  {"uploader", " "},
                                  {"channel", "Travel Channel"},
                                  {"playlist_count", 2}},
                                 Json::array({{{"_type", "url"}, {"url", "https://v.example/1"}},
                                              {{"_type", "url"}, {"url", "https://v.example/2"}}}));
  ASSERT_EQ(answer["status"], "playlist");
  const Json& list = answer["playlist"];
  // The address comes from kListLink, as the top level names no page; its host was written as
  // Videos.Example and is given back in lower case.
  EXPECT_EQ(list["url"], "https://videos.example/list?id=7");
  EXPECT_EQ(list["title"], "Trips 2024");
  EXPECT_EQ(list["uploader"], "Travel Channel");
  EXPECT_EQ(list["count"], 2);
  EXPECT_EQ(list["truncated"], false);
  // The members in the order the screens read them.
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this also fails if the JSON type sorts its keys
  // instead of keeping them as inserted.
  for (const auto& [key, value] : list.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "title", "uploader", "count", "truncated",
                                            "entries"}));
  keys.clear();
  for (const auto& [key, value] : list["entries"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "url", "title", "duration", "thumbnail",
                                            "downloadable", "reason"}));

  // With no title, uploader or channel, the title falls back to the host of the list link and the
  // uploader is null.
  const Json bare = answer_for(Json::object(), Json::array({{{"_type", "url"}, {"url", "x"}}}));
  EXPECT_EQ(bare["playlist"]["title"], "videos.example");
  EXPECT_EQ(bare["playlist"]["uploader"], nullptr);
}

// Entries of a list within the list take its place; lists deeper down stay entries.
TEST(PlaylistAnswer, FlattensOneLevel) {
  // Holds two plain references around a null and a third level. The null must vanish, and the list
  // titled Deep must stay a single entry under its own page, so the address ending in x may not
  // show up.
  const Json inner = {
      {"_type", "playlist"},
      {"webpage_url", "https://v.example/inner"},
      {"entries",
       Json::array(
           {{{"_type", "url"}, {"url", "https://v.example/b"}},
            nullptr,
            {{"_type", "playlist"},
             {"webpage_url", "https://v.example/deep"},
             {"title", "Deep"},
             {"entries", Json::array({{{"_type", "url"}, {"url", "https://v.example/x"}}})}},
            {{"_type", "url"}, {"url", "https://v.example/c"}}})}};
  const Json answer =
      answer_for(Json::object(), Json::array({{{"_type", "url"}, {"url", "https://v.example/a"}},
                                              inner,
                                              "not an entry",
                                              {{"_type", "url"}, {"url", "https://v.example/d"}}}));
  std::vector<std::string> urls;
  // The conversion to a string throws on a JSON null, so an entry without a url would fail the
  // test here.
  for (const Json& entry : answer["playlist"]["entries"]) urls.push_back(entry["url"]);
  EXPECT_EQ(urls, (std::vector<std::string>{"https://v.example/a", "https://v.example/b",
                                            "https://v.example/deep", "https://v.example/c",
                                            "https://v.example/d"}));
  EXPECT_EQ(answer["playlist"]["entries"][2]["title"], "Deep");
  // Numbering follows the flattened result: a, b, deep, c, d. The null and the string that were
  // dropped leave no gap, so d is number 5.
  EXPECT_EQ(answer["playlist"]["entries"][4]["index"], 5);
  EXPECT_EQ(answer["playlist"]["count"], 5);
}

TEST(PlaylistAnswer, CutsAtTheCap) {
  // Gives count references whose addresses end in from, from + 1 and so on; numbered(2, 3) ends in
  // 2, 3 and 4.
  const auto numbered = [](std::size_t from, std::size_t count) {
    Json list = Json::array();
    for (std::size_t i = from; i < from + count; ++i) {
      list.push_back({{"_type", "url"}, {"url", "https://v.example/" + std::to_string(i)}});
    }
    return list;
  };
  // The limit as it stands, exactly reached and passed by one.
  for (const std::size_t count : {kMaxPlaylistEntries, kMaxPlaylistEntries + 1}) {
    // No cap is passed, so answer_for's default applies. A list of exactly that length must come
    // through whole; one more entry must set truncated and drop just the last.
    const Json answer = answer_for(Json::object(), numbered(1, count));
    const Json& list = answer["playlist"];
    // Fatal, since back() below needs a list that is not empty.
    ASSERT_EQ(list["entries"].size(), kMaxPlaylistEntries) << count;
    EXPECT_EQ(list["entries"].back()["url"],
              "https://v.example/" + std::to_string(kMaxPlaylistEntries));
    EXPECT_EQ(list["truncated"], count > kMaxPlaylistEntries);
    // Cut short, the length is the extractor's to tell, and here it does not.
    EXPECT_EQ(list["count"], count > kMaxPlaylistEntries ? Json(nullptr) : Json(count));
  }

  // Entries of a nested list count towards the cap; the extractor's count is the whole list's.
  Json nested = {{"_type", "playlist"}, {"entries", numbered(2, 3)}};
  const Json answer =
      answer_for({{"playlist_count", 40}}, Json::array({numbered(1, 1)[0], nested}), 3);
  const Json& list = answer["playlist"];
  ASSERT_EQ(list["entries"].size(), 3u);
  EXPECT_EQ(list["entries"][2]["url"], "https://v.example/3");
  EXPECT_EQ(list["truncated"], true);
  // The stated 40 is passed on as it is, neither lowered to the 3 entries kept nor replaced by the
  // 4 supplied.
  EXPECT_EQ(list["count"], 40);
}

TEST(PlaylistAnswer, ReadsOnlyOneJsonObject) {
  // An array is valid JSON but no object, and the next text breaks off midway; both must give an
  // error rather than an empty playlist.
  EXPECT_FALSE(parse_playlist("[]").has_value());
  EXPECT_FALSE(parse_playlist(R"({"entries": [)").has_value());
  // Inside a proper object, members of the wrong kind are no error: entries that are not an array
  // read as none, and a negative count reads as unknown.
  const auto odd = parse_playlist(R"({"entries": {"a": 1}, "playlist_count": -3})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_TRUE(odd->entries.empty());
  EXPECT_EQ(odd->count, std::nullopt);
}

}  // namespace
}  // namespace lumeroa::extractor
