// SPDX-License-Identifier: GPL-3.0-or-later
// Signing in through the in-app browser, as a user does it: `lumeroa` under an X server of its
// own against a loopback site with a sign-in form. The page's video shows only to a signed-in
// client and its media files need the session cookie too. The driving scripts fill the form in
// the visited page, press Done in the browser's toolbar and watch the main window analyse the
// link again; a second start finds the session kept, and signing out takes it away.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop_environment.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "running_program.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// The login reply hands this value out, answer() knows members by it, and the test ends by
// searching everything printed for it. It must stay a text that no title, address or report holds
// by itself, or that search would fail for the wrong reason.
constexpr const char* kSecret = "desktop-session-9d3f";

// The first run: refused, signed in through the browser, analysed again, downloaded; then a
// page's media fetched as the page fetches it.
constexpr const char* kSignIn = R"js(
const state = async () => (await call('browser_state', {})).ok;
const evaluate = (view, script) => native({native: 'browser_eval', view, script});

await call('settings_set', {key: 'writeTags', value: false});
const refused = await call('analyze_link', {url: PROTECTED});
await report('refused', refused);

const seen = [];
const sink = window.lumeroaEvents;
const emit = sink.emit.bind(sink);
sink.emit = (name, payload) => { seen.push({name, payload}); emit(name, payload); };

// As a user does it: the link analysed on Home, then the failure card's offer.
const field = document.getElementById('media-link');
field.value = PROTECTED;
field.dispatchEvent(new Event('input', {bubbles: true}));
await sleep(100);
[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Analyze').click();
const offer = () => [...document.querySelectorAll('button')]
  .find((b) => b.textContent.trim() === 'Sign in with the in-app browser');
await until(() => offer() !== undefined, 30000);
await report('offered', offer() !== undefined);
offer()?.click();
await until(async () => (await state())?.title === 'Sign in', 15000);
await until(async () => (await evaluate('browser-ui',
  "return document.body.textContent.includes('Sign in, then press Done');")) === true, 10000);
await report('bar', {state: await state(), shown: await evaluate('browser-ui',
  "return document.body.textContent.includes('Sign in, then press Done');")});

await evaluate('browser-page', `
  document.querySelector('input[name=user]').value = 'ann';
  document.querySelector('input[type=password]').value = 'secret';
  document.querySelector('form').submit();
  return true;`);
await until(async () => (await state())?.title === 'Members clip', 15000);
await report('signed_in', await state());

await evaluate('browser-ui', `
  const done = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Done');
  done.click();
  return Boolean(done);`);
await until(() => seen.some((e) => e.name === 'signin://done'), 10000);
// The main window analyses the link again, now with the session.
await until(() => document.body.textContent.includes('Members clip'), 30000);
await report('after_done', {events: seen.filter((e) => e.name === 'signin://done'),
  shown: document.body.textContent.includes('Members clip'),
  bar: await evaluate('browser-ui',
    "return document.body.textContent.includes('Sign in, then press Done');")});

const ready = await call('analyze_link', {url: PROTECTED});
await report('ready', ready);
const info = ready.ok.info;
const option = info.formats.video[0];
const task = (await call('downloads_start', {request: {url: info.url, title: info.title,
  kind: 'video', engine: info.engine, formatId: option.id, formatLabel: option.quality,
  extension: option.extension, startNow: true}})).ok;
const finished = async (id) => {
  let entry = null;
  await until(async () => (entry = ((await call('history_list', {})).ok || [])
    .find((e) => e.taskId === id)) != null, 60000);
  return entry;
};
await report('downloaded', await finished(task.id));

// A page's media, found by the browser: fetched with that page as Referer and the browser's
// User-Agent, which the site insists on.
await call('browser_navigate', {address: PAGE});
await until(async () => ((await state()).media || []).length > 0, 15000);
const fromMain = await call('analyze_link', {url: PAGE_MEDIA});
const fromOverlay = await evaluate('browser-overlay', `
  const call = (command, args) =>
    window.webkit.messageHandlers.lumeroa.postMessage({command, args});
  const analysis = (await call('analyze_link', {url: ${JSON.stringify(PAGE_MEDIA)}})).ok;
  const info = analysis.info;
  const started = await call('downloads_start', {request: {url: info.url, title: info.title,
    kind: 'video', engine: info.engine, formatId: null, formatLabel: 'original',
    extension: 'mp4', startNow: true}});
  return {status: analysis.status, id: started.ok && started.ok.id};`);
await report('page_media', {fromMain, fromOverlay,
  finished: fromOverlay.id ? await finished(fromOverlay.id) : null});
await report('sessions', await call('sessions_list', {}));
)js";

