// SPDX-License-Identifier: GPL-3.0-or-later
// The media tools as the screens see them, against the real program: the versions reported
// are what the programs in use say, and yt-dlp updates come from a release site (a loopback
// server laid out like the real one) only when its signed list vouches for them.

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/child_process.h"
#include "fixtures/release_site.h"
#include "fixtures/test_http_server.h"
#include "running_program.h"
#include "serve_fixture.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// The first line a program writes for `flag`, as a user would read it.
std::string first_line(const std::string& program, const std::string& flag) {
  // The program runs in an environment of its own, not in the fixture's `env_`, so the settings a
  // case makes for the app are not handed to it. A non-zero exit is only an expectation here; the
  // output is still cut and returned.
  const auto result = run_child({program, flag}, ChildEnvironment());
  EXPECT_EQ(result.exit_code, 0) << program;
  // Without a line break `find` gives npos and `substr` keeps the whole output, so a one-line
  // answer works either way. The loop below then drops spaces and a carriage return at the end,
  // turning "1.2 \r\n" into "1.2"; empty output stays empty.
  std::string line = result.output.substr(0, result.output.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

class ComponentsApp : public ServeFixture {
 protected:
  // Call this before `start_app()`, because a process gets its environment when it starts. The two
  // settings belong together: the address leads the program to `site_`, and the key file makes
  // lists signed by `signer_` acceptable to it. With the address alone, the lists would be checked
  // against some other key.
  void use_release_site() {
    env_.set("LUMEROA_YTDLP_RELEASES", site_.base())
        .set("LUMEROA_YTDLP_KEYRING", signer_.public_key_file().string());
  }
  TestSigner signer_;
  ReleaseSite site_;
};

TEST_F(ComponentsApp, StatusReportsTheSystemsProgramsAndTheirOwnVersions) {
  const auto app = start_app();
  const Json status = invoke_ok("components_status");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0]["id"], "yt_dlp");
  EXPECT_EQ(status[0]["source"], "system");
  EXPECT_EQ(status[0]["path"], "/usr/bin/yt-dlp");
  // The expected version is asked of the installed program at test time, so the case holds
  // whatever version the machine has. ffmpeg takes its flag with a single dash.
  EXPECT_EQ(status[0]["version"], first_line("/usr/bin/yt-dlp", "--version"));
  EXPECT_EQ(status[1]["id"], "ffmpeg");
  EXPECT_EQ(status[1]["source"], "system");
  EXPECT_EQ(status[1]["path"], "/usr/bin/ffmpeg");
  EXPECT_EQ(status[1]["version"], first_line("/usr/bin/ffmpeg", "-version"));
  EXPECT_FALSE(status[1]["updatable"].get<bool>());

  // The status says ffmpeg cannot be updated; the command has to hold to that as well when it is
  // called directly, with a failing exit and the reason in its output.
  const auto refused = invoke("components_update", R"({"id":"ffmpeg"})");
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.output.find("not_available_for_platform"), std::string::npos) << refused.output;
}

TEST_F(ComponentsApp, AnUpdateFromTheReleaseSiteIsUsedByTheNextAnalysisAndCanBeRolledBack) {
  // The version is dated far ahead, so the site has something newer to offer whichever yt-dlp the
  // system carries.
  site_.publish(signer_, fake_extractor("2099.01.01"));
  use_release_site();
  TestHttpServer pages([](const TestRequest&) {
    return TestResponse{.headers = {{"Content-Type", "text/html"}}, .body = "<html></html>"};
  });
  const auto app = start_app();
  const std::string system_version = first_line("/usr/bin/yt-dlp", "--version");

  EXPECT_EQ(invoke_ok("components_check_update", R"({"id":"yt_dlp"})"),
            Json({{"current", system_version}, {"updateAvailable", true}}));
  const Json updated = invoke_ok("components_update", R"({"id":"yt_dlp"})");
  EXPECT_EQ(updated["version"], "2099.01.01");
  EXPECT_EQ(updated["source"], "managed");
  EXPECT_TRUE(updated["canRollback"].get<bool>());
  EXPECT_FALSE(updated["lastCheck"]["updateAvailable"].get<bool>());

  // The page itself has no title to find. "Described by 2099.01.01" can come only from the
  // extractor just installed, which shows that the running app switched programs without a
  // restart.
  const Json answer = invoke_ok("analyze_link", Json({{"url", pages.url("/watch")}}).dump());
  EXPECT_EQ(answer["status"], "ready") << answer.dump();
  EXPECT_EQ(answer["info"]["title"], "Described by 2099.01.01") << answer.dump();

  const Json back = invoke_ok("components_rollback", R"({"id":"yt_dlp"})");
  EXPECT_EQ(back["version"], system_version);
  EXPECT_EQ(back["source"], "system");
  EXPECT_FALSE(back["canRollback"].get<bool>());

  // A tampered list installs nothing and says why.
  site_.replace("SHA2-256SUMS", site_.served("SHA2-256SUMS") + "# changed\n");
  // Only the list was changed, by one added line, so the signature published with it no longer
  // fits its bytes. The rollback above matters here: with the source back at "system", the last
  // check can tell that nothing was installed.
  const auto refused = invoke("components_update", R"({"id":"yt_dlp"})");
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.output.find("The update's signature does not match yt-dlp's signing key. "
                                "Nothing was installed."),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(invoke_ok("components_status")[0]["source"], "system");
}

TEST_F(ComponentsApp, TheDailyCheckTellsTheScreensAndCanBeSwitchedOff) {
  site_.publish(signer_, fake_extractor("2099.01.01"));
  use_release_site();
  auto app = start_app();
  const auto events = follow_events();
  EXPECT_TRUE(events->wait_for_line(
      [](const std::string& line) {
        return line.find("components://update-available") != std::string::npos &&
               line.find("yt_dlp") != std::string::npos;
      },
      30s));
  // Only told: nothing was installed.
  EXPECT_EQ(site_.asset_requests(), 0u);
  EXPECT_EQ(invoke_ok("components_status")[0]["source"], "system");
  EXPECT_TRUE(invoke_ok("components_status")[0]["lastCheck"]["updateAvailable"].get<bool>());

  // The setting is on without the case having touched it. Switching it off answers with the
  // settings as they now stand, so the new value is read straight from that reply.
  EXPECT_TRUE(invoke_ok("settings_get")["checkYtdlpUpdates"].get<bool>());
  EXPECT_FALSE(
      invoke_ok("settings_set_check_ytdlp_updates", R"({"enabled":false})")["checkYtdlpUpdates"]
          .get<bool>());
}

}  // namespace
}  // namespace lumeroa::testing
