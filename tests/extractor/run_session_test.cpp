// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/run_session.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "downloads/cookies.h"
#include "extractor/analysis.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;

// Checks the cookie file and argument list a RunSession prepares, the reason taken from a failed
// cookie read, and the detection of password fields in HTML. The first test compares permissions
// on disk, so mode_of masks st_mode down to the nine permission bits and the result can be held
// against a literal such as 0700. That test keeps its two paths outside the block that owns the
// session, because the last checks need them after the destructor has run. The tests share no
// state and do not depend on their order.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(RunSession, CookiesGoIntoAPrivateFileThatIsGoneAfterTheRun) {
  const std::vector<downloads::Cookie> cookies = {
      {.domain = "127.0.0.1", .name = "session", .value = "s3cr3t"}};
  fs::path file;
  fs::path folder;
  {
    auto session = RunSession::prepare({.request = {.cookies = cookies,
                                                    .referer = "http://127.0.0.1/page",
                                                    .user_agent = "Mozilla/5.0 (Test)"}});
    ASSERT_TRUE(session) << session.error().message();
    // Asserted, not just expected: the next line dereferences the result, which must not be empty
    // there.
    ASSERT_TRUE(session->cookie_file());
    file = *session->cookie_file();
    folder = file.parent_path();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    const std::string text = testing::read_file(file);
    EXPECT_TRUE(text.starts_with("# Netscape HTTP Cookie File\n"));
    // Reading the text back and comparing whole cookies also covers the fields left at their
    // defaults, so a field that is lost or changed on the way to the file fails here.
    EXPECT_EQ(downloads::parse_cookie_file(text), cookies);
    EXPECT_EQ(session->arguments(),
              (std::vector<std::string>{"--cookies", file.string(), "--add-headers",
                                        "Referer:http://127.0.0.1/page", "--add-headers",
                                        "User-Agent:Mozilla/5.0 (Test)"}));
    // The value is in the file, never on the command line.
    for (const auto& argument : session->arguments()) {
      EXPECT_EQ(argument.find("s3cr3t"), std::string::npos);
    }
    // The extractor writes its jar back beside it; that goes too.
    testing::write_file(folder / "cookies.txt.new", "written back");
    // Both objects end with this block, moved first and the moved-from session after it. Cleanup
    // has to hold for that pair: the file must outlive the move, yet be gone once both destructors
    // have run.
    RunSession moved = std::move(*session);
    EXPECT_TRUE(fs::exists(file)) << "a move keeps the file";
  }
  EXPECT_FALSE(fs::exists(file));
  // The folder also held cookies.txt.new, which the test put there itself, so removing just the
  // known cookie file and then an empty folder would not be enough.
  EXPECT_FALSE(fs::exists(folder));
}

TEST(RunSession, TheOwnBrowserOnlyWithoutCookiesAndNothingWithoutEither) {
  auto fallback = RunSession::prepare({.cookies_from_browser = "firefox:/home/u/.mozilla/p"});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->arguments(),
            (std::vector<std::string>{"--cookies-from-browser", "firefox:/home/u/.mozilla/p"}));
  EXPECT_FALSE(fallback->cookie_file());

  auto both = RunSession::prepare(
      {.request = {.cookies = {{.domain = "a.example", .name = "n", .value = "v"}}},
       .cookies_from_browser = "firefox:/p"});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->arguments().front(), "--cookies");
  // Two arguments are the option and its path, so the browser option was left out, not merely
  // placed later.
  EXPECT_EQ(both->arguments().size(), 2u);

  // A header value with a line break would let a page add headers of its own choosing.
  auto plain = RunSession::prepare({.request = {.referer = "http://a/\r\nX-Evil: 1"}});
  // The bad referer does not make prepare fail: the header is dropped and the run goes on without
  // it.
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->arguments().empty());
}

TEST(BrowserCookiesFailure, NamesTheReason) {
  EXPECT_EQ(browser_cookies_failure("Extracting cookies from firefox\nERROR: could not find "
                                    "firefox cookies database in /home/u/p\n"),
            "your browser's cookies could not be read: could not find firefox cookies database "
            "in /home/u/p");
  // There is no "ERROR: " prefix here, so the exception's class name has to be cut off instead.
  EXPECT_EQ(browser_cookies_failure("FileNotFoundError: could not find chrome cookies database"),
            "your browser's cookies could not be read: could not find chrome cookies database");
  // What yt-dlp prints when its cookie reader itself breaks down.
  EXPECT_EQ(browser_cookies_failure(
                "Extracting cookies from firefox\nTraceback (most recent call last):\n  File "
                "\"/usr/lib/python3/dist-packages/yt_dlp/cookies.py\", line 173, in "
                "_extract_firefox_cookies\n    cursor.execute('SELECT host FROM moz_cookies')\n"
                "sqlite3.DatabaseError: file is not a database\n"),
            "your browser's cookies could not be read: file is not a database");
  EXPECT_FALSE(browser_cookies_failure("ERROR: Unsupported URL: http://a/\n"));
  // This line names cookies and a browser too, but reports a success, so those words alone must
  // not count as a failure.
  EXPECT_FALSE(browser_cookies_failure("Extracted 4 cookies from firefox\n"));
}

TEST(SignInForm, APasswordFieldIsASignInForm) {
  // The match ignores letter case and accepts double, single or no quotes, but the attribute has
  // to sit in an input tag: the same words as page text give false.
  const struct {
    const char* html;
    bool form;
  } cases[] = {
      {R"(<form method="post"><input name="user"><INPUT TYPE="password" name="p"></form>)", true},
      {"<input type='password'>", true},
      {"<input class=x type=password>", true},
      {R"(<p>type="password"</p><input type="text">)", false},
      {R"(<video src="/clip.mp4"></video>)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_sign_in_form(c.html), c.form) << c.html;
}

}  // namespace
}  // namespace lumeroa::extractor
