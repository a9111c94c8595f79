// SPDX-License-Identifier: GPL-3.0-or-later
// Signed-in sessions with the real extractor, offline: `lumeroa serve` against a loopback site
// whose page shows its video only to a signed-in client and whose media files also need the
// session cookie. Debian's yt-dlp runs behind a small wrapper that records what each run was
// given, so the test sees the cookie file the program handed over.

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "running_program.h"
#include "serve_fixture.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

constexpr const char* kSecret = "members-secret-4711";
constexpr const char* kOtherSecret = "elsewhere-secret-0815";

bool signed_in(const TestRequest& request) {
  const auto cookie = request.header("Cookie");
  return cookie && cookie->find(std::string("session=") + kSecret) != std::string::npos;
}

// The members' site: a sign-in form for strangers, the video for members, and media files
// that refuse anyone without the session.
class MembersSite {
 public:
  explicit MembersSite(std::string media) : media_(std::move(media)) {}

  TestResponse answer(const TestRequest& request) const {
    if (request.target == "/members") {
      if (!signed_in(request)) {
        return {.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                .body =
                    "<html><head><title>Sign in</title></head><body><form method=\"post\" "
                    "action=\"/login\"><input name=\"user\"><input type=\"password\" "
                    "name=\"password\"><button>Sign in</button></form></body></html>"};
      }
      return {.headers = {{"Content-Type", "text/html; charset=utf-8"}},
              .body =
                  "<html><head><title>Members clip</title></head><body>"
                  "<video src=\"/media/clip.mp4\" controls></video></body></html>"};
    }
    if (request.target == "/media/clip.mp4" || request.target == "/direct.mp4") {
      if (!signed_in(request)) return {.status = 403, .body = "members only"};
      return serve_file(media_, request);
    }
    return {.status = 404};
  }

 private:
  std::string media_;
};

class SessionsApp : public ServeFixture {
 protected:
  SessionsApp() {
    // yt-dlp as a user's PATH finds it, behind a wrapper that notes each run's arguments and,
    // for a cookie file, its mode, its content and whether it still exists afterwards.
    const fs::path bin = temp_ / "bin";
    write_file(bin / "yt-dlp",
               "#!/bin/sh\n"
               "log=\"" +
                   (temp_ / "runs.log").string() +
                   "\"\n"
                   "prev=\n"
                   "for a in \"$@\"; do\n"
                   "  if [ \"$prev\" = --cookies ]; then\n"
                   "    echo \"cookie-file $a $(stat -c %a \"$a\")\" >> \"$log\"\n"
                   "    cat \"$a\" >> \"$log\"\n"
                   "  fi\n"
                   "  prev=$a\n"
                   "done\n"
                   "echo \"args $*\" >> \"$log\"\n"
                   "exec /usr/bin/yt-dlp \"$@\"\n");
    fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
    env_.set("PATH", bin.string() + ":/usr/bin:/bin");
  }

  // What the in-app browser leaves after signing in to the members' site, beside a cookie of
  // another local site.
  void sign_in_in_profile() {
    write_file(data_ / "browser-profile" / "cookies.txt",
               std::string("# Netscape HTTP Cookie File\n\n") +
                   "127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\t" + kSecret +
                   "\nlocalhost\tFALSE\t/\tFALSE\t0\tother\t" + kOtherSecret + "\n");
  }

  Json analyze(const std::string& url) {
    return invoke_ok("analyze_link", Json{{"url", url}}.dump());
  }

  // Downloads the analysis' first video option and waits for the file.
  fs::path download(const Json& info) {
    const Json option = info["formats"]["video"][0];
    const Json task =
        invoke_ok("downloads_start",
                  Json{{"request",
                        {{"url", info["url"]},
                         {"title", info["title"]},
                         {"kind", "video"},
                         {"engine", info["engine"]},
                         {"formatId", info["engine"] == "http" ? Json(nullptr) : option["id"]},
                         {"formatLabel", option["quality"]},
                         {"extension", option["extension"]},
                         {"startNow", true}}}}
                      .dump());
    fs::path done;
    EXPECT_TRUE(wait_for(
        [&] {
          for (const auto& entry : invoke_ok("history_list")) {
            if (entry["taskId"] == task["id"] && entry["status"] == "completed") {
              done = entry["finalPath"].get<std::string>();
            }
            if (entry["taskId"] == task["id"] && entry["status"] == "failed") {
              ADD_FAILURE() << entry;
              return true;
            }
          }
          return !done.empty();
        },
        60s))
        << "the download never finished";
    return done;
  }

