// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/cookies.h"

#include <gtest/gtest.h>

namespace lumeroa::downloads {
namespace {

// Each data line holds seven tab-separated fields: domain, subdomain flag, path, secure flag,
// expiry, name and value. A line that breaks this form is dropped alone and doesn't fail the rest
// of the file.
TEST(CookieFile, ReadsWhatBrowsersAndTheExtractorWrite) {
  const auto cookies = parse_cookie_file(
      "# Netscape HTTP Cookie File\r\n"
      "# a comment\n"
      "\n"
      ".Example.org\tTRUE\t/\tTRUE\t2000000000\tsid\tsecret=with=equals\n"
      "#HttpOnly_members.example.org\tFALSE\t/watch\tFALSE\t0\ttoken\t\n"
      "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc def\n"
      "bad line without tabs\n"
      "example.org\tMAYBE\t/\tFALSE\t0\tx\ty\n"          // a flag that is neither
      "example.org\tFALSE\t/\tFALSE\tsoon\tx\ty\n"       // an expiry that is no number
      "example.org\tFALSE\t/\tFALSE\t0\t\tnameless\n");  // no name
  ASSERT_EQ(cookies.size(), 3u);
  // The leading dot is stripped and the host lower-cased, so later host comparisons see one form.
  // Tabs alone split the fields, which is why the "=" signs stay in the value.
  EXPECT_EQ(cookies[0], (Cookie{.domain = "example.org",
                                .include_subdomains = true,
                                .path = "/",
                                .secure = true,
                                .expires = 2000000000,
                                .name = "sid",
                                .value = "secret=with=equals"}));
  // "#HttpOnly_" is a mark on the cookie and not a comment, so the reader must look for it before
  // it skips lines that start with "#". An empty value is fine here, while an empty name drops the
  // line.
  EXPECT_EQ(
      cookies[1],
      (Cookie{
          .domain = "members.example.org", .path = "/watch", .http_only = true, .name = "token"}));
  EXPECT_EQ(cookies[2].value, "abc def");

  // Written and read again, nothing changes; the header comes first.
  const std::string text = cookie_file_text(cookies);
  EXPECT_TRUE(text.starts_with("# Netscape HTTP Cookie File\n"));
  // This holds only if the writer puts back what the reader strips, such as the "#HttpOnly_" mark
  // of the second cookie.
  EXPECT_EQ(parse_cookie_file(text), cookies);
}

TEST(CookieFile, ACookieThatWouldBreakTheLinesIsLeftOut) {
  // The second value would add a whole line for example.net, the tab in the third name would shift
  // the fields after it, and the fourth domain would read back as host "x" with the HttpOnly mark.
  const std::vector<Cookie> cookies = {{.domain = "example.org", .name = "ok", .value = "1"},
                                       {.domain = "example.org",
                                        .name = "evil",
                                        .value = "1\nexample.net\tFALSE\t/\tFALSE\t0\tx\ty"},
                                       {.domain = "example.org", .name = "tab\tname", .value = "1"},
                                       {.domain = "#HttpOnly_x", .name = "n", .value = "1"}};
  const auto read_back = parse_cookie_file(cookie_file_text(cookies));
  ASSERT_EQ(read_back.size(), 1u);
  EXPECT_EQ(read_back[0].name, "ok");
  EXPECT_FALSE(cookie_line(cookies[1]).has_value());
}

TEST(CookieMatch, HostAndParentDomainsOnly) {
  const Cookie host_only{.domain = "example.org", .name = "a"};
  const Cookie domain{.domain = "example.org", .include_subdomains = true, .name = "b"};
  const Cookie ip{.domain = "127.0.0.1", .include_subdomains = true, .name = "c"};
  struct Case {
    // A reference, so the three cookies above must outlive the table.
    const Cookie& cookie;
    const char* host;
    bool matches;
  };
  // A parent domain matches at a dot boundary: "badexample.org" ends in "example.org" but has no
  // dot before it. An IP address has no subdomains, so its flag changes nothing.
  const Case cases[] = {
      {host_only, "example.org", true},
      {host_only, "www.example.org", false},
      {domain, "example.org", true},
      {domain, "www.example.org", true},
      {domain, "a.b.example.org", true},
      {domain, "badexample.org", false},
      {domain, "example.org.evil.net", false},
      {domain, "org", false},
      {ip, "127.0.0.1", true},
      {ip, "1.127.0.0.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cookie_matches_host(c.cookie, c.host), c.matches) << c.cookie.name << " " << c.host;
  }
}

TEST(CookieMatch, ExpiredCookiesAreNotSentAndSessionCookiesAre) {
  const std::vector<Cookie> cookies = {{.domain = "example.org", .expires = 0, .name = "session"},
                                       {.domain = "example.org", .expires = 1000, .name = "gone"},
                                       {.domain = "example.org", .expires = 5000, .name = "later"},
                                       {.domain = "example.net", .expires = 0, .name = "other"}};
  // At time 1000 a cookie with expiry 1000 is already gone, so the expiry must lie after the given
  // time. Expiry 0 marks a session cookie and isn't compared with the clock.
  const auto sent = cookies_for_host(cookies, "example.org", 1000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "session");
  EXPECT_EQ(sent[1].name, "later");
}

TEST(CookieSite, NamedWithoutDotsOrWww) {
  EXPECT_EQ(cookie_site(".www.Example.org"), "example.org");
  EXPECT_EQ(cookie_site("members.example.org"), "members.example.org");
  EXPECT_EQ(cookie_site("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(cookie_site("www."), "www.");
}

}  // namespace
}  // namespace lumeroa::downloads