// The second run, after a restart: the session is still there, in the analyses and in the
// browser's own pages, until the user signs out.
constexpr const char* kAfterRestart = R"js(
const state = async () => (await call('browser_state', {})).ok;
await report('kept', await call('sessions_list', {}));
await report('ready_again', await call('analyze_link', {url: PROTECTED}));
await call('browser_open', {url: PROTECTED});
await until(async () => ['Members clip', 'Sign in'].includes((await state())?.title), 15000);
await report('page_kept', (await state()).title);
await report('signed_out', await call('sessions_sign_out', {site: '127.0.0.1'}));
await report('refused_again', await call('analyze_link', {url: PROTECTED}));
await call('browser_nav', {action: 'reload'});
await until(async () => (await state())?.title === 'Sign in', 15000);
await report('page_after', (await state()).title);
)js";

// Both runs of the test share one fixture, and so one server with one port, one data folder and
// one X server. What the second run finds can therefore only be what the first one left on disk or
// what the site answers anew.
class SignInDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and the test body does not run, so nothing later meets
    // the null xvfb_.
    if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    fs::create_directories(temp_ / "run");
    // create_directories leaves the mode to the umask, so a step of its own narrows the folder to
    // its owner (0700).
    fs::permissions(temp_ / "run", fs::perms::owner_all);
    // No socket exists at this bus address, so the run cannot reach the message bus of the desktop
    // the tests are started from.
    set_desktop_environment(env_, temp_, "unix:path=/nonexistent/bus");
    xvfb_ = start_xvfb(env_);
    // A fatal failure in SetUp also keeps the test body from running, so a missing display is
    // reported here and not as a series of script timeouts.
    ASSERT_FALSE(xvfb_->announcement().empty()) << "Xvfb did not start";
  }

  // Runs the program once with the given script, waits for it to end and returns what the script
  // reported, by report name. A name that never came reads as null through the map's [], so a
  // comparison with the expected value fails.
  std::map<std::string, Json> run_script(const std::string& name, const std::string& body) {
    // JSON text is also a valid JavaScript literal, so the addresses arrive quoted and escaped.
    // The prelude has to stand before the body, which uses call, until and report without defining
    // them.
    write_file(
        temp_ / name,
        "const PROTECTED = " + core::json_text(Json(server_.url("/members"))) +
            ";\nconst PAGE = " + core::json_text(Json(server_.url("/page.html"))) +
            ";\nconst PAGE_MEDIA = " + core::json_text(Json(server_.url("/page-media.mp4"))) +
            ";\n" + kDriverPrelude + body);
    // Each run gets the same data folder. With a folder per script the second run would start
    // without the session it is meant to find.
    RunningProgram program(
        {LUMEROA_EXE, "--data-dir", (temp_ / "lumeroa").string(), "--download-dir",
         downloads_.string(), "--test-script", (temp_ / name).string()},
        env_, true);
    // The output is read only after the exit, so no late report is missed. ASSERT cannot be used
    // in a function that returns a value; after a timeout or a bad exit code the reports are still
    // collected, which helps to see how far the script came.
    EXPECT_EQ(program.wait_exit(150s), 0);
    std::map<std::string, Json> reports;
    for (const auto& line : program.lines()) {
      // Added to and never cleared, so the search for the cookie's value at the end covers both
      // runs.
      said_ += line + "\n";
      const auto parsed = core::parse_json(line);
      // A report is an object with a single member: {"page_kept": "Members clip"} becomes
      // reports["page_kept"]. Plain log lines and larger objects are passed over, and a repeated
      // name keeps its last value.
      if (parsed.value && parsed.value->is_object() && parsed.value->size() == 1)
        reports[parsed.value->begin().key()] = parsed.value->begin().value();
    }
    // The message is built only when the check fails, so reports["failed"] does not add an empty
    // entry to a good run.
    EXPECT_FALSE(reports.contains("failed")) << reports["failed"].dump() << "\n" << said_;
    return reports;
  }

  // The site keeps no list of sessions: each request is judged by its own headers. Signing out in
  // the application changes nothing here, so a later refusal proves that the client stopped
  // sending the cookie.
  TestResponse answer(const TestRequest& request) const {
    const auto cookie = request.header("Cookie");
    // A search and not a comparison, since one Cookie header can carry several pairs, as in "a=1;
    // session=...".
    const bool member =
        cookie && cookie->find(std::string("session=") + kSecret) != std::string::npos;
    const auto html = [](std::string body) {
      return TestResponse{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                          .body = std::move(body)};
    };
    if (request.target == "/members") {
      if (!member) {
        return html(
            "<!doctype html><title>Sign in</title><form method=post action=/login>"
            "<input name=user><input type=password name=password><button>Sign in</button>"
            "</form>");
      }
      return html("<!doctype html><title>Members clip</title><video src=/media/clip.mp4></video>");
    }
    // The script's form arrives as "user=ann&password=secret". Only the password is checked, and
    // the input names in the form above must match both this test and the script's selectors.
    if (request.method == "POST" && request.target == "/login") {
      // A session cookie without an expiry: a browser forgets it when it closes, the
      // application keeps it.
      if (request.body.find("password=secret") == std::string::npos) return html("wrong");
      // A 303 turns the POST into a GET of /members, and the cookie set on the redirect already
      // goes with that request. The browser thus lands on "Members clip" without a further step,
      // which is the title the script waits for. Path=/ lets the cookie reach /media/clip.mp4 too.
      return TestResponse{
          .status = 303,
          .headers = {{"Set-Cookie", std::string("session=") + kSecret + "; Path=/; HttpOnly"},
                      {"Location", "/members"}}};
    }
    if (request.target == "/media/clip.mp4") {
      // Having opened the page is not enough: the download has to send the cookie with its own
      // requests.
      if (!member) return TestResponse{.status = 403};
      auto response = serve_file(media_, request);
      response.headers.emplace_back("Content-Type", "video/mp4");
      return response;
    }
    if (request.target == "/page.html") {
      // The preload makes the browser fetch the video without a click on play. The script waits
      // for the browser's media list to fill from it.
      return html(
          "<!doctype html><title>Page</title><video preload=auto muted "
          "src=/page-media.mp4></video>");
    }
    if (request.target == "/page-media.mp4") {
      const auto agent = request.header("User-Agent");
      // A missing Referer differs from the address as well, so it is refused like a wrong one. No
      // cookie is asked for here, which keeps this case apart from the session.
      if (request.header("Referer") != server_.url("/page.html") || !agent ||
          agent->find("AppleWebKit") == std::string::npos) {
        return TestResponse{.status = 403};
      }
      auto response = serve_file(media_, request);
      response.headers.emplace_back("Content-Type", "video/mp4");
      return response;
    }
    return TestResponse{.status = 404};
  }

  // The order of the members matters: downloads_ is built from temp_, and the server's handler
  // reads media_. Destruction runs backwards, so the server goes before the bytes it serves and
  // the folder goes last.
  TempDir temp_;
  ChildEnvironment env_;
  std::unique_ptr<BackgroundProgram> xvfb_;
  fs::path downloads_ = temp_ / "downloads";
  std::string media_ = patterned_bytes(400 * 1024);
  TestHttpServer server_{[this](const TestRequest& request) { return answer(request); }};
  std::string said_;  // everything the runs printed, errors included
};