  std::string runs() const { return read_file(temp_ / "runs.log"); }

  std::string media_ = patterned_bytes(300 * 1024);
  MembersSite site_{media_};
  TestHttpServer server_{[this](const TestRequest& request) { return site_.answer(request); }};
};

TEST_F(SessionsApp, ThePageOpensWithTheSessionAndItsMediaDownloadsByteExact) {
  {
    auto app = start_app(true);
    auto events = follow_events();
    // No session: the sign-in form is no media, and the answer offers to sign in.
    const Json refused = analyze(server_.url("/members"));
    EXPECT_EQ(refused["status"], "no_media");
    EXPECT_EQ(refused["signIn"], (Json{{"site", "127.0.0.1"}}));
    EXPECT_TRUE(invoke_ok("sessions_list").empty());
  }

  sign_in_in_profile();
  auto app = start_app(true);
  auto events = follow_events();
  const Json ready = analyze(server_.url("/members"));
  ASSERT_EQ(ready["status"], "ready") << ready.dump();
  EXPECT_TRUE(ready["info"]["title"].get<std::string>().starts_with("Members clip"));

  // The extractor got a private file with only this site's cookie, gone once it had ended.
  const std::string log = runs();
  const auto at = log.find("cookie-file ");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_TRUE(line.ends_with(" 600")) << line;
  const fs::path file = line.substr(12, line.rfind(' ') - 12);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path()));
  EXPECT_NE(log.find(kSecret), std::string::npos);
  EXPECT_EQ(log.find(kOtherSecret), std::string::npos);

  const fs::path done = download(ready["info"]);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(read_file(done), media_);

  // A direct file of the same site goes with the cookie too.
  const Json direct = analyze(server_.url("/direct.mp4"));
  ASSERT_EQ(direct["status"], "ready") << direct.dump();
  EXPECT_EQ(direct["info"]["engine"], "http");
  const fs::path fetched = download(direct["info"]);
  ASSERT_FALSE(fetched.empty());
  EXPECT_EQ(read_file(fetched), media_);

  const Json sessions = invoke_ok("sessions_list");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["site"], "127.0.0.1");
  EXPECT_EQ(sessions[0]["cookies"], 1);
  EXPECT_EQ(sessions[0]["state"], "active");
  EXPECT_EQ(sessions[0]["lastCheck"]["ok"], true);
  EXPECT_TRUE(sessions[0]["lastUsed"].is_number());

  // Signing out of the site takes the session away: the page is a sign-in form again.
  const Json after = invoke_ok("sessions_sign_out", Json{{"site", "127.0.0.1"}}.dump());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["site"], "localhost");
  EXPECT_EQ(analyze(server_.url("/members"))["signIn"], (Json{{"site", "127.0.0.1"}}));

  // No cookie value in anything the program said: its output and errors, its events.
  std::string said;
  for (const auto* program : {app.get(), events.get()}) {
    for (const auto& line : program->lines()) said += line + "\n";
  }
  EXPECT_NE(said.find("sessions://changed"), std::string::npos) << "the follower heard the changes";
  EXPECT_EQ(said.find(kSecret), std::string::npos) << said;
  EXPECT_EQ(said.find(kOtherSecret), std::string::npos);
}

