// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/assets/embedded_assets.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets/content_types.h"

namespace lumeroa::shell {
namespace {

// Both page tests lean on this list: one loads each entry and inspects its scripts, the other
// takes its length as the least number of references to find.
constexpr std::string_view kPages[] = {"/index.html", "/browser.html", "/browser-overlay.html"};

// Takes a copy, so the caller's text keeps its case. The lambda receives unsigned char because
// std::tolower is undefined for negative values, which UTF-8 bytes are where char is signed.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Returns capture group 1 of each match in text order, so a pattern passed here needs its wanted
// part in the first group. The iterator refers to both arguments, while the results are copies.
std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

TEST(EmbeddedAssets, PagesAreHtmlThatLoadsOnlyBundledScripts) {
  // Group 1 is the attribute text up to the first ">". A bare <script> yields an empty string,
  // which then has no src and fails the size check below.
  const std::regex script_tag(R"(<script\b([^>]*)>)", std::regex::icase);
  const std::regex src(R"(\bsrc\s*=\s*["']?([^"'\s>]+))", std::regex::icase);
  for (std::string_view page : kPages) {
    SCOPED_TRACE(page);
    const auto file = load_embedded_asset(page);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content_type, "text/html; charset=utf-8");
    EXPECT_TRUE(lower(file->body).starts_with("<!doctype html>"));

    const std::vector<std::string> scripts = matches(file->body, script_tag);
    // Without this, a page with no script tags would pass because the loop below never runs.
    EXPECT_FALSE(scripts.empty());
    for (const std::string& attributes : scripts) {
      // Inline scripts would not run under the pages' policy (script-src 'self').
      const std::vector<std::string> sources = matches(attributes, src);
      ASSERT_EQ(sources.size(), 1u) << "script without src: " << attributes;
      EXPECT_TRUE(sources[0].starts_with("/assets/")) << sources[0];
    }
  }
}

// Everything a page, a style sheet or a script loads is in the table: the pages name their
// scripts, style sheets, preloads and icon by absolute path, and the scripts import shared
// chunks relatively.
TEST(EmbeddedAssets, EveryReferencedFileIsEmbedded) {
  const auto all = embedded_asset_paths();
  const std::set<std::string_view> paths(all.begin(), all.end());
  // Only quoted values starting with "/" are captured, so fragments and https: addresses are not
  // looked up.
  const std::regex html_link(R"(\b(?:src|href)\s*=\s*["'](/[^"']*)["'])", std::regex::icase);
  // The opening "(" covers unquoted style sheet references such as url(/assets/a.woff2).
  const std::regex bundled(R"(["'(](/assets/[^"')\s]+))");
  // The name may hold no slash: "./chunk-a1.js" gives chunk-a1.js, which is looked up as
  // /assets/chunk-a1.js.
  const std::regex relative(R"(["'`]\./([A-Za-z0-9_.-]+\.(?:js|css))["'`])");

  std::size_t references = 0;
  const auto expect_embedded = [&](const std::string& target) {
    ++references;
    EXPECT_TRUE(paths.contains(target)) << target;
  };
  for (std::string_view path : all) {
    SCOPED_TRACE(path);
    const auto file = load_embedded_asset(path);
    ASSERT_TRUE(file);
    if (file->content_type.starts_with("text/html")) {
      for (const std::string& target : matches(file->body, html_link)) expect_embedded(target);
    }
    for (const std::string& target : matches(file->body, bundled)) expect_embedded(target);
    if (file->content_type.starts_with("text/javascript")) {
      for (const std::string& target : matches(file->body, relative)) {
        expect_embedded("/assets/" + target);
      }
    }
  }
  // Guards against patterns that match nothing, which would leave the loop with nothing to check.
  EXPECT_GE(references, std::size(kPages));
}

TEST(EmbeddedAssets, EveryEntryDecompressesUnderItsOwnContentType) {
  const auto all = embedded_asset_paths();
  EXPECT_TRUE(std::ranges::is_sorted(all));
  std::set<std::string_view> types;
  for (std::string_view path : all) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(path.starts_with("/"));
    EXPECT_EQ(path.find("/../"), std::string_view::npos);
    const auto file = load_embedded_asset(path);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->body.empty());
    // Ties the stored type to the extension rule, whose results the next test pins case by case.
    EXPECT_EQ(file->content_type, asset_content_type(path));
    types.insert(file->content_type);
  }
  // Shows that the loop really met scripts and style sheets; an empty table would otherwise pass.
  EXPECT_TRUE(types.contains("text/javascript; charset=utf-8"));
  EXPECT_TRUE(types.contains("text/css; charset=utf-8"));
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  // The last extension decides, in either case: app.js.map is JSON, not a script. A leading dot in
  // a name or a dot in a folder gives no extension, and unlisted extensions fall back to
  // application/octet-stream.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main-AbC1.js", "text/javascript; charset=utf-8"},
      {"/assets/chunk.mjs", "text/javascript; charset=utf-8"},
      {"/assets/theme.CSS", "text/css; charset=utf-8"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/photo.JPEG", "image/jpeg"},
      {"/assets/app.js.map", "application/json"},
      {"/assets/data.bin", "application/octet-stream"},
      {"/assets/.hidden", "application/octet-stream"},
      {"/assets/no-extension", "application/octet-stream"},
      {"/assets.d/readme", "application/octet-stream"},
      {"/assets/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(asset_content_type(path), type) << path;
}

TEST(EmbeddedAssets, OnlyExactPathsAreFound) {
  // Proves the page exists, so the misses below come from the spelling alone.
  ASSERT_TRUE(load_embedded_asset("/index.html"));
  for (std::string_view path : {
           "",
           "/",
           "index.html",
           "/nothing.html",
           "/assets",
           "/assets/",
           "/INDEX.HTML",
           "/index.html/",
           "/index.html?token=x",
           "/%69ndex.html",
           "//index.html",
           "/./index.html",
           "/../index.html",
           "/assets/../index.html",
           "/assets/..%2Findex.html",
           "..",
       }) {
    EXPECT_FALSE(load_embedded_asset(path)) << path;
  }
  // The path is 11 characters and the NUL is the twelfth. Without the explicit length the string
  // would end before the NUL and name the real page.
  const std::string with_nul("/index.html\0", 12);
  EXPECT_FALSE(load_embedded_asset(with_nul));
}

}  // namespace
}  // namespace lumeroa::shell