TEST_F(SignInDesktop, SignsInThroughTheBrowserKeepsTheSessionAndSignsOut) {
  auto first = run_script("signin.js", kSignIn);
  EXPECT_EQ(first["refused"]["ok"]["status"], "no_media") << first["refused"].dump();
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(first["refused"]["ok"]["signIn"], (Json{{"site", "127.0.0.1"}}));
  EXPECT_EQ(first["offered"], true) << "the failure card offers no sign-in";
  EXPECT_EQ(first["bar"]["shown"], true) << first["bar"].dump();
  EXPECT_EQ(first["bar"]["state"]["signIn"]["site"], "127.0.0.1");
  EXPECT_EQ(first["signed_in"]["title"], "Members clip");
  const Json& done = first["after_done"];
  // Exactly one event for one press of Done. The check is fatal because the next line reads the
  // first element.
  ASSERT_EQ(done["events"].size(), 1u) << done.dump();
  EXPECT_EQ(done["events"][0]["payload"]["url"], server_.url("/members"));
  EXPECT_EQ(done["shown"], true) << "the main window did not analyse the link again";
  EXPECT_EQ(done["bar"], false) << "the bar stays after Done";
  EXPECT_EQ(first["ready"]["ok"]["status"], "ready") << first["ready"].dump();

  const Json& downloaded = first["downloaded"];
  ASSERT_EQ(downloaded.value("status", ""), "completed") << downloaded.dump();
  // Comparing the bytes also catches a cut file or an error answer saved under the video's name.
  EXPECT_EQ(read_file(downloaded["finalPath"].get<std::string>()), media_);

  const Json& page = first["page_media"];
  EXPECT_EQ(page["fromMain"]["ok"]["status"], "no_media") << "the site refuses a request without "
                                                             "the page: "
                                                          << page.dump();
  // The same address gave no_media to the main window, while the browser already had the page
  // open. What differs is the view that asked, so the page's headers go only with requests from
  // the browser's side.
  EXPECT_EQ(page["fromOverlay"]["status"], "ready") << page.dump();
  ASSERT_EQ(page["finished"].value("status", ""), "completed") << page.dump();
  EXPECT_EQ(read_file(page["finished"]["finalPath"].get<std::string>()), media_);

  const Json& sessions = first["sessions"]["ok"];
  ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
  EXPECT_EQ(sessions[0]["site"], "127.0.0.1");
  EXPECT_EQ(sessions[0]["state"], "active");
  // The login's Set-Cookie names neither Expires nor Max-Age, so there is no date to show.
  EXPECT_TRUE(sessions[0]["expires"].is_null()) << "a session cookie";

  // A new process on the old data folder: the cookie has no expiry, so it is here only if the
  // application stored it itself.
  auto second = run_script("restart.js", kAfterRestart);
  ASSERT_EQ(second["kept"]["ok"].size(), 1u) << second["kept"].dump();
  EXPECT_EQ(second["ready_again"]["ok"]["status"], "ready") << second["ready_again"].dump();
  // The script waits for either title, so a lost session shows up here as "Sign in" and not as a
  // timeout.
  EXPECT_EQ(second["page_kept"], "Members clip") << "the browser's pages lost the session";
  // Signing out answers with the sessions that remain, and the only one is gone.
  EXPECT_EQ(second["signed_out"], Json({{"ok", Json::array()}}));
  EXPECT_EQ(second["refused_again"]["ok"]["signIn"], (Json{{"site", "127.0.0.1"}}));
  // The page was open during the sign-out and is then reloaded, so this covers the browser's own
  // cookies, where the check before it covers the analysis.
  EXPECT_EQ(second["page_after"], "Sign in") << "the browser kept the cookie after signing out";

  // The cookie's value is in nothing the program printed.
  EXPECT_EQ(said_.find(kSecret), std::string::npos);
}

}  // namespace
}  // namespace lumeroa::testing
