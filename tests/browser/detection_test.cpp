// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>

#include "browser/address.h"
#include "browser/detection.h"
#include "browser/layout.h"
#include "core/json.h"
#include "links/url.h"

namespace lumeroa::browser {
namespace {

// Drives the address, detection and layout functions directly, with no window or network. The
// detection tests start from an empty BrowserState, feed it links, script results or observed
// responses, and then read back the media list and the stream_player flag. The page and network
// routes fill the same list, so several tests check how a second sighting merges into the first.
// The functions report through their return value whether the state changed, and the tests check
// that value along with the state itself. The link helper records a failure for text that does not
// parse, but lets the test go on with a default Url.
links::Url link(std::string_view text) {
  auto parsed = links::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(links::Url{});
}

TEST(NormalizeAddress, MakesTypedTextIntoWebLinks) {
  struct Case {
    std::string typed;
    std::string expected;  // the link, or the error code
  };
  const Case cases[] = {
      {"example.org", "https://example.org/"},
      {"  example.org/a b ", "not_a_web_address"},
      {"\u00a0example.org\u3000", "https://example.org/"},  // Unicode white space is trimmed
      // Without a scheme, local hosts and typed ports get http, everything else https.
      {"localhost", "http://localhost/"},
      {"localhost:8080/x", "http://localhost:8080/x"},
      {"app.localhost", "http://app.localhost/"},
      {"127.0.0.1:8765/two.html", "http://127.0.0.1:8765/two.html"},
      {"127.0.0.1", "http://127.0.0.1/"},
      {"10.1.2.3/admin", "http://10.1.2.3/admin"},
      {"192.168.1.1", "http://192.168.1.1/"},
      {"172.16.0.5", "http://172.16.0.5/"},
      {"172.31.255.1", "http://172.31.255.1/"},
      {"172.32.0.1", "https://172.32.0.1/"},  // just past the private block
      {"169.254.10.10", "http://169.254.10.10/"},
      {"[::1]:3000/", "http://[::1]:3000/"},
      {"[fd12::1]", "http://[fd12::1]/"},
      {"[2001:db8::1]", "https://[2001:db8::1]/"},
      {"example.org:8080/x", "http://example.org:8080/x"},
      {"example.org:443/x", "https://example.org/x"},
      {"example.org:80", "http://example.org/"},
      {"8.8.8.8", "https://8.8.8.8/"},
      {"localhostile.org", "https://localhostile.org/"},
      {"https://127.0.0.1:8765/", "https://127.0.0.1:8765/"},  // a typed scheme is kept
      {"http://10.0.0.1/", "http://10.0.0.1/"},
      {"HTTP://Example.ORG/Path", "http://example.org/Path"},
      {"ftp://example.org/", "unsupported_address"},
      {"file:///etc/passwd", "unsupported_address"},
      {"javascript://alert(1)", "unsupported_address"},
      {"mailto:someone", "not_a_web_address"},
      {"hello", "not_a_web_address"},
      {"two words.com", "not_a_web_address"},
      {"", "not_a_web_address"},
      {" \t ", "not_a_web_address"},
      {"https://exa mple.org", "not_a_web_address"},
      {"https://", "not_a_web_address"},
      {"http://[::1", "not_a_web_address"},
  };
  // One expected column serves both outcomes: a link always holds "://" here and an error code
  // does not, so a wrong outcome cannot match by chance.
  for (const auto& c : cases) {
    const auto result = normalize_address(c.typed);
    EXPECT_EQ(result ? *result : result.error().code, c.expected) << c.typed;
  }
  // The table compares codes only, so the texts shown to the user are checked apart, one for each
  // code.
  EXPECT_EQ(normalize_address("hello").error().message, "Enter a web address, like example.org");
  EXPECT_EQ(normalize_address("ftp://x.org").error().message,
            "Only web pages (http, https) can be opened");
}

TEST(NormalizeAddress, TakesAtMost4096Bytes) {
  const std::string head = "https://example.org/";
  // The head is 20 bytes long, so 4076 letters fill the address to exactly 4096. The path is plain
  // ASCII, so normalizing has nothing to rewrite and the result can be compared with the input.
  const std::string fits = head + std::string(4096 - head.size(), 'a');
  ASSERT_EQ(fits.size(), 4096u);
  // An error turns into an empty string here, so a refusal shows as a failed comparison and not as
  // a read of a value that is absent.
  EXPECT_EQ(normalize_address(fits).value_or(""), fits);
  // One byte more, 4097, is refused as a whole; the address is not cut to fit.
  EXPECT_EQ(normalize_address(fits + "a").error().code, "not_a_web_address");
  // Surrounding white space does not count against the limit.
  EXPECT_TRUE(normalize_address("  " + fits + "\n"));
}

TEST(ClassifyMediaResponse, ByContentTypeThenByPath) {
  struct Case {
    std::string type;
    std::string url;
    std::optional<MediaKind> expected;
  };
  // Types are matched without regard to case or parameters, so "Audio/MPEG; charset=binary" is
  // audio. Playlist types come before the audio/ prefix: audio/x-mpegurl is Hls, not Audio. The
  // file name is taken from the path alone, so "?token=1" does not hide the .M3U8 ending, and the
  // path "/clip.mp4/" ends in a slash and offers no name to judge by. A segment ending overrules
  // even a video type, as seg1.m4s sent as video/mp4 shows.
  const Case cases[] = {
      {"video/mp4", "https://a.org/clip", MediaKind::Video},
      {"Audio/MPEG; charset=binary", "https://a.org/x", MediaKind::Audio},
      {"application/vnd.apple.mpegurl", "https://a.org/live", MediaKind::Hls},
      {"audio/x-mpegurl", "https://a.org/live", MediaKind::Hls},
      {"text/plain", "https://a.org/master.M3U8?token=1", MediaKind::Hls},
      {"application/dash+xml", "https://a.org/manifest", MediaKind::Dash},
      {"", "https://a.org/stream.mpd", MediaKind::Dash},
      // Segments are never findings, whatever they claim to be.
      {"video/mp2t", "https://a.org/seg1", std::nullopt},
      {"video/iso.segment", "https://a.org/seg1", std::nullopt},
      {"video/mp4", "https://a.org/seg1.m4s", std::nullopt},
      {"", "https://a.org/seg1.TS", std::nullopt},
      // A known other type wins over the file name; a generic one leaves it to the name.
      {"text/html", "https://a.org/clip.mp4", std::nullopt},
      {"image/jpeg", "https://a.org/poster.mp4", std::nullopt},
      {"application/octet-stream", "https://a.org/clip.MKV", MediaKind::Video},
      {"binary/octet-stream", "https://a.org/song.opus", MediaKind::Audio},
      {"", "https://a.org/clip.webm", MediaKind::Video},
      {"", "https://a.org/song.flac", MediaKind::Audio},
      {"", "https://a.org/page", std::nullopt},
      {"", "https://a.org/clip.mp4/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_media_response(c.type, link(c.url)), c.expected) << c.type << " " << c.url;
  }
}

TEST(AddDetectedMedia, OneFindingPerHostAndPath) {
  BrowserState state;
  // The stored link keeps its query, "?a=1", but loses the fragment "#t=5", as the JSON below
  // shows.
  EXPECT_TRUE(add_detected_media(state, link("https://cdn.example.org/v/clip%20one.mp4?a=1#t=5"),
                                 MediaKind::Video, std::nullopt, Via::Page));
  // Another query, another scheme: the same file.
  EXPECT_FALSE(add_detected_media(state, link("http://cdn.example.org/v/clip%20one.mp4?a=2"),
                                  MediaKind::Audio, std::nullopt, Via::Network));
  // A size arrives later and is kept; the first finding's link, kind and way stay.
  EXPECT_TRUE(add_detected_media(state, link("https://cdn.example.org/v/clip%20one.mp4?a=3"),
                                 MediaKind::Video, 5'000'000, Via::Network));
  // A size that is already known is not replaced: 5000000 stays, 6000000 is dropped, and the call
  // reports no change.
  EXPECT_FALSE(add_detected_media(state, link("https://cdn.example.org/v/clip%20one.mp4"),
                                  MediaKind::Video, 6'000'000, Via::Network));
  // This has to be fatal, because the next check reads media[0].
  ASSERT_EQ(state.media.size(), 1u);
  // The dump fixes the order of the keys as well as their values. The name is the last part of the
  // path with its percent escapes left as they are, and the "via" is still that of the first
  // sighting.
  EXPECT_EQ(
      media_json(state.media[0]).dump(),
      R"({"kind":"video","url":"https://cdn.example.org/v/clip%20one.mp4?a=1",)"
      R"("host":"cdn.example.org","name":"clip%20one.mp4","sizeBytes":5000000,"via":"page"})");

  // Another host or path is another finding; a path ending in "/" has no name.
  EXPECT_TRUE(add_detected_media(state, link("https://other.example.org/v/clip%20one.mp4"),
                                 MediaKind::Video, std::nullopt, Via::Page));
  // The same host as the first finding but another path, so it counts as new.
  EXPECT_TRUE(add_detected_media(state, link("https://cdn.example.org/live/"), MediaKind::Hls,
                                 std::nullopt, Via::Network));
  EXPECT_EQ(state.media.back().name, "");
  EXPECT_EQ(state.media.size(), 3u);
}

TEST(AddDetectedMedia, StopsAtFiftyAndCutsLongNames) {
  BrowserState state;
  // The 60 links all differ, so merging cannot explain the count: numbers 0 to 49 fill the list
  // and 50 to 59 are turned away. The earliest findings stay; later ones do not push them out.
  for (int i = 0; i < 60; ++i) {
    add_detected_media(state, link("https://a.org/" + std::to_string(i) + ".mp4"), MediaKind::Video,
                       std::nullopt, Via::Page);
  }
  ASSERT_EQ(state.media.size(), 50u);
  EXPECT_EQ(state.media.back().name, "49.mp4");
  // A full list still takes the size of a file it already lists.
  EXPECT_TRUE(
      add_detected_media(state, link("https://a.org/3.mp4"), MediaKind::Video, 10, Via::Network));

  BrowserState fresh;
  // The full name is 304 bytes, 300 letters and ".mp4". The cut to 200 takes the ending away as
  // well, so a stored name cannot be relied on to tell the kind; that is held in its own field.
  add_detected_media(fresh, link("https://a.org/" + std::string(300, 'n') + ".mp4"),
                     MediaKind::Video, std::nullopt, Via::Page);
  EXPECT_EQ(fresh.media[0].name, std::string(200, 'n'));
}

TEST(TakeScriptResult, ListsSourcesAndFlagsBlobPlayers) {
  BrowserState state;
  const std::string result =
      core::Json::array(
          {
              core::Json::array({"video", "https://a.org/clip.mp4#t=3"}),
              core::Json::array({"AUDIO", "https://a.org/stream"}),     // the element decides
              core::Json::array({"video", "https://a.org/live.m3u8"}),  // the link decides
              core::Json::array({"video", "blob:https://a.org/1234"}),
              core::Json::array({"video", "data:video/mp4;base64,AAAA"}),
              core::Json::array({"video", "/relative.mp4"}),
          })
          .dump();
  // True means that something in the state changed, be it the list or the flag.
  EXPECT_TRUE(take_script_result(state, result));
  EXPECT_TRUE(state.stream_player);
  // Six pairs give three findings. The blob link only raises stream_player, and the data: and
  // relative links are passed over without spoiling the rest.
  ASSERT_EQ(state.media.size(), 3u);
  EXPECT_EQ(state.media[0].url, "https://a.org/clip.mp4");
  EXPECT_EQ(state.media[0].kind, MediaKind::Video);
  EXPECT_EQ(state.media[0].via, Via::Page);
  EXPECT_EQ(state.media[0].size, std::nullopt);
  EXPECT_EQ(state.media[1].kind, MediaKind::Audio);
  EXPECT_EQ(state.media[2].kind, MediaKind::Hls);
  // The same result again changes nothing.
  EXPECT_FALSE(take_script_result(state, result));

  // A blob source alone is a change only the first time.
  BrowserState blob;
  // The second call brings a different blob link and still reports no change, because the state
  // keeps only the flag and not the link.
  EXPECT_TRUE(take_script_result(blob, R"([["video","blob:https://a.org/x"]])"));
  EXPECT_FALSE(take_script_result(blob, R"([["video","blob:https://a.org/y"]])"));
}

TEST(TakeScriptResult, IgnoresMalformedResults) {
  // A pair must be exactly two strings, so one, three or a number in second place are all refused.
  // The row ending in "x" begins with a good pair: one malformed entry discards the whole result,
  // the good pair included.
  for (const std::string_view bad :
       {"", "null", "{}", "\"[]\"", R"([["video"]])", R"([["video","https://a.org/a.mp4",1]])",
        R"([["video",5]])", R"([["video","https://a.org/a.mp4"], "x"])", "[[", "undefined"}) {
    BrowserState state;
    EXPECT_FALSE(take_script_result(state, bad)) << bad;
    // Comparing with a fresh state as a whole also shows that nothing was half applied before the
    // error was met.
    EXPECT_EQ(state, BrowserState{}) << bad;
  }
}

TEST(TakeScriptResult, ReadsOnlyTheFirstFiftyPairs) {
  core::Json pairs = core::Json::array();
  for (int i = 0; i < 50; ++i) {
    pairs.push_back({"video", "https://a.org/" + std::to_string(i) + ".mp4"});
  }
  pairs.push_back({"video", "blob:https://a.org/late"});  // the 51st pair is not read
  BrowserState state;
  take_script_result(state, pairs.dump());
  // The limit of fifty findings would give this count by itself. The flag checked next is what
  // proves that reading stops after fifty pairs, since a blob link raises it even when the list is
  // full.
  EXPECT_EQ(state.media.size(), 50u);
  EXPECT_FALSE(state.stream_player);
}

// The braces fill ObservedResponse by position, so their order must follow its fields. An empty
// optional stands for a value the response or request did not carry, which differs from an empty
// string.
ObservedResponse response(std::string url, std::optional<std::string> dest, int status,
                          std::string type, std::optional<std::string> length,
                          std::optional<std::string> range = std::nullopt) {
  return {std::move(url),  std::move(dest),   status,
          std::move(type), std::move(length), std::move(range)};
}

TEST(NetworkDetection, SizesAndDestinations) {
  // A 200 response gives its size by the length, which must be a whole number once outer spaces
  // are gone. In a 206 response the length covers just the part sent, so the total after the slash
  // counts: "bytes 0-99/5000000" gives 5000000, not 100. If that total is "*" or the range is
  // missing, the size is unknown; the length is not used in its place.
  EXPECT_EQ(response_size(response("", {}, 200, "", " 1234 ")), 1234u);
  EXPECT_EQ(response_size(response("", {}, 200, "", "-1")), std::nullopt);
  EXPECT_EQ(response_size(response("", {}, 200, "", "12kb")), std::nullopt);
  EXPECT_EQ(response_size(response("", {}, 206, "", "100", "bytes 0-99/5000000")), 5000000u);
  EXPECT_EQ(response_size(response("", {}, 206, "", "100", "bytes 0-99/*")), std::nullopt);
  EXPECT_EQ(response_size(response("", {}, 206, "", "100")), std::nullopt);

  struct Case {
    ObservedResponse seen;
    bool listed;
  };
  // This is 5 MiB (5 * 1024 * 1024), enough for a media request to be listed where 102400 is not.
  const std::string big = "5242880";
  // For a video destination or none, the size decides, and an unknown size is not enough. The
  // second row has a length of 1 but is listed, because its range gives a total of 5242880. A
  // document or iframe that is itself a video is listed even at 10 bytes. Plain media loaded by
  // fetch or script is left out at any size shown, yet playlists arriving that way are listed,
  // small or unsized. Status 304 and 404 list nothing.
  const Case cases[] = {
      {response("https://a.org/clip.mp4", "video", 200, "video/mp4", big), true},
      {response("https://a.org/clip.mp4", std::nullopt, 206, "video/mp4", "1", "bytes 0-0/5242880"),
       true},
      {response("https://a.org/clip.mp4", "video", 200, "video/mp4", "102400"), false},  // small
      {response("https://a.org/clip.mp4", "video", 200, "video/mp4", std::nullopt), false},
      {response("https://a.org/clip.mp4", "document", 200, "video/mp4", std::nullopt), true},
      {response("https://a.org/clip.mp4", "iframe", 200, "video/mp4", "10"), true},
      {response("https://a.org/clip.mp4", "fetch", 200, "video/mp4", big), false},
      {response("https://a.org/clip.mp4", "script", 200, "video/mp4", big), false},
      {response("https://a.org/clip.mp4", "video", 304, "video/mp4", big), false},
      {response("https://a.org/clip.mp4", "video", 404, "video/mp4", big), false},
      {response("https://a.org/live.m3u8", "fetch", 200, "application/vnd.apple.mpegurl", "300"),
       true},
      {response("https://a.org/m.mpd", "empty", 200, "application/dash+xml", std::nullopt), true},
      {response("https://a.org/seg-1.ts", "video", 200, "video/mp2t", big), false},
      {response("https://a.org/page", "document", 200, "text/html", big), false},
      {response("ftp://a.org/clip.mp4", "video", 200, "video/mp4", big), false},
  };
  for (const auto& c : cases) {
    BrowserState state;
    EXPECT_EQ(observe_response(state, c.seen), c.listed)
        << c.seen.url << " " << c.seen.fetch_dest.value_or("-") << " " << c.seen.status;
    // The returned value and the list must agree, so a refused response may not leave a finding
    // behind.
    EXPECT_EQ(state.media.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(state.media[0].via, Via::Network);
    }
  }
}

TEST(NetworkDetection, PageFindingGainsItsSizeFromTheNetwork) {
  BrowserState state;
  take_script_result(state, R"([["audio","https://a.org/song.mp3"]])");
  // The query differs, but host and path match, so the response merges into the page's finding. It
  // returns true because the size is new.
  EXPECT_TRUE(observe_response(
      state, response("https://a.org/song.mp3?x=1", "audio", 200, "audio/mpeg", "5242880")));
  ASSERT_EQ(state.media.size(), 1u);
  EXPECT_EQ(state.media[0].size, 5242880u);
  EXPECT_EQ(state.media[0].via, Via::Page);
}

TEST(LayoutBrowser, PlacesTheThreeViews) {
  BrowserState start;
  start.start_page = true;
  // A finding would otherwise bring up the button, so this shows that the start page hides it
  // regardless.
  start.media.push_back({});
  EXPECT_EQ(layout_browser(start, 1280, 760), (BrowserLayout{{0, 0, 1280, 760, true}, {}, {}}));

  BrowserState page;
  // The toolbar takes 88 of the 760 rows and leaves 672 to the page. With no reported size the
  // button is 180 by 52, placed 24 from the right and bottom edges at (1076, 684). It has its
  // place even while hidden.
  EXPECT_EQ(layout_browser(page, 1280, 760),
            (BrowserLayout{{0, 0, 1280, 88, true},
                           {0, 88, 1280, 672, true},
                           {1280 - 180 - 24, 760 - 52 - 24, 180, 52, false}}));
  page.stream_player = true;
  EXPECT_TRUE(layout_browser(page, 1280, 760).overlay.visible);

  // At the minimum size the button stays inside the window, below the toolbar.
  page.fab_size = FabSize{121, 40};
  // 800 - 121 - 24 = 655 and 500 - 40 - 24 = 436.
  EXPECT_EQ(layout_browser(page, 800, 500).overlay, (Placement{655, 436, 121, 40, true}));
  // A window narrower than the button and its margin puts the button at the left edge; a
  // window too low keeps it under the toolbar.
  EXPECT_EQ(layout_browser(page, 100, 120).overlay, (Placement{0, 88, 121, 40, true}));
  // The window is lower than the toolbar, so 50 - 88 would be negative; the page height stops at
  // 0.
  EXPECT_EQ(layout_browser(page, 100, 50).page, (Placement{0, 88, 100, 0, true}));

  // The open sheet covers the page, even without findings.
  BrowserState sheet;
  sheet.sheet = true;
  EXPECT_EQ(layout_browser(sheet, 1000, 600).overlay, (Placement{0, 88, 1000, 512, true}));
}

TEST(FabSize, TakesFiniteSizesUpTo600RoundedUp) {
  using J = core::Json;
  // Fractions round up, so 120.2 becomes 121. Both 1 and 600 are accepted.
  EXPECT_EQ(fab_size_from(J(120.2), J(40)), (FabSize{121, 40}));
  EXPECT_EQ(fab_size_from(J(1), J(600)), (FabSize{1, 600}));
  // Zero, negative and too large sizes are refused, not clamped, and either side alone is enough
  // to refuse the pair. The text "120" is not converted to a number.
  for (const auto& [w, h] : std::vector<std::pair<J, J>>{{J(0), J(40)},
                                                         {J(601), J(40)},
                                                         {J(120), J(600.5)},
                                                         {J("120"), J(40)},
                                                         {J(nullptr), J(40)},
                                                         {J(-5), J(40)},
                                                         {J(120), J::array()}}) {
    EXPECT_EQ(fab_size_from(w, h), std::nullopt) << w << " × " << h;
  }
}

}  // namespace
}  // namespace lumeroa::browser
