// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session_store.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::app {
namespace {

namespace fs = std::filesystem;
using downloads::Cookie;
using testing::TempDir;

// The mask drops the file type: a folder with st_mode 040700 gives 0700. If `stat` fails, the
// zeroed struct gives 0, so the caller's comparison fails too.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// What a browser holds after signing in to two sites on this machine and one elsewhere.
std::vector<Cookie> signed_in() {
  // Expiry counts in seconds, so the milliseconds are divided first. An hour ahead keeps these
  // cookies valid throughout a test. The order of the list matters, as tests pick entries 0 and 3
  // by index.
  const std::int64_t later = core::now_ms() / 1000 + 3600;
  return {{.domain = "127.0.0.1", .name = "session", .value = "first-secret"},
          {.domain = "localhost", .expires = later, .name = "other", .value = "second-secret"},
          {.domain = "example.org",
           .include_subdomains = true,
           .expires = later + 60,
           .name = "sid",
           .value = "third-secret"},
          {.domain = "www.example.org", .expires = later, .name = "pref", .value = "dark"}};
}

// Each `open()` builds a new store on the same profile folder, which is how the tests play a
// restart: what the new store knows, it has read from disk. The callback writes to `told_`, so a
// store must not outlive the fixture.
class SessionStoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<SessionStore> open() {
    return std::make_unique<SessionStore>(
        profile_, temp_ / "home", [this](const core::Json& list) { told_.push_back(list); });
  }
  // Points into `list`, so the list must be kept in a variable for as long as the result is used.
  // Null when the site is not listed.
  static const core::Json* site(const core::Json& list, const std::string& name) {
    for (const auto& entry : list) {
      if (entry["site"] == name) return &entry;
    }
    return nullptr;
  }

  TempDir temp_;
  // Must stay below `temp_`, since members are initialized in the order of their declaration.
  fs::path profile_ = temp_ / "data" / "browser-profile";
  std::vector<core::Json> told_;
};

TEST_F(SessionStoreTest, ARunGetsOnlyTheCookiesOfItsHostAndTheSessionSurvivesARestart) {
  {
    auto store = open();
    store->replace_cookies(signed_in());
    // The folder and the cookie file are open to their owner alone.
    EXPECT_EQ(mode_of(profile_), 0700u);
    EXPECT_EQ(mode_of(profile_ / "cookies.txt"), 0600u);
    EXPECT_FALSE(told_.empty());
  }
  auto store = open();  // a restart
  // Port and path play no part in the match, but the host name does: the `localhost` cookie stays
  // out although both names mean this machine.
  const auto session = store->session_for("http://127.0.0.1:8080/members");
  ASSERT_EQ(session.cookies.size(), 1u);
  EXPECT_EQ(session.cookies[0].value, "first-secret");
  EXPECT_EQ(session.site, "127.0.0.1");
  EXPECT_FALSE(session.cookies_from_browser.has_value());

  // The page gets its own cookie and the one of example.org, which includes subdomains. Both
  // belong to the site example.org.
  const auto www = store->session_for("https://www.example.org/watch");
  ASSERT_EQ(www.cookies.size(), 2u);
  EXPECT_EQ(www.site, "example.org");
  EXPECT_TRUE(store->session_for("https://example.net/").cookies.empty());

  const core::Json list = store->list();
  ASSERT_EQ(list.size(), 3u);
  // Three of the four values contain this word, so one search covers them.
  EXPECT_EQ(list.dump().find("secret"), std::string::npos) << "no cookie value is listed";
  const core::Json* example = site(list, "example.org");
  ASSERT_NE(example, nullptr);
  EXPECT_EQ((*example)["cookies"], 2);
  // The list gives milliseconds where cookies hold seconds. Entry 3 ends 60 seconds before the
  // other cookie of the site.
  EXPECT_EQ((*example)["expires"], signed_in()[3].expires * 1000) << "the earliest expiry";
  EXPECT_EQ((*example)["state"], "active");
  // Recorded by the `session_for` call above. No session was asked for `localhost`, so its last
  // use is null further down.
  EXPECT_EQ((*example)["lastLink"], "https://www.example.org/watch");
  EXPECT_TRUE((*example)["lastUsed"].is_number());
  const core::Json* local = site(list, "127.0.0.1");
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE((*local)["expires"].is_null()) << "a session cookie only";
  EXPECT_TRUE((*site(list, "localhost"))["lastUsed"].is_null());
}

