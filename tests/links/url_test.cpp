// SPDX-License-Identifier: GPL-3.0-or-later
#include "links/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeroa::links {
namespace {

using namespace std::string_view_literals;

// An input and the href it must serialize to; nullopt means parsing must fail.
struct HrefCase {
  std::string_view input;
  std::optional<std::string_view> href;
};

constexpr std::nullopt_t kFails = std::nullopt;

// Besides the expected href, every result must survive a second parse unchanged: the parser and
// serializer are meant to be idempotent, and a mismatch there points at a serializer bug.
void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const HrefCase& test_case : cases) {
    SCOPED_TRACE(testing::Message() << "input: \"" << test_case.input << "\"");
    const std::optional<Url> url = parse_url(test_case.input);
    if (!test_case.href) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed to parse, expected " << *test_case.href;
      continue;
    }
    EXPECT_EQ(url->href(), *test_case.href);
    const std::optional<Url> reparsed = parse_url(url->href());
    if (!reparsed) {
      ADD_FAILURE() << "href does not parse again: " << url->href();
      continue;
    }
    EXPECT_EQ(reparsed->href(), url->href());
  }
}

// The example tables in the URL Standard (URL parsing, validation errors, host parsing).
TEST(UrlParse, StandardExampleUrls) {
  expect_hrefs({
      {"https:example.org", "https://example.org/"},
      {"https://////example.com///", "https://example.com///"},
      {"https://example.com/././foo", "https://example.com/foo"},
      {"hello:world", "hello:world"},
      {"file:///C|/demo", "file:///C:/demo"},
      {"file://localhost/", "file:///"},
      {"file://loc%61lhost/", "file:///"},
      {"https://user:password@example.org/", "https://user:password@example.org/"},
      {"https://example.org/foo bar", "https://example.org/foo%20bar"},
      {"https://EXAMPLE.com/../x", "https://example.com/x"},
      {"https://ex ample.org/", kFails},
      {"example", kFails},
      {"https://example.com:demo", kFails},
      {"http://[www.example.com]/", kFails},
      {"https://example.org//", "https://example.org//"},
      {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", "https://example/%?%#%"},
      {"https://example/%25?%25#%25", "https://example/%25?%25#%25"},
      {"urn:isbn:9780307476463", "urn:isbn:9780307476463"},
      {"git://github.com/whatwg/url.git", "git://github.com/whatwg/url.git"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
  });
}

TEST(UrlParse, StandardValidationErrorExamples) {
  expect_hrefs({
      // Recoverable: the URL is still produced.
      {"https://exam%70le.org", "https://example.org/"},
      {"https://127.0.0.1./", "https://127.0.0.1/"},
      {"https://1.2.3/", "https://1.2.0.3/"},
      {"https://127.0.0x0.1", "https://127.0.0.1/"},
      {"https://[::01]", "https://[::1]/"},
      {"https://example.org/>", "https://example.org/%3E"},
      {" https://example.org ", "https://example.org/"},
      {"ht\ntps://example.org", "https://example.org/"},
      {"https://example.org/%s", "https://example.org/%s"},
      {"file:c:/my-secret-folder", "file:///c:/my-secret-folder"},
      {"https://example.org\\path\\to\\file", "https://example.org/path/to/file"},
      {"https://user@example.org", "https://user@example.org/"},
      {"ssh://user@example.org", "ssh://user@example.org"},
      {"file://c:", "file:///c:"},
      // Fatal.
      {"https://exa%23mple.org", kFails},
      {"foo://exa[mple.org", kFails},
      {"https://1.2.3.4.5/", kFails},
      {"https://test.42", kFails},
      {"https://255.255.4000.1", kFails},
      {"https://[::1", kFails},
      {"https://[:1]", kFails},
      {"https://[1:2:3:4:5:6:7:8:9]", kFails},
      {"https://[1::1::1]", kFails},
      {"https://[1:2:3!:4]", kFails},
      {"https://[1:2:3:]", kFails},
      {"https://[1:2:3]", kFails},
      {"https://[1:1:1:1:1:1:1:127.0.0.1]", kFails},
      {"https://[ffff::.0.0.1]", kFails},
      {"https://[ffff::127.0.xyz.1]", kFails},
      {"https://[ffff::127.0xyz]", kFails},
      {"https://[ffff::127.00.0.1]", kFails},
      {"https://[ffff::127.0.0.1.2]", kFails},
      {"https://[ffff::127.0.0.4000]", kFails},
      {"https://[ffff::127.0.0]", kFails},
      {"💩", kFails},
      {"https://#fragment", kFails},
      {"https://:443", kFails},
      {"https://user:pass@", kFails},
      {"https://example.org:70000", kFails},
      {"https://example.org:7z", kFails},
  });
}

// The host parser's examples, through a special scheme (domain rules) and a non-special one
// (opaque hosts).
TEST(UrlParse, StandardHostExamples) {
  expect_hrefs({
      {"http://EXAMPLE.COM/", "http://example.com/"},
      {"foo://EXAMPLE.COM/", "foo://EXAMPLE.COM/"},
      {"http://example%2Ecom/", "http://example.com/"},
      {"foo://example%2Ecom/", "foo://example%2Ecom/"},
      {"http://faß.example/", "http://xn--fa-hia.example/"},
      {"foo://faß.example/", "foo://fa%C3%9F.example/"},
      {"http://0/", "http://0.0.0.0/"},
      {"foo://0/", "foo://0/"},
      {"http://%30/", "http://0.0.0.0/"},
      {"foo://%30/", "foo://%30/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"foo://0x/", "foo://0x/"},
      {"http://0xffffffff/", "http://255.255.255.255/"},
      {"foo://0xffffffff/", "foo://0xffffffff/"},
      {"http://[0:0::1]/", "http://[::1]/"},
      {"foo://[0:0::1]/", "foo://[::1]/"},
      {"http://[0:0::1%5D/", kFails},
      {"foo://[0:0::1%5D/", kFails},
      {"http://[0:0::%31]/", kFails},
      {"foo://[0:0::%31]/", kFails},
      {"http://09/", kFails},
      {"foo://09/", "foo://09/"},
      {"http://example.255/", kFails},
      {"foo://example.255/", "foo://example.255/"},
      {"http://example^example/", kFails},
      {"foo://example^example/", kFails},
  });
}

TEST(UrlParse, Ipv4Forms) {
  expect_hrefs({
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://0XC0.0X00A80001/", "http://192.168.0.1/"},
      {"http://3232235521/", "http://192.168.0.1/"},
      {"http://192.11010049/", "http://192.168.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://00/", "http://0.0.0.0/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
      {"http://０Ｘｃ０．０２５０．０１", "http://192.168.0.1/"},
      // Only the last part may exceed 255, and it must fit the bytes that remain.
      {"http://1.2.65535/", "http://1.2.255.255/"},
      {"http://1.2.65536/", kFails},
      {"http://1.16777216/", kFails},
      {"http://256.256.256.256/", kFails},
      {"http://256.1/", kFails},
      {"http://4294967296/", kFails},
      {"http://0x100000000/", kFails},
      {"http://99999999999999999999999/", kFails},
      {"http://1.2.3.09/", kFails},
      {"http://08/", kFails},
      {"http://0x1g.1/", kFails},
      {"http://1.2.3.4.5/", kFails},
      {"http://1..2/", kFails},
      {"http://foo.09/", kFails},
      {"http://foo.0x4/", kFails},
      // Not ending in a number: these are domains.
      {"http://foo.0x1g/", "http://foo.0x1g/"},
      {"http://1.2.3.a/", "http://1.2.3.a/"},
      {"http://foo.09../", "http://foo.09../"},
      {"http://0x7f.1a/", "http://0x7f.1a/"},
  });
}

TEST(UrlParse, Ipv6Forms) {
  expect_hrefs({
      {"http://[::1]/", "http://[::1]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[0:0::1]/", "http://[::1]/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
      {"http://[0:0:0:0:0:0:13.1.68.3]/", "http://[::d01:4403]/"},
      {"http://[1:1:1:1:1:1:127.0.0.1]/", "http://[1:1:1:1:1:1:7f00:1]/"},
      {"http://[2001:DB8:0000:0:1::]:8080/", "http://[2001:db8:0:0:1::]:8080/"},
      {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
      // The longest zero run is compressed; the first one wins a tie; a lone zero stays.
      {"http://[0:f:0:0:f:f:0:0]/", "http://[0:f::f:f:0:0]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:3:0:0:4]/", "http://[1::2:3:0:0:4]/"},
      {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
      {"non-special://[1:2:0:0:5:0:0:0]/", "non-special://[1:2:0:0:5::]/"},
      {"http://[::1]:443/", "http://[::1]:443/"},
      {"http://[1::2::3]/", kFails},
      {"http://[:1]/", kFails},
      {"http://[1:]/", kFails},
      {"http://[12345::]/", kFails},
      {"http://[g::1]/", kFails},
      {"http://[::1.2.3.]/", kFails},
      {"http://[::1.2.3.4x]/", kFails},
      {"http://[::1.2.3.256]/", kFails},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]/", kFails},
      {"http://[]/", kFails},
      {"http://[::1]x/", kFails},
      {"http://[::1/", kFails},
      {"http://[::１]/", kFails},
  });
}

TEST(UrlParse, InternationalDomainNames) {
  expect_hrefs({
      {"http://bücher.de/", "http://xn--bcher-kva.de/"},
      {"http://BÜCHER.DE/", "http://xn--bcher-kva.de/"},
      {"http://b%C3%BCcher.de/", "http://xn--bcher-kva.de/"},
      {"http://ｅｘａｍｐｌｅ.ｃｏｍ/", "http://example.com/"},
      {"http://www.foo。bar.com/", "http://www.foo.bar.com/"},
      {"http://☕.example/", "http://xn--53h.example/"},
      {"http://💩.la/", "http://xn--ls8h.la/"},
      {"http://GOO\u200b\u2060\ufeffgoo.com/", "http://googoo.com/"},
      {"http://a\u00adb/", "http://ab/"},
      {"http://ab\u0301c.\u05d0/", "http://xn--abc-ldc.xn--4db/"},
      {"http://\u0915\u094d\u200c\u0937/", "http://xn--11b2ezcs70k/"},  // joiner after virama
      // Hyphen and DNS length rules are off.
      {"http://-bücher-.de/", "http://xn---bcher--o2a.de/"},
      {"http://ab--cö.de/", "http://xn--ab--c-nua.de/"},
      {"http://bücher..de/", "http://xn--bcher-kva..de/"},
      // An "xn--" label (in any letter case) is Punycode that must decode to a valid label,
      // also in an all-ASCII domain; other ASCII domains are only lower-cased.
      {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
      {"http://xn--a.com/", kFails},
      {"http://a.b.c.xn--pokxncvks/", kFails},
      {"http://10.0.0.XN--pokxncvks/", kFails},
      {"http://xn--/", kFails},
      {"http://Exn--ample.COM/", "http://exn--ample.com/"},
      // Rejected by UTS #46 processing.
      {"http://xn--a.bücher.de/", kFails},  // invalid Punycode next to a Unicode label
      {"http://a\u200db/", kFails},         // joiner without a virama before it
      {"http://a\u05d0/", kFails},          // left-to-right label with a Hebrew letter
      {"http://\u0300a/", kFails},          // label starting with a combining mark
      {"http://\ufdd0zyx.com/", kFails},    // noncharacter
      {"http://\u00ad/", kFails},           // maps to nothing: empty domain
      {"http://%C3%28/", kFails},           // percent-decodes to invalid UTF-8
      {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com/", kFails},  // full-width '%' maps to '%'
      {"http://＜b/", kFails},                              // full-width '<' maps to '<'
  });
}

TEST(UrlParse, DomainLengthLimitsDoNotApply) {
  const std::string label = "ü" + std::string(70, 'a');
  const std::optional<Url> url = parse_url("https://" + label + ".de/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, "xn--" + std::string(70, 'a') + "-tgh.de");

  const std::string long_ascii = std::string(300, 'b') + ".com";
  const std::optional<Url> long_url = parse_url("https://" + long_ascii + "/");
  ASSERT_TRUE(long_url.has_value());
  EXPECT_EQ(long_url->host, long_ascii);
}

TEST(UrlParse, ForbiddenHostCodePoints) {
  expect_hrefs({
      {"http://a<b/", kFails},
      {"http://a>b/", kFails},
      {"http://a^b/", kFails},
      {"http://a|b/", kFails},
      {"http://a b/", kFails},
      {"http://a%b/", kFails},
      {"http://a%25b/", kFails},
      {"http://a%00b/", kFails},
      {"http://a%20b/", kFails},
      {"http://a\177b/", kFails},
      {"http://a%7Fb/", kFails},
      {"http://a\001b/", kFails},
      {"http://a%2Fb/", kFails},
      {"http://a%3A80/", kFails},
      {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
      // Opaque hosts allow '%' and controls (encoded), but not the host delimiters.
      {"foo://a<b/", kFails},
      {"foo://a b/", kFails},
      {"foo://a^b/", kFails},
      {"foo://a|b/", kFails},
      {"foo://a%b/", "foo://a%b/"},
      {"foo://a\177b/", "foo://a%7Fb/"},
      {"sc://\x1f!\"$&'()*+,-.;=_`{}~/", "sc://%1F!\"$&'()*+,-.;=_`{}~/"},
      {"sc://ñ", "sc://%C3%B1"},
  });
}

TEST(UrlParse, PercentEncodingPerComponent) {
  expect_hrefs({
      // Userinfo: the widest set; a second ':' and an earlier '@' are data.
      {"http://u;=[]|^{}\"<> `:p:;@x@h/",
       "http://u%3B%3D%5B%5D%7C%5E%7B%7D%22%3C%3E%20%60:p%3A%3B%40x@h/"},
      {"http://!$&'()*+,-.~_:%41@h/", "http://!$&'()*+,-.~_:%41@h/"},
      {"http://ü:€@h/", "http://%C3%BC:%E2%82%AC@h/"},
      {"http://Say what‽@h/", "http://Say%20what%E2%80%BD@h/"},
      // Path.
      {"http://h/a b\"<>^`{}|'!$&()*+,;=:@[]~%",
       "http://h/a%20b%22%3C%3E%5E%60%7B%7D|'!$&()*+,;=:@[]~%"},
      {"foo://h/a b\"<>^`{}|\\'x", "foo://h/a%20b%22%3C%3E%5E%60%7B%7D|\\'x"},
      {"http://h/ü€", "http://h/%C3%BC%E2%82%AC"},
      {"http://h/\x01\x7f", "http://h/%01%7F"},
      {"http://h/a\0b"sv, "http://h/a%00b"},
      // Query: "'" only for special schemes; '`', '{', '}' never.
      {"http://h/?a b\"<>'`{}^|\\?", "http://h/?a%20b%22%3C%3E%27`{}^|\\?"},
      {"ws://h/?'", "ws://h/?%27"},
      {"foo://h/?a b\"<>'`", "foo://h/?a%20b%22%3C%3E'`"},
      {"mailto:x?'", "mailto:x?'"},
      {"http://h/?ü", "http://h/?%C3%BC"},
      // Fragment: '`' is encoded here, '#' is not.
      {"http://h/#a b\"<>`'{}#?", "http://h/#a%20b%22%3C%3E%60'{}#?"},
      {"foo:x#\x01ü", "foo:x#%01%C3%BC"},
      // Opaque paths only encode controls and non-ASCII.
      {"mailto:a b\"<>`{}^|ü\x7f", "mailto:a b\"<>`{}^|%C3%BC%7F"},
      {"data:text/plain,hi there ?x", "data:text/plain,hi there%20?x"},
      {"a: b #c", "a: b%20#c"},
      {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
  });
}

TEST(UrlParse, Ports) {
  expect_hrefs({
      {"http://example.com:80/", "http://example.com/"},
      {"https://x:443", "https://x/"},
      {"ws://h:80/", "ws://h/"},
      {"wss://h:443/", "wss://h/"},
      {"ftp://h:21/", "ftp://h/"},
      {"https://x:80/", "https://x:80/"},
      {"http://x:443/", "http://x:443/"},
      {"ftp://h:22/", "ftp://h:22/"},
      {"http://h:8080/", "http://h:8080/"},
      {"http://h:0/", "http://h:0/"},
      {"http://h:65535/", "http://h:65535/"},
      {"http://h:00080/", "http://h/"},
      {"http://h:000000000000000000000008080/", "http://h:8080/"},
      {"http://h:/", "http://h/"},
      {"http://h:80?q", "http://h/?q"},
      {"http://h:80#f", "http://h/#f"},
      {"http://h:81\\p", "http://h:81/p"},
      {"foo://h:80/", "foo://h:80/"},
      {"foo://h:/", "foo://h/"},
      {"http://h:65536/", kFails},
      {"http://h:99999999999999999999/", kFails},
      {"http://h:8 0/", kFails},
      {"http://h:-1/", kFails},
      {"http://h:80x/", kFails},
      {"http://h:1:2/", kFails},
      {"http://:80/", kFails},
      {"sc://:80/", kFails},
      {"file://h:80/", kFails},
  });
}

TEST(UrlParse, Credentials) {
  expect_hrefs({
      {"http://user:pass@host/", "http://user:pass@host/"},
      {"http://:pass@host/", "http://:pass@host/"},
      {"http://user@host/", "http://user@host/"},
      {"http://@host/", "http://host/"},
      {"http://user:@host/", "http://user@host/"},
      {"http://:@host/", "http://host/"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
      {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
      {"http::@c:29", "http://c:29/"},
      {"http://user:pass@h:80/", "http://user:pass@h/"},
      {"sc://user@h", "sc://user@h"},
      {"http://u@[::1]:81/", "http://u@[::1]:81/"},
      // Credentials need a host after them.
      {"http://user@/", kFails},
      {"http://user:pass@", kFails},
      {"http://user@:80/", kFails},
      {"sc://user@/", kFails},
      {"sc://@/", kFails},
  });
}

TEST(UrlParse, DotSegments) {
  expect_hrefs({
      {"http://h/a/b/../c", "http://h/a/c"},
      {"http://h/a/./b", "http://h/a/b"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/b/.", "http://h/a/b/"},
      {"http://h/..", "http://h/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a/b/../%2e%2E/c", "http://h/c"},
      {"http://h/a/b/.%2E/c", "http://h/a/c"},
      {"http://h/a/b/%2e./c", "http://h/a/c"},
      {"http://h/a/%2E/b", "http://h/a/b"},
      {"http://h/a/b/%2e%2e", "http://h/a/"},
      {"http://h/a/b/..?q", "http://h/a/?q"},
      {"http://h/a/b/.#f", "http://h/a/b/#f"},
      {"http://h/a\\b\\..\\c", "http://h/a/c"},
      {"http://h////../..", "http://h//"},
      // Not dot segments.
      {"http://h/a/%2e%2", "http://h/a/%2e%2"},
      {"http://h/a/...", "http://h/a/..."},
      {"http://h/a/..b", "http://h/a/..b"},
      {"http://h/foo%2Ehtml", "http://h/foo%2Ehtml"},
      {"http://h/a/%252e/b", "http://h/a/%252e/b"},
      // Non-special: '/' separates, '\' does not.
      {"foo://h/a/../b", "foo://h/b"},
      {"foo://h/a\\..\\b", "foo://h/a\\..\\b"},
      {"foo:/a/../..//b", "foo:/.//b"},
      {"javascript:/../x", "javascript:/x"},
  });
}

TEST(UrlParse, SlashesAndBackslashes) {
  expect_hrefs({
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:/\\/\\example.com/", "http://example.com/"},
      {"http:example.com/a", "http://example.com/a"},
      {"http:/example.com/", "http://example.com/"},
      {"http:////example.com/", "http://example.com/"},
      {"http://h\\a?b\\c#d\\e", "http://h/a?b\\c#d\\e"},
      {"http://host", "http://host/"},
      {"http://host?q", "http://host/?q"},
      {"http://host#f", "http://host/#f"},
      {"foo:\\\\h\\a", "foo:\\\\h\\a"},
      {"foo:/\\h", "foo:/\\h"},
      {"http:", kFails},
      {"http:/", kFails},
      {"http://", kFails},
      {"http:///", kFails},
      {"http://?", kFails},
  });
}

TEST(UrlParse, FileUrls) {
  expect_hrefs({
      {"file:/C|/", "file:///C:/"},
      {"file://C|/", "file:///C:/"},
      {"file://c:/x", "file:///c:/x"},
      {"file:C|/m/", "file:///C:/m/"},
      {"file:c:\\foo\\bar.html", "file:///c:/foo/bar.html"},
      {"file:///C:/../..", "file:///C:/"},
      {"file:///C:/a/../../b", "file:///C:/b"},
      {"file:///a/C|/", "file:///a/C|/"},
      {"file:///Ca:/", "file:///Ca:/"},
      {"file:///./y:", "file:///y:"},
      {"file://example.net/C:/", "file://example.net/C:/"},
      {"file://1.2.3.4/C:/", "file://1.2.3.4/C:/"},
      {"file://[1::8]/C:/", "file://[1::8]/C:/"},
      {"file://0x7f.1/", "file://127.0.0.1/"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file://H%41/", "file://ha/"},
      {"file://bücher.de/", "file://xn--bcher-kva.de/"},
      {"File://x/y", "file://x/y"},
      {"file:", "file:///"},
      {"file:/a", "file:///a"},
      {"file:a", "file:///a"},
      {"file:..", "file:///"},
      {"file:?q=v", "file:///?q=v"},
      {"file:#frag", "file:///#frag"},
      {"file:\\\\//", "file:////"},
      {"file:////x", "file:////x"},
      {"file://localhost:80/", kFails},
      {"file://host|name/", kFails},
      {"file://a b/", kFails},
  });
}

TEST(UrlParse, NonSpecialUrls) {
  expect_hrefs({
      {"mailto:a@b", "mailto:a@b"},
      {"foo://Host/x", "foo://Host/x"},
      {"SC://H/X", "sc://H/X"},
      {"sc:", "sc:"},
      {"sc:/", "sc:/"},
      {"sc://", "sc://"},
      {"sc:///", "sc:///"},
      {"sc://h", "sc://h"},
      {"sc://h/", "sc://h/"},
      {"sc://?x", "sc://?x"},
      {"sc://#x", "sc://#x"},
      {"sc::a@example.net", "sc::a@example.net"},
      {"sc:\\../", "sc:\\../"},
      {"sc://[::1]:5/", "sc://[::1]:5/"},
      {"a+b-c.d:x", "a+b-c.d:x"},
      {"A1:x", "a1:x"},
      {"blob:https://example.com/1234", "blob:https://example.com/1234"},
      // Not a scheme, and there is no base URL to fall back on.
      {"example.com/path", kFails},
      {"/path", kFails},
      {"//host/path", kFails},
      {"1a:x", kFails},
      {"a_b:x", kFails},
      {"a b:x", kFails},
      {"+a:x", kFails},
      {"http", kFails},
      {"sc://a[b/", kFails},
  });
}

TEST(UrlParse, InputCleanup) {
  expect_hrefs({
      {"\t ht\ttp://exa\nmple.com/pa\rth?q\t#f\n", "http://example.com/path?q#f"},
      {"  http://h/  ", "http://h/"},
      {"\x01\x1f http://h/\x00\x02"sv, "http://h/"},
      {"http://h/a b  ", "http://h/a%20b"},
      {"http://[::\n1]/", "http://[::1]/"},
      {"http://h:8\t1/", "http://h:81/"},
      {"http://h\0/"sv, kFails},
      {"\x7fhttp://h/", kFails},      // DEL is not trimmed
      {"\xc2\xa0http://h/", kFails},  // nor is a non-ASCII space
      {"http://h/\xc2\xa0", "http://h/%C2%A0"},
      {"", kFails},
      {" \t\n ", kFails},
  });
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacter) {
  expect_hrefs({
      {"http://h/\xff", "http://h/%EF%BF%BD"},
      {"http://h/a\xc3(", "http://h/a%EF%BF%BD("},
      {"http://h/\xe2\x82", "http://h/%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xc0\xaf", "http://h/%EF%BF%BD%EF%BF%BD"},  // overlong '/'
      {"http://h/\xf4\x90\x80\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xed\xa0\x80", "http://h/%EF%BF%BD"},         // encoded surrogate
      {"http://h/\xf0\x9f\x92\xa9", "http://h/%F0%9F%92%A9"},  // valid, for contrast
      {"http://h/\xc3\t\xa9", "http://h/%EF%BF%BD%EF%BF%BD"},  // not joined across a tab
      {"http://h/?\xff#\xff", "http://h/?%EF%BF%BD#%EF%BF%BD"},
      {"mailto:\xff", "mailto:%EF%BF%BD"},
      {"http://\xff@h/", "http://%EF%BF%BD@h/"},
      {"foo://\xff/", "foo://%EF%BF%BD/"},
      {"http://\xff/", kFails},
      {"http://%ff/", kFails},
  });
}

// The components table of the URL Standard, checked field by field.
TEST(UrlParse, Components) {
  const std::optional<Url> plain = parse_url("https://example.com/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->scheme, "https");
  EXPECT_EQ(plain->host_kind, HostKind::Domain);
  EXPECT_EQ(plain->host, "example.com");
  EXPECT_FALSE(plain->port.has_value());
  EXPECT_FALSE(plain->opaque_path);
  EXPECT_EQ(plain->path_segments, std::vector<std::string>{""});
  EXPECT_FALSE(plain->query.has_value());
  EXPECT_FALSE(plain->fragment.has_value());

  const std::optional<Url> full = parse_url("https://localhost:8000/search?q=text#hello");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->host, "localhost");
  EXPECT_EQ(full->port, std::optional<std::uint16_t>{8000});
  EXPECT_EQ(full->path_segments, std::vector<std::string>{"search"});
  EXPECT_EQ(full->query, std::optional<std::string>{"q=text"});
  EXPECT_EQ(full->fragment, std::optional<std::string>{"hello"});

  const std::optional<Url> urn = parse_url("urn:isbn:9780307476463");
  ASSERT_TRUE(urn.has_value());
  EXPECT_EQ(urn->scheme, "urn");
  EXPECT_EQ(urn->host_kind, HostKind::None);
  EXPECT_TRUE(urn->opaque_path);
  EXPECT_EQ(urn->opaque_path_text, "isbn:9780307476463");
  EXPECT_TRUE(urn->path_segments.empty());

  const std::optional<Url> file = parse_url("file:///ada/Analytical%20Engine/README.md");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->host_kind, HostKind::Empty);
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->path_segments,
            (std::vector<std::string>{"ada", "Analytical%20Engine", "README.md"}));

  const std::optional<Url> credentials = parse_url("http://us%20er:p:w@h/");
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->username, "us%20er");
  EXPECT_EQ(credentials->password, "p%3Aw");
}

TEST(UrlParse, HostKinds) {
  struct Case {
    std::string_view input;
    HostKind kind;
    std::string_view host;
  };
  const Case cases[] = {
      {"http://Example.com/", HostKind::Domain, "example.com"},
      {"http://127.1/", HostKind::Ipv4, "127.0.0.1"},
      {"http://[::1]/", HostKind::Ipv6, "[::1]"},
      {"foo://[::1]/", HostKind::Ipv6, "[::1]"},
      {"foo://Example/", HostKind::Opaque, "Example"},
      {"foo://127.1/", HostKind::Opaque, "127.1"},
      {"foo:///x", HostKind::Empty, ""},
      {"file:///x", HostKind::Empty, ""},
      {"file://localhost/x", HostKind::Empty, ""},
      {"file://h/x", HostKind::Domain, "h"},
      {"mailto:x", HostKind::None, ""},
      {"foo:/x", HostKind::None, ""},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.input);
    const std::optional<Url> url = parse_url(test_case.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind, test_case.kind);
    EXPECT_EQ(url->host, test_case.host);
    EXPECT_EQ(url->has_host(), test_case.kind != HostKind::None);
  }
}

TEST(UrlAccessors, PathnameAndFragmentlessHref) {
  struct Case {
    std::string_view input;
    std::string_view pathname;
    std::string_view without_fragment;
  };
  const Case cases[] = {
      {"http://h", "/", "http://h/"},     {"http://h/a/b?q#f", "/a/b", "http://h/a/b?q"},
      {"http://h/?#", "/", "http://h/?"}, {"mailto:a@b#f", "a@b", "mailto:a@b"},
      {"foo:/.//x", "//x", "foo:/.//x"},  {"foo://h", "", "foo://h"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.input);
    const std::optional<Url> url = parse_url(test_case.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname(), test_case.pathname);
    EXPECT_EQ(url->href_without_fragment(), test_case.without_fragment);
  }
}

TEST(UrlAccessors, SchemeDependentFacts) {
  struct Case {
    std::string_view input;
    bool special;
    bool credentials;
    std::optional<std::uint16_t> effective_port;
  };
  const Case cases[] = {
      {"HTTPS://h", true, false, 443},
      {"https://h:8443", true, false, 8443},
      {"ws://h", true, false, 80},
      {"ftp://h", true, false, 21},
      {"file:///x", true, false, std::nullopt},
      {"foo://h", false, false, std::nullopt},
      {"foo://h:70", false, false, 70},
      {"http://@h/", true, false, 80},
      {"http://:p@h/", true, true, 80},
      {"http://u@h/", true, true, 80},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.input);
    const std::optional<Url> url = parse_url(test_case.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->is_special(), test_case.special);
    EXPECT_EQ(url->includes_credentials(), test_case.credentials);
    EXPECT_EQ(url->effective_port(), test_case.effective_port);
  }
}

TEST(DomainToAscii, LenientUts46) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"EXAMPLE.com", "example.com"},
      {"Bücher.de", "xn--bcher-kva.de"},
      {"ＡＢＣ", "abc"},
      {"a.b.", "a.b."},
      {"xn--a", std::nullopt},  // an "xn--" label must be valid Punycode
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"a b", std::nullopt},
      {"a%41", std::nullopt},  // no percent-decoding at this level
      {"", std::nullopt},
      {"\u00ad", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const std::optional<std::string> want =
        expected ? std::optional<std::string>(*expected) : std::nullopt;
    EXPECT_EQ(domain_to_ascii(input), want);
  }
}

}  // namespace
}  // namespace lumeroa::links