// A Firefox profile as Firefox leaves it in the home folder: `profiles.ini` and a
// `cookies.sqlite` of its schema holding the members' session.
fs::path make_firefox_profile(const fs::path& home) {
  const fs::path root = home / ".mozilla" / "firefox";
  write_file(root / "profiles.ini",
             "[Install4F96D1932A9F858E]\nDefault=ab12cd34.default-release\n\n"
             "[Profile0]\nName=default-release\nIsRelative=1\nPath=ab12cd34.default-release\n\n"
             "[General]\nStartWithLastProfile=1\nVersion=2\n");
  const fs::path profile = root / "ab12cd34.default-release";
  fs::create_directories(profile);
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((profile / "cookies.sqlite").c_str(), &db), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT NULL DEFAULT "
      "'', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, lastAccessed INTEGER, "
      "creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, inBrowserElement INTEGER "
      "DEFAULT 0, sameSite INTEGER DEFAULT 0, rawSameSite INTEGER DEFAULT 0, schemeMap INTEGER "
      "DEFAULT 0, CONSTRAINT moz_uniqueid UNIQUE (name, host, path, originAttributes));"
      "INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, creationTime, "
      "isSecure, isHttpOnly) VALUES ('session', '" +
      std::string(kSecret) + "', '127.0.0.1', '/', 4102444800, 0, 0, 0, 1);";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return profile;
}

TEST_F(SessionsApp, TheUsersOwnBrowserLendsItsCookiesWhenChosen) {
  const fs::path profile = make_firefox_profile(temp_ / "home");
  auto app = start_app(true);
  EXPECT_EQ(analyze(server_.url("/members"))["signIn"], (Json{{"site", "127.0.0.1"}}))
      << "nothing is taken from a browser until the user chooses it";

  const Json browsers = invoke_ok("sessions_browsers");
  ASSERT_EQ(browsers.size(), 1u) << browsers;
  EXPECT_EQ(browsers[0]["browser"], "firefox");
  EXPECT_EQ(browsers[0]["profile"], "default-release");
  EXPECT_EQ(browsers[0]["path"], profile.string());

  const Json chosen = invoke_ok(
      "sessions_set_fallback",
      Json{{"browser", "firefox"}, {"profile", "default-release"}, {"site", nullptr}}.dump());
  EXPECT_EQ(chosen["all"]["path"], profile.string());

  const Json ready = analyze(server_.url("/members"));
  ASSERT_EQ(ready["status"], "ready") << ready.dump();
  EXPECT_NE(runs().find("--cookies-from-browser firefox:" + profile.string() + " "),
            std::string::npos)
      << runs();
  const fs::path done = download(ready["info"]);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(read_file(done), media_);

  // A store that cannot be read says so, with the reason.
  const fs::path broken = temp_ / "home" / ".mozilla" / "firefox" / "zz99.broken";
  write_file(broken / "cookies.sqlite", "not a database");
  write_file(temp_ / "home" / ".mozilla" / "firefox" / "profiles.ini",
             read_file(temp_ / "home" / ".mozilla" / "firefox" / "profiles.ini") +
                 "\n[Profile1]\nName=broken\nIsRelative=1\nPath=zz99.broken\n");
  invoke_ok("sessions_set_fallback",
            Json{{"browser", "firefox"}, {"profile", "broken"}, {"site", "127.0.0.1"}}.dump());
  const Json unreadable = analyze(server_.url("/members"));
  EXPECT_EQ(unreadable["status"], "no_media");
  EXPECT_TRUE(unreadable["reason"].get<std::string>().starts_with(
      "your browser's cookies could not be read: "))
      << unreadable.dump();
  EXPECT_FALSE(unreadable.contains("updateMayHelp")) << "a newer extractor reads no better";
  invoke_ok("sessions_set_fallback",
            Json{{"browser", nullptr}, {"profile", nullptr}, {"site", "127.0.0.1"}}.dump());

  // Turned off again, the page asks for a sign-in again.
  invoke_ok("sessions_set_fallback",
            Json{{"browser", nullptr}, {"profile", nullptr}, {"site", nullptr}}.dump());
  EXPECT_TRUE(analyze(server_.url("/members")).contains("signIn"));
}

}  // namespace
}  // namespace lumeroa::testing