TEST_F(SessionStoreTest, ChecksExpiryAndSignOut) {
  auto store = open();
  store->replace_cookies(signed_in());
  store->record_check("127.0.0.1", false, "this page asks you to sign in first", true);
  const core::Json checked = store->list();
  const core::Json* local = site(checked, "127.0.0.1");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ((*local)["state"], "expired");
  EXPECT_EQ((*local)["lastCheck"]["ok"], false);
  EXPECT_EQ((*local)["lastCheck"]["reason"], "this page asks you to sign in first");

  // Signing in again in the browser changes the site's cookies: the session is fresh.
  auto renewed = signed_in();
  // One changed value is enough to lift the expired state.
  renewed[0].value = "fresh-secret";
  store->replace_cookies(renewed);
  core::Json list = store->list();
  EXPECT_EQ((*site(list, "127.0.0.1"))["state"], "active");

  store->mark_expired("example.org");
  list = store->list();
  EXPECT_EQ((*site(list, "example.org"))["state"], "expired");

  std::vector<std::string> forgotten;
  store->attach_jar({.forget_site = [&](const std::string& s) { forgotten.push_back(s); },
                     .forget_all = [&] { forgotten.push_back("*"); }});
  // Called with a subdomain, but it acts on the whole site: the jar is told example.org and both
  // of its cookies go, which leaves two sites.
  const core::Json after = store->sign_out("www.example.org");
  EXPECT_EQ(forgotten, std::vector<std::string>{"example.org"});
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(site(after, "example.org"), nullptr);
  EXPECT_TRUE(store->session_for("https://www.example.org/").cookies.empty());
  // Gone from the file too.
  EXPECT_EQ(testing::read_file(profile_ / "cookies.txt").find("third-secret"), std::string::npos);
  // A second store reads the files afresh, so the sign-out has been written and does not live just
  // in the first store.
  EXPECT_EQ(open()->list().size(), 2u);

  EXPECT_TRUE(store->clear().empty());
  EXPECT_EQ(forgotten.back(), "*");
  EXPECT_TRUE(open()->list().empty());
}

TEST_F(SessionStoreTest, TheOwnBrowserIsTheFallbackWhereTheProfileHasNoCookies) {
  const fs::path firefox = temp_ / "home" / ".mozilla" / "firefox";
  // `IsRelative=1` makes `Path` count from the folder of this file, so the profile lies in
  // `ab12.default` beside it.
  testing::write_file(firefox / "profiles.ini",
                      "[Profile0]\nName=default-release\nIsRelative=1\nPath=ab12.default\n");
  testing::write_file(firefox / "ab12.default" / "cookies.sqlite", "");
  auto store = open();
  store->replace_cookies(signed_in());
  ASSERT_EQ(store->browsers().size(), 1u);

  // Chrome has no profile in this home and Firefox has none called nightly, so both choices are
  // refused.
  EXPECT_EQ(store->set_fallback("chrome", std::nullopt, std::nullopt).error().code,
            "invalid_request");
  EXPECT_EQ(store->set_fallback("firefox", "nightly", std::nullopt).error().code,
            "invalid_request");
  const auto chosen =
      store->set_fallback("firefox", "default-release", "https://www.Example.net/x");
  ASSERT_TRUE(chosen) << chosen.error().message;
  ASSERT_EQ((*chosen)["sites"].size(), 1u);
  EXPECT_EQ((*chosen)["sites"][0]["site"], "example.net");
  EXPECT_TRUE((*chosen)["all"].is_null());

  // The value is the browser's name, a colon and the full path of the profile folder.
  const std::string argument = "firefox:" + (firefox / "ab12.default").string();
  EXPECT_EQ(store->session_for("https://example.net/v").cookies_from_browser, argument);
  EXPECT_FALSE(store->session_for("https://example.com/v").cookies_from_browser.has_value());
  // The in-app session wins where there is one.
  EXPECT_FALSE(store->session_for("http://127.0.0.1/").cookies_from_browser.has_value());

  // Without a site the choice applies to all sites, and without a profile name the one that was
  // found is taken, which gives the same argument as before.
  ASSERT_TRUE(store->set_fallback("firefox", std::nullopt, std::nullopt));
  EXPECT_EQ(open()->session_for("https://example.com/v").cookies_from_browser, argument)
      << "kept across a restart";
  // The general choice and the one for example.net are kept separately, so each is cleared by its
  // own call. After this one alone, example.net would still have its own.
  ASSERT_TRUE(store->set_fallback(std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(store->set_fallback(std::nullopt, std::nullopt, "example.net"));
  EXPECT_FALSE(store->session_for("https://example.net/v").cookies_from_browser.has_value());
}

}  // namespace
}  // namespace lumeroa::app
