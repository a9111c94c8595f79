// SPDX-License-Identifier: GPL-3.0-or-later
#include "links/link_check.h"

#include <gtest/gtest.h>

namespace lumeroa::links {
namespace {

TEST(ValidateLink, OutcomesInOrder) {
  const struct {
    std::string text;
    std::optional<LinkError> error;  // nothing: accepted
    std::string href;                // the normalised link when accepted
  } cases[] = {
      {"", LinkError::Empty, ""},
      {" \t\n\u00A0\u3000", LinkError::Empty, ""},
      {"\u00A0\u3000https://example.com/a\u3000\u00A0", {}, "https://example.com/a"},
      {"\u2028http://example.com\u205F", {}, "http://example.com/"},
      {"example.com/path", LinkError::Malformed, ""},
      {"https://", LinkError::Malformed, ""},
      {"http://exa mple.com/", LinkError::Malformed, ""},
      {"ftp://example.com/file.mp4", LinkError::UnsupportedScheme, ""},
      {"file:///home/me/a.mp4", LinkError::UnsupportedScheme, ""},
      {"mailto:someone@example.com", LinkError::UnsupportedScheme, ""},
      {"javascript:alert(1)", LinkError::UnsupportedScheme, ""},
      {"HTTPS://EXAMPLE.COM:443/Video.MP4?Q=1#T=5", {}, "https://example.com/Video.MP4?Q=1#T=5"},
      {"http://user@example.com/", LinkError::ContainsCredentials, ""},
      {"http://:secret@example.com/", LinkError::ContainsCredentials, ""},
      {"http://user:secret@example.com/", LinkError::ContainsCredentials, ""},
      {"http://@example.com/", {}, "http://example.com/"},
      {"https://bücher.de/film", {}, "https://xn--bcher-kva.de/film"},
      {"http://[::1]:8080/a", {}, "http://[::1]:8080/a"},
      {"http://0x7f.1/", {}, "http://127.0.0.1/"},
  };
  for (const auto& c : cases) {
    const auto result = validate_link(c.text);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.text;
      EXPECT_EQ(result.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(result.has_value()) << c.text << " -> " << code(result.error());
      EXPECT_EQ(result->href(), c.href) << c.text;
    }
  }
}

TEST(ValidateLink, LengthIsCountedInBytesAfterTrimming) {
  const std::string base = "https://example.com/";
  const std::string exact = base + std::string(2048 - base.size(), 'a');
  ASSERT_EQ(exact.size(), 2048u);
  EXPECT_TRUE(validate_link(exact).has_value());
  EXPECT_EQ(validate_link(exact + "a").error(), LinkError::TooLong);
  EXPECT_TRUE(validate_link(" " + exact).has_value());  // 2049 bytes with the space
  // Multi-byte characters count by their UTF-8 length.
  std::string wide = base;
  while (wide.size() + 2 <= 2048) wide += "\u00E9";
  EXPECT_TRUE(validate_link(wide).has_value());
  EXPECT_EQ(validate_link(wide + "\u00E9").error(), LinkError::TooLong);
}

TEST(ValidateLink, CodesAndMessages) {
  const struct {
    LinkError error;
    std::string_view code;
    std::string_view message;
  } cases[] = {
      {LinkError::Empty, "empty", "the link is empty"},
      {LinkError::TooLong, "too_long", "the link is too long"},
      {LinkError::Malformed, "malformed", "this doesn't look like a complete link"},
      {LinkError::UnsupportedScheme, "unsupported_scheme",
       "only http and https links are supported"},
      {LinkError::MissingHost, "missing_host", "the link has no host"},
      {LinkError::ContainsCredentials, "contains_credentials",
       "links containing a user name or password are not accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(c.error), c.code);
    EXPECT_EQ(message(c.error), c.message);
  }
}

TEST(ValidateLink, HostTextIsLowerCaseAsciiWithBracketedIpv6) {
  EXPECT_EQ(host_text(*validate_link("https://WWW.Example.COM/x")), "www.example.com");
  EXPECT_EQ(host_text(*validate_link("https://ÉCOLE.fr/")), "xn--cole-9oa.fr");
  EXPECT_EQ(host_text(*validate_link("http://[0:0::1]/")), "[::1]");
}

TEST(CheckPageLink, LooserRulesAndNoFragment) {
  auto with_login = check_page_link("https://user:pw@example.com/page#section");
  ASSERT_TRUE(with_login.has_value());
  EXPECT_EQ(with_login->href(), "https://user:pw@example.com/page");
  EXPECT_EQ(validate_link("https://example.com/page#section")->href(),
            "https://example.com/page#section");

  EXPECT_FALSE(check_page_link("ftp://example.com/").has_value());
  EXPECT_FALSE(check_page_link("not a link").has_value());
  EXPECT_FALSE(check_page_link("").has_value());

  const std::string base = "https://example.com/";
  const std::string exact = base + std::string(4096 - base.size(), 'p');
  EXPECT_TRUE(check_page_link(exact).has_value());
  EXPECT_FALSE(check_page_link(exact + "p").has_value());
  // The limit applies to the text as given, spaces included.
  EXPECT_FALSE(check_page_link(" " + exact).has_value());
}

}  // namespace
}  // namespace lumeroa::links
