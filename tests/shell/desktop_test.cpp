// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop shell as a user meets it: `lumeroa` on a temporary data folder under an X server
// of its own. The program runs a driving script in its main view (`--test-script`, a mode only
// the command line reaches) that uses the real web-view bridge, and prints what it saw as JSON
// lines; the cases below check those lines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop_environment.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "fixtures/test_media.h"
#include "running_program.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

// What every driving script starts with: reports, the bridge, and waiting for a condition.

// Runs in the main page once it has loaded. VIDEO and OUTSIDE are defined in front of it.
constexpr const char* kDriver = R"js(

await report('page', {url: location.href, title: document.title});

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
const inline = document.createElement('script');
inline.textContent = 'window.inlineScriptRan = true;';
document.body.append(inline);
await until(() => violations.length > 0, 2000);
await report('inline', {ran: window.inlineScriptRan === true, violations});

await report('command', await call('settings_get', {}));
await report('unknown', await call('no_such_command', {}));
await report('window_command', await call('window_is_maximized', {}));

const seen = [];
const sink = window.lumeroaEvents;
const emit = sink.emit.bind(sink);
sink.emit = (name, payload) => { seen.push(name); emit(name, payload); };
// Clearing the thumbnails always reports a library change.
await call('storage_clear_thumbnails', {});
await until(() => seen.includes('library://changed'), 10000);
await report('events', seen);

// The shell reads the desktop clipboard for the page; the Paste button goes through it.
await native({native: 'clipboard_set', text: 'look: http://127.0.0.1:9/pasted.mp4 !'});
const clipboard = await call('clipboard_read_text', {});
[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Paste').click();
await until(() => document.body.textContent.includes('127.0.0.1:9/pasted.mp4'), 5000);
await report('clipboard', {read: clipboard,
  link: document.body.textContent.includes('127.0.0.1:9/pasted.mp4'),
  whole: document.body.textContent.includes('look: http')});

// A link copied in another program is offered once while "Detect copied links" is on; a
// copy made by this program (the one above) offers nothing.
const offers = () => [...document.querySelectorAll('.toast')]
  .filter((t) => t.textContent.includes('Download the copied link?'));
const noOfferBefore = offers().length;
await native({native: 'clipboard_copy_elsewhere', text: ' http://127.0.0.1:9/copied.mp4\n'});
await until(() => offers().length > 0, 5000);
const offered = offers().length;
offers()[0]?.querySelector('button.toast-action')?.click();
await until(() => document.body.textContent.includes('127.0.0.1:9/copied.mp4'), 5000);
const analysed = document.body.textContent.includes('127.0.0.1:9/copied.mp4');
await native({native: 'clipboard_copy_elsewhere', text: 'http://127.0.0.1:9/copied.mp4'});
await sleep(1500);
const again = offers().length;
await call('settings_set', {key: 'detectCopiedLinks', value: false});
await native({native: 'clipboard_copy_elsewhere', text: 'http://127.0.0.1:9/other.mp4'});
await sleep(1500);
await report('copied', {noOfferBefore, offered, analysed, again, whenOff: offers().length});
await call('settings_set', {key: 'detectCopiedLinks', value: true});

await report('size', await native({native: 'window_size'}));
await native({native: 'resize', width: 1000, height: 700});
await until(async () => (await native({native: 'window_size'})).width === 1000, 3000);
await report('resized', await native({native: 'window_size'}));
await native({native: 'resize', width: 640, height: 480});
await sleep(500);
await report('shrunk', await native({native: 'window_size'}));

const video = document.createElement('video');
video.muted = false;
video.src = asset(VIDEO);
document.body.append(video);
let playError = null;
try { await video.play(); } catch (e) { playError = String(e); }
await until(() => video.currentTime > 0.1, 10000);
const playedTo = video.currentTime;
video.pause();
const seeked = new Promise((done) => video.addEventListener('seeked', done, {once: true}));
video.currentTime = 2.5;
await Promise.race([seeked, sleep(10000)]);
await report('video', {playError, playedTo, seekedTo: video.currentTime});
video.remove();

const image = new Image();
const shown = new Promise((done) => {
  image.onload = () => done('loaded');
  image.onerror = () => done('refused');
});
image.src = asset(OUTSIDE);
await report('outside', await Promise.race([shown, sleep(5000).then(() => 'no answer')]));

let shot = null;
await until(async () => (shot = await native({native: 'screenshot'})) && shot.colours > 16, 5000);
await report('screenshot', shot);

// The Player shows the subtitle files beside the video (one WebVTT, one SubRip the asset
// endpoint converts), chosen from its subtitles menu.
let items = [];
await until(async () => (items = ((await call('library_query', {query: {}})).ok || {}).items || [])
  .length > 0, 20000);
sink.emit('app://navigate', {screen: 'player', mediaId: items[0]?.id});
await until(() => document.querySelectorAll('video track').length === 2, 10000);
const player = document.querySelector('video');
const shownTrack = async (label) => {
  document.querySelector('button[aria-label="Subtitles"]')?.click();
  await until(() => [...document.querySelectorAll('[role="menuitemradio"], [role="menuitem"]')]
    .some((item) => item.textContent.includes(label)), 5000);
  [...document.querySelectorAll('[role="menuitemradio"], [role="menuitem"]')]
    .find((item) => item.textContent.includes(label))?.click();
  const track = () => [...player.textTracks].find((t) => t.label.includes(label));
  await until(() => track()?.mode === 'showing' && (track().cues?.length ?? 0) > 0, 10000);
  return {mode: track()?.mode, cues: track()?.cues?.length ?? 0,
          text: track()?.cues?.[0]?.text ?? null,
          others: [...player.textTracks].filter((t) => t !== track() && t.mode === 'showing').length};
};
await report('player_tracks', {count: player?.textTracks.length ?? 0,
  english: await shownTrack('English'), german: await shownTrack('German')});
)js";

// Most cases do not drive the program themselves. SetUpTestSuite runs it once with `kDriver` and
// files each printed report under its name; the cases then compare those reports through
// `reported()`. They therefore depend on the order of steps in the script, not on the order of the
// cases. The cases that need another course of events start programs of their own, but share the X
// server, environment and temporary folder kept here.
class DesktopShell : public ::testing::Test {
 protected:
  // One run of the program serves every case: starting WebKit is the slow part.
  static void SetUpTestSuite() {
    // The early returns leave the static pointers null and say nothing. SetUp repeats the same two
    // checks for each case and turns them into skips, so a condition added here needs its
    // counterpart there.
    if (::access(kXvfb, X_OK) != 0) return;
    const auto ffmpeg = system_ffmpeg();
    if (!ffmpeg) return;
    temp_ = new TempDir();
    const TempDir& temp = *temp_;
    fs::create_directories(temp / "run");
    // This is the folder `set_desktop_environment` names as XDG_RUNTIME_DIR, which has to be
    // accessible to its owner alone. `fs::permissions` replaces the mode by default, so the result
    // is 0700 whatever the umask gave.
    fs::permissions(temp / "run", fs::perms::owner_all);
    // The video's folder is later passed as `--download-dir`, which puts the clip and its subtitle
    // files inside a folder the program may serve. The picture below goes to "elsewhere", outside
    // it.
    video_ = temp / "downloads" / "clip.mp4";
    // H.264 and AAC, a key frame every second, so that seeking has somewhere to land.
    make_media(*ffmpeg,
               {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                "sine=duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a",
                "aac", "-shortest"},
               video_);
    // The picture has to be a real one. The script learns of a refusal through the image's error
    // event, which would fire for an undecodable file too, and then the case would pass without
    // the folder rule having been tried.
    make_media(*ffmpeg, {"-f", "lavfi", "-i", "color=red:size=8x8", "-frames:v", "1"},
               temp / "elsewhere" / "red.png");
    // Both names are the video's stem plus a language code, and the script looks for them as
    // "English" and "German". Each file holds exactly one cue, which is the count the case
    // expects. The second one is written as SubRip, with a comma before the milliseconds and CRLF
    // line ends, so that it cannot be shown without conversion.
    write_file(temp / "downloads" / "clip.en.vtt", "WEBVTT\n\n00:00.000 --> 00:03.000\nHello\n");
    write_file(temp / "downloads" / "clip.de.srt",
               "1\r\n00:00:00,000 --> 00:00:03,000\r\nHallo\r\n");
    // `json_text` quotes and escapes the paths, so they can stand as JavaScript literals. The
    // order of the pieces counts: the driver uses the constants and the prelude's helpers at its
    // top level, and a `const` cannot be read before its declaration has run.
    write_file(temp / "driver.js",
               "const VIDEO = " + core::json_text(Json(video_.string())) + ";\nconst OUTSIDE = " +
                   core::json_text(Json((temp / "elsewhere" / "red.png").string())) + ";\n" +
                   kDriverPrelude + kDriver);

    env_ = new ChildEnvironment();
    ChildEnvironment& env = *env_;
    // The bus address points at a socket that does not exist, which keeps the program away from
    // the message bus of whoever runs the tests.
    set_desktop_environment(env, temp, "unix:path=/nonexistent/bus");
    // `start_xvfb` also writes DISPLAY into `env`, so it has to come before the program is started
    // with that environment. The released pointer belongs to the suite until TearDownTestSuite
    // deletes it.
    xvfb_ = start_xvfb(env).release();
    // When the X server did not start, `run_` stays null. SetUp checks the announcement before it
    // checks `run_`, so the failure names the X server and not a missing run.
    if (xvfb_->announcement().empty()) return;

    const auto result =
        run_child({LUMEROA_EXE, "--data-dir", (temp / "lumeroa").string(), "--download-dir",
                   video_.parent_path().string(), "--test-script", (temp / "driver.js").string()},
                  env, std::chrono::seconds(120));
    run_ = new Run{result.exit_code, result.killed, {}};
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      // The output may hold other lines beside the reports. A line counts as a report when it
      // parses as an object with exactly one member: {"size":{"width":1280,"height":800}} is
      // stored under "size", and anything else is passed over. A name printed twice keeps its last
      // value.
      auto parsed = core::parse_json(line);
      if (!parsed.value || !parsed.value->is_object() || parsed.value->size() != 1) continue;
      run_->reports[parsed.value->begin().key()] = parsed.value->begin().value();
    }
  }

  // The pointers go back to null because the suite can be set up again in the same process, for
  // example with --gtest_repeat. A later set-up that returns early must leave nulls for SetUp to
  // find, not pointers to deleted objects. Deleting a null pointer does nothing, so this also fits
  // a set-up that stopped half-way.
  static void TearDownTestSuite() {
    delete run_;
    delete xvfb_;
    delete env_;
    delete temp_;
    run_ = nullptr;
    xvfb_ = nullptr;
    env_ = nullptr;
    temp_ = nullptr;
  }

  void SetUp() override {
    if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    if (!system_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    // From here on the needed tools are known to be installed, so a null pointer is a failure and
    // not a reason to skip. The pointer is asserted first because the next line reads through it.
    ASSERT_NE(xvfb_, nullptr);
    ASSERT_FALSE(xvfb_->announcement().empty()) << "Xvfb did not start";
    ASSERT_NE(run_, nullptr);
  }

  // What the driving script reported under `name`; a failure when it reported nothing.
  static const Json& reported(const std::string& name) {
    static const Json missing;
    const auto found = run_->reports.find(name);
    if (found == run_->reports.end()) {
      ADD_FAILURE() << "the script reported no '" << name << "'";
      return missing;
    }
    return found->second;
  }

  struct Run {
    int exit_code;
    bool killed;
    std::map<std::string, Json> reports;
  };
  static TempDir* temp_;
  static ChildEnvironment* env_;
  static BackgroundProgram* xvfb_;
  static Run* run_;
  static fs::path video_;
};

TempDir* DesktopShell::temp_ = nullptr;
ChildEnvironment* DesktopShell::env_ = nullptr;
BackgroundProgram* DesktopShell::xvfb_ = nullptr;
DesktopShell::Run* DesktopShell::run_ = nullptr;
fs::path DesktopShell::video_;

// The three sizes are taken in turn from one window. The script asks for 640x480 last and the
// window stops at 960x640, and it keeps that size for the rest of the script. A member missing
// from a report reads as 0, which matches no case.
TEST_F(DesktopShell, OpensAtItsSizeAndRefusesToShrinkBelowTheMinimum) {
  const struct {
    const char* report;
    int width;
    int height;
  } cases[] = {
      {"size", 1280, 800},
      // The window follows a resize that respects the minimum, so the next case is about the
      // minimum and not about a window that ignores every resize.
      {"resized", 1000, 700},
      {"shrunk", 960, 640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const Json& size = reported(c.report);
    EXPECT_EQ(size.value("width", 0), c.width);
    EXPECT_EQ(size.value("height", 0), c.height);
  }
}

TEST_F(DesktopShell, LoadsTheEmbeddedPageWithThePolicyInForce) {
  EXPECT_EQ(reported("page").value("url", ""), "lumeroa://app/index.html");
  EXPECT_EQ(reported("page").value("title", ""), "Lumeroa Media");
  const Json& inline_script = reported("inline");
  // The script adds an inline script element to the page, and the policy has to stop it and report
  // the directive it broke. The default for "ran" is true on purpose: a report without the member
  // then fails instead of passing as "did not run".
  EXPECT_EQ(inline_script.value("ran", true), false);
  EXPECT_EQ(inline_script.value("violations", Json::array()), Json::array({"script-src-elem"}));
}

TEST_F(DesktopShell, AnswersCommandsAndDeliversEventsThroughTheViewBridge) {
  const Json& settings = reported("command");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"].value("downloadDir", ""), video_.parent_path().string());
  const Json& unknown = reported("unknown");
  // A command the program does not know is answered with a refusal the page can read, carrying a
  // 404 status, so a mistyped name does not leave the page waiting.
  EXPECT_EQ(unknown.value("refused", ""), "command no_such_command not found");
  EXPECT_EQ(unknown.value("status", 0), 404);
  EXPECT_EQ(reported("window_command").value("ok", Json()), Json(false));
  const Json& events = reported("events");
  // The event is searched for because others may arrive while the script waits. The script
  // collects names by wrapping the page's own `emit` and passing each call on, so the page still
  // receives what it would have received.
  EXPECT_NE(std::find(events.begin(), events.end(), Json("library://changed")), events.end())
      << events.dump();
}

TEST_F(DesktopShell, ReadsTheClipboardForThePasteButton) {
  const Json& clipboard = reported("clipboard");
  // The command hands back the clipboard's text unchanged, with the words around the link. Picking
  // the link out happens later, on the page: the checks below want the link shown there and the
  // surrounding "look: http" absent.
  EXPECT_EQ(clipboard["read"], Json({{"ok", "look: http://127.0.0.1:9/pasted.mp4 !"}}));
  // The link picked out of the copied text is what the analysis works on.
  EXPECT_EQ(clipboard["link"], true) << clipboard.dump();
  EXPECT_EQ(clipboard["whole"], false) << clipboard.dump();
}

TEST_F(DesktopShell, OffersALinkCopiedInAnotherProgramOnceAndOnlyWhileTheSettingIsOn) {
  if (::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
  const Json& copied = reported("copied");
  EXPECT_EQ(copied["noOfferBefore"], 0) << copied.dump();
  EXPECT_EQ(copied["offered"], 1) << copied.dump();
  EXPECT_EQ(copied["analysed"], true) << copied.dump();
  // The first copy had a space before the link and a line break after it, the second is the bare
  // link. Both have to count as the same link. Accepting the offer removed its toast, so the count
  // is back to 0 and a second offer would make it 1.
  EXPECT_EQ(copied["again"], 0) << "the same link was offered twice: " << copied.dump();
  // After the setting is switched off a different link is copied, so that the silence cannot be
  // put down to the link having been seen before. The script waits a second and a half before it
  // counts.
  EXPECT_EQ(copied["whenOff"], 0) << copied.dump();
}

TEST_F(DesktopShell, PlaysAndSeeksLocalVideoThroughTheAssetEndpoint) {
  const Json& video = reported("video");
  EXPECT_TRUE(video.value("playError", Json()).is_null()) << video.dump();
  EXPECT_GT(video.value("playedTo", 0.0), 0.0) << video.dump();
  // The clip is 4 seconds long with 25 frames a second and a key frame every 25 frames, so 2.5 s
  // lies inside it, half-way between two key frames. A seek that snapped to a key frame would land
  // at 2 or 3 and miss the tolerance of 0.1.
  EXPECT_NEAR(video.value("seekedTo", 0.0), 2.5, 0.1) << video.dump();
}

TEST_F(DesktopShell, ThePlayerShowsTheSubtitleFilesBesideAVideo) {
  const Json& tracks = reported("player_tracks");
  EXPECT_EQ(tracks.value("count", 0), 2) << tracks.dump();
  for (const auto& [name, text] : {std::pair{"english", "Hello"}, std::pair{"german", "Hallo"}}) {
    // The SubRip file (German) reached the page as WebVTT; the other track is off.
    const Json track = tracks.value(name, Json::object());
    // The script chooses English first and German second, and takes each reading right after its
    // choice. With "others" at 0 in the German reading, choosing a track also turned the previous
    // one off. The default of -1 makes a missing count fail.
    EXPECT_EQ(track.value("mode", ""), "showing") << tracks.dump();
    EXPECT_EQ(track.value("cues", 0), 1) << tracks.dump();
    EXPECT_EQ(track.value("text", ""), text) << tracks.dump();
    EXPECT_EQ(track.value("others", -1), 0) << tracks.dump();
  }
}

TEST_F(DesktopShell, RefusesFilesOutsideTheAllowedFolders) {
  // The script reports one of three words: "loaded", "refused", or "no answer" after five seconds.
  // Only a prompt refusal passes; an endpoint that leaves the request hanging does not.
  EXPECT_EQ(reported("outside"), Json("refused"));
}

TEST_F(DesktopShell, PaintsTheWindow) {
  const Json& shot = reported("screenshot");
  // The width is that of the shrunk window, not the 1280 it opened with, because the script takes
  // the screenshot after its resize steps. Moving those steps in the script changes this number.
  EXPECT_EQ(shot.value("width", 0), 960);
  EXPECT_GT(shot.value("colours", 0), 16) << "the window looks blank";
}

TEST_F(DesktopShell, EndsCleanlyWhenTheWindowCloses) {
  EXPECT_FALSE(run_->killed) << "the program did not end after its window closed";
  EXPECT_EQ(run_->exit_code, 0);
  // Neither "failed" nor "done" is printed by the script's own text; they come from the program's
  // script mode. "done" with null means the script ran to its end, so the reports the other cases
  // read are complete.
  EXPECT_FALSE(run_->reports.contains("failed")) << run_->reports["failed"].dump();
  EXPECT_EQ(reported("done"), Json(nullptr));
  // The instance file has to be gone after an orderly end; the cases on handing over show that
  // later starts look for a running program on the same data folder.
  EXPECT_FALSE(fs::exists(*temp_ / "lumeroa" / "instance.json"));
}

// A loopback port nothing listens on: taken from the system, then given back.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, which asks the system to choose a free one. `getsockname` then
  // writes the chosen port back into the same structure. The socket is bound but never set to
  // listen, so a connection to the port is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  // The port is stored in network byte order and has to be turned round before it can be written
  // into a URL.
  return ntohs(address.sin_port);
}

// The same JSON whatever the order of object members (the page builds its objects in its own
// order).
::testing::AssertionResult same_json(const Json& seen, const Json& expected) {
  // Parsing the dumped text as plain `nlohmann::json` sorts the members of every object by key, so
  // {"a":1,"b":2} and {"b":2,"a":1} compare equal at any depth. Arrays keep their order:
  // ["Cancel","Quit"] does not equal ["Quit","Cancel"].
  if (nlohmann::json::parse(seen.dump()) == nlohmann::json::parse(expected.dump())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << seen.dump() << "\n  expected " << expected.dump();
}

// The first run starts a slow download and closes the window through the title bar's command
// while it is under way: the window asks first; Cancel keeps it open, Quit ends the program.
// The second run finds the download paused with its data and finishes it, then closes the
// window the same way with nothing running, which does not ask.
constexpr const char* kCloseDuringDownload = R"js(
const question = () => native({native: 'quit_question'});
// The next start leaves the download paused, so that the kept bytes can be looked at.
await call('settings_set_resume_interrupted', {enabled: false});
const started = await call('downloads_start', {request: {
  url: URL, title: 'Clip', kind: 'video', engine: 'http', formatId: null, formatLabel: 'MP4',
  extension: 'mp4', startNow: true}});
await report('started', started);
await until(async () => ((await listed(started.ok.id)) || {}).downloadedBytes > 0, 20000);
await call('window_close', {});
let asked = null;
await until(async () => (asked = await question()) !== null, 5000);
await report('question', asked);
await report('cancelled', await native({native: 'quit_answer', button: 'Cancel'}));
await sleep(300);
await report('after_cancel', {question: await question(),
  state: ((await listed(started.ok.id)) || {}).state});
await call('window_close', {});
await until(async () => (await question()) !== null, 5000);
await report('closing', started.ok.id);
await native({native: 'quit_answer', button: 'Quit'});
await sleep(30000);
)js";

// Expects ID to be defined in front of it. The download is recorded while still paused, before it
// is resumed, so the byte count is what the first run left behind. Leaving the downloads list is
// the sign that it ended; the history then tells how. The long sleep at the end keeps the script
// from finishing: the program can then end in time only because the window closed, and no "done"
// is printed.
constexpr const char* kResumeAfterRestart = R"js(
await until(async () => ((await listed(ID)) || {}).state === 'paused', 10000);
await report('recovered', (await listed(ID)) || null);
await call('downloads_resume', {id: ID});
await until(async () => !(await listed(ID)), 30000);
await report('history', (await call('history_list', {})).ok);
await call('window_close', {});
await sleep(120000);
)js";

// Two runs share one data folder and one download folder, and the server outlives both. What the
// first run stored is therefore all the second one has to go on, and the server's list of requests
// covers both.
TEST_F(DesktopShell, ClosingTheWindowDuringADownloadEndsSoonAndTheNextStartResumesIt) {
  std::string content(2 << 20, '\0');
  // The `i / 7` term keeps the pattern from repeating every 256 bytes. A 64 KiB piece written one
  // piece too far would differ by 146 or 147 in each byte, since 65536 / 7 is about 9362, so a
  // badly joined file cannot equal the original.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 7);
  // Atomic because the server's handler reads it while the test changes it between the runs.
  std::atomic<bool> slow{true};
  TestHttpServer server([&](const TestRequest& request) {
    auto response = serve_file(content, request);
    // 64 KiB every 200 ms: over six seconds in all, time enough to ask twice.
    if (slow) response.pace = 200ms;
    return response;
  });
  const fs::path data = *temp_ / "closing";
  const fs::path downloads = *temp_ / "incoming";
  // Both starts go through here with the same folders and the suite's environment, so they also
  // share its X server. Only the script differs.
  auto start = [&](const std::string& name, const std::string& script) {
    write_file(*temp_ / name, script);
    return std::make_unique<RunningProgram>(
        std::vector<std::string>{LUMEROA_EXE, "--data-dir", data.string(), "--download-dir",
                                 downloads.string(), "--test-script", (*temp_ / name).string()},
        *env_);
  };

  auto first = start("close.js", "const URL = " + core::json_text(Json(server.url("/clip.mp4"))) +
                                     ";\n" + kDriverPrelude + kCloseDuringDownload);
  // The script prints "closing" after the second question has appeared and just before it answers
  // Quit. The line therefore carries the download's id and also marks the moment from which the
  // shutdown is timed.
  const auto closing = first->wait_for_line(
      [](const std::string& line) { return line.starts_with(R"({"closing":)"); }, 60s);
  ASSERT_TRUE(closing) << "no download got under way";
  const auto closed_at = std::chrono::steady_clock::now();
  // The two limits do different work. A program still running after 10 s ends the case, since
  // nothing after this would make sense; one that takes between 3 and 10 s fails the speed check
  // alone, and the rest is still examined.
  ASSERT_TRUE(first->wait_exit(10s)) << "the program did not end after Quit";
  // About a second and a half from the answer is the aim; the bound leaves room for a busy
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 3s);
  const std::string id = Json::parse(*closing)["closing"];
  std::map<std::string, Json> asked;
  for (const auto& line : first->lines()) {
    const auto parsed = core::parse_json(line);
    if (parsed.value && parsed.value->is_object() && parsed.value->size() == 1)
      asked[parsed.value->begin().key()] = parsed.value->begin().value();
  }
  // The exact text and both buttons are compared, with the singular wording for one download.
  // `same_json` is needed because the page may order the two members differently; the order of the
  // buttons still counts.
  EXPECT_TRUE(same_json(asked["question"],
                        {{"text",
                          "1 download is running. Quit anyway? It continues when you start "
                          "Lumeroa Media again."},
                         {"buttons", Json::array({"Cancel", "Quit"})}}));
  EXPECT_EQ(asked["cancelled"], Json(true));
  // Cancel leaves the window open and the download running.
  EXPECT_TRUE(same_json(asked["after_cancel"], {{"question", nullptr}, {"state", "downloading"}}));

  // The remaining bytes may now come at full speed. This has to happen before the second start,
  // whose first request could otherwise be paced as well.
  slow = false;
  auto second = start("resume.js", "const ID = " + core::json_text(Json(id)) + ";\n" +
                                       kDriverPrelude + kResumeAfterRestart);
  // Closed by the title bar's command with nothing running: no question holds the window.
  ASSERT_EQ(second->wait_exit(60s), 0);
  std::map<std::string, Json> reports;
  for (const auto& line : second->lines()) {
    const auto parsed = core::parse_json(line);
    if (parsed.value && parsed.value->is_object() && parsed.value->size() == 1)
      reports[parsed.value->begin().key()] = parsed.value->begin().value();
  }
  ASSERT_TRUE(reports["recovered"].is_object()) << reports["recovered"].dump();
  // The value was read before the resume, so anything above zero was kept from the first run.
  EXPECT_GT(reports["recovered"].value("downloadedBytes", 0), 0);
  ASSERT_TRUE(reports["history"].is_array() && !reports["history"].empty())
      << reports["history"].dump();
  EXPECT_EQ(reports["history"][0].value("status", ""), "completed");
  EXPECT_FALSE(reports.contains("done")) << "the window did not close on its command";
  // The file's name comes from the title and extension given to `downloads_start`. Equal content
  // shows that the part from the first run and the part from the second were joined at the right
  // place.
  EXPECT_EQ(read_file(downloads / "Clip.mp4"), content);
  // The second run went on from the stored bytes rather than starting over.
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  // A request for the whole file has no range start and counts as 0, which fails. Only a last
  // request that begins further in shows a continued download, since starting over would also have
  // produced the right file.
  EXPECT_GT(requests.back().range_start().value_or(0), 0u);
}

// Started with a link, then handed a start without one and one with another link by later
// starts on the same data folder.
constexpr const char* kHandOver = R"js(
const seen = [];
// The page's event sink comes with its first script, which a busy machine may run late.
await until(() => window.lumeroaEvents !== undefined, 15000);
const sink = window.lumeroaEvents;
const emit = sink.emit.bind(sink);
sink.emit = (name, payload) => { seen.push(name); emit(name, payload); };
const shows = (link) => document.body.textContent.includes(link);
await report('start_link', await until(() => shows('127.0.0.1:9/first.mp4'), 15000));
await report('ready', true);
await report('activated', await until(() => seen.includes('app://activate'), 30000));
await report('handed', await until(() => shows('127.0.0.1:9/handed.mp4'), 30000));
)js";

// One program stays open with a script that watches for events, while two short-lived starts on
// the same data folder hand their work to it. The steps have to follow the script's order: it
// waits for the activation first and looks for the handed link after that.
TEST_F(DesktopShell, LaterStartsOnTheDataFolderHandOverToTheRunningWindow) {
  const fs::path data = *temp_ / "single";
  // Both pieces are plain character pointers, which cannot be added, so the first one is made a
  // string.
  write_file(*temp_ / "hand_over.js", std::string(kDriverPrelude) + kHandOver);
  // The test script asks for a start of its own, so this one does not look for an instance.
  RunningProgram first({LUMEROA_EXE, "--data-dir", data.string(), "--test-script",
                        (*temp_ / "hand_over.js").string(), "http://127.0.0.1:9/first.mp4"},
                       *env_, /*with_errors=*/true);
  const auto said = [&] {
    std::string all;
    for (const auto& line : first.lines()) all += line + "\n";
    return all;
  };
  // Waits for the name alone and returns the whole line, value included. A step that timed out in
  // the script prints {"start_link":false}, which then fails the comparison at once instead of
  // using up the 60 s. That limit is longer than the script's own waits, at most 15 + 15 s before
  // "start_link".
  const auto line_of = [&](const std::string& name) {
    return first.wait_for_line(
        [&](const std::string& line) { return line.starts_with("{\"" + name + "\":"); }, 60s);
  };
  ASSERT_EQ(line_of("start_link"), R"({"start_link":true})")
      << "the start's link was not analysed; the program said:\n"
      << said();
  // Only after this line are the other programs started. The script has by then wrapped the event
  // sink, so an activation cannot arrive before anything records it.
  ASSERT_TRUE(line_of("ready"));

  const std::string brought = "Lumeroa Media is already running; its window was brought forward.\n";
  // Without `--test-script` this start does look for a running instance. It has to end by itself
  // with success, and its output must be this one message and nothing else.
  const auto again = run_child({LUMEROA_EXE, "--data-dir", data.string()}, *env_, 20s);
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.output, brought);
  EXPECT_EQ(line_of("activated"), R"({"activated":true})");

  // The same hand-over with a link. The later start says what it said before, and the link has to
  // appear in the page of the first program.
  const auto link = run_child(
      {LUMEROA_EXE, "--data-dir", data.string(), "http://127.0.0.1:9/handed.mp4"}, *env_, 20s);
  EXPECT_EQ(link.exit_code, 0);
  EXPECT_EQ(link.output, brought);
  EXPECT_EQ(line_of("handed"), R"({"handed":true})");
  // With both events seen the script is at its end, and the program closes with it. A hand-over
  // must not have left the first program unable to finish.
  EXPECT_EQ(first.wait_exit(30s), 0);
}

// The in-app browser, driven from the main page through the bridge as the screens drive it,
// with native help for what a user does with mouse and keyboard inside the browser window.
constexpr const char* kBrowser = R"js(
const state = async () => (await call('browser_state', {})).ok;
const evaluate = (view, script) => native({native: 'browser_eval', view, script});
const geometry = () => native({native: 'browser_geometry'});
const key = (name, control = false, shift = false) =>
  native({native: 'browser_key', key: name, control, shift});

// The file is compared with what was served: nothing is written into it.
await call('settings_set', {key: 'writeTags', value: false});
await report('opened', await call('browser_open', {url: PAGE}));
await until(async () => ((await state()).media || []).length > 0, 15000);
await report('found', await state());
// The video was not fetched yet (preload none); playing it brings the response and its size.
await evaluate('browser-page', 'document.querySelector("video").play();');
await until(async () => ((await state()).media[0] || {}).sizeBytes != null, 15000);
await report('sized', await state());
await until(async () => (await geometry()).views['browser-overlay'].visible, 5000);
const layout = await geometry();
await report('layout', layout);
// What the user sees: the button inside its rounded left end, the corner of the button's view outside its rounded
// edge (the page, through the clear overlay) and the page beside it.
const button = layout.views['browser-overlay'];
const points = [[button.x + 10, button.y + button.height / 2],
  [button.x + 1, button.y + 1], [button.x - 20, button.y + 1]];
let pixels = null;
await until(async () => {
  pixels = (await native({native: 'browser_screenshot', points})).at;
  // A busy machine may show the view a few frames before its page paints the button.
  return pixels[0] && !pixels[0].every((c) => c > 200);
}, 10000);
await report('pixels', pixels);
// On a dark page the corner around the button shows the page too, not a light square.
await evaluate('browser-page', 'document.body.style.background = "#000"; document.documentElement.style.background = "#000";');
let dark = null;
await until(async () => {
  dark = (await native({native: 'browser_screenshot', points})).at;
  return dark[2] && dark[2].every((c) => c < 40);
}, 5000);
await sleep(300);
dark = (await native({native: 'browser_screenshot', points})).at;
await report('dark_pixels', dark);
await evaluate('browser-page', 'document.body.style.background = ""; document.documentElement.style.background = "";');

await evaluate('browser-ui', `window.shortcutsSeen = [];
  const sink = window.lumeroaEvents, emit = sink.emit.bind(sink);
  sink.emit = (name, payload) => {
    if (name === 'browser://shortcut') shortcutsSeen.push(payload);
    emit(name, payload);
  };`);
await key('a');
await key('l', true);
await sleep(300);
const focusedAfterCtrlL = (await geometry()).views['browser-ui'].focused;
await key('S', true, true);
await until(async () => (await state()).sheet, 3000);
const sheetAfterCtrlShiftS = (await state()).sheet;
const pageKeys = await evaluate('browser-page', 'return keysSeen');
await call('browser_sheet', {open: false});
await evaluate('browser-page', 'window.beforeReload = true;');
await key('F5');
await until(async () => (await evaluate('browser-page', 'return window.beforeReload === undefined')) === true, 5000);
await report('keys', {focusedAfterCtrlL, sheetAfterCtrlShiftS, pageKeys,
  reloaded: await evaluate('browser-page', 'return window.beforeReload === undefined'),
  toolbar: await evaluate('browser-ui', 'return shortcutsSeen')});

// The clipboard is read for the toolbar, where a link is typed, but not for the layer over
// visited pages.
await native({native: 'clipboard_set', text: 'copied'});
const readIn = (view) => evaluate(view,
  "return window.webkit.messageHandlers.lumeroa.postMessage({command: 'clipboard_read_text', args: {}})");
await report('clipboard_views', {toolbar: await readIn('browser-ui'), overlay: await readIn('browser-overlay')});

await report('page_bridge', await evaluate('browser-page', `
  let app = 'unreachable';
  try { await fetch('lumeroa://app/index.html'); app = 'read'; } catch (e) {}
  return {webkit: typeof window.webkit, events: typeof window.lumeroaEvents,
          assets: typeof window.lumeroaAssets, app};`));

// The button's hints are its own, drawn above it in its view (which grows upwards, its bottom
// edge staying put) and gone on a click; no system tooltip is left behind.
const overlayView = async () => (await geometry()).views['browser-overlay'];
const hintText = () => evaluate('browser-overlay',
  'const hint = document.querySelector("[role=tooltip]"); return hint ? hint.textContent : null');
const onMore = (type) => evaluate('browser-overlay',
  `document.querySelector(".fab-more").dispatchEvent(new PointerEvent("${type}"));`);
// (The reload above found the page's media afresh: the button comes back when it has.)
await until(async () => (await evaluate('browser-overlay',
  'return document.querySelector(".fab-more") !== null')) === true, 10000);
await sleep(300);
const beforeHint = await overlayView();
await onMore('pointerenter');
await until(async () => (await overlayView()).height > beforeHint.height, 5000);
const withHint = {view: await overlayView(), text: await hintText(),
  titles: await evaluate('browser-overlay', 'return document.querySelectorAll(".fab-host [title]").length')};
await onMore('pointerdown');
await until(async () => (await overlayView()).height === beforeHint.height, 5000);
await report('hint', {before: beforeHint, shown: withHint, after: await overlayView(), textAfter: await hintText()});

// The overlay's Download takes the page's video as it is.
await until(async () => (await evaluate('browser-overlay',
  'return [...document.querySelectorAll("button")].some((b) => b.textContent.trim().startsWith("Download"))')) === true, 10000);
await evaluate('browser-overlay',
  '[...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith("Download")).click();');
let finished = null;
await until(async () => {
  const history = (await call('history_list', {})).ok || [];
  return (finished = history.find((h) => h.status === 'completed')) !== undefined;
}, 30000);
await report('downloaded', finished || null);

// "Saved · Play" stays (well past the few seconds it once lasted) and opens the Player.
const overlayButtons = () => evaluate('browser-overlay',
  'return [...document.querySelectorAll("button")].map((b) => b.textContent.trim()).filter((t) => t)');
await until(async () => (await overlayButtons()).includes('Saved · Play'), 10000);
await sleep(5000);
const savedLater = await overlayButtons();
await evaluate('browser-overlay',
  '[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Saved · Play").click();');
const player = await until(() => document.getElementById('player-title') !== null, 5000);
await report('saved_play', {savedLater, player});

// The toolbar's Downloads button brings the main window to its Downloads screen.
await evaluate('browser-ui',
  '[...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") || "").startsWith("Downloads")).click();');
await report('shown_in_app', await until(() => document.getElementById('downloads-title') !== null, 5000));

await evaluate('browser-page', 'document.getElementById("pop").click();');
await until(async () => (await state()).url.endsWith('/other.html'), 5000);
await report('popup', (await state()).url);
// A script given to a page that is being replaced would never answer.
await until(async () => !(await state()).loading, 5000);

await evaluate('browser-page', 'location.href = "file:///etc/hostname";');
await sleep(500);
await evaluate('browser-page', 'location.href = "lumeroa://app/index.html";');
await sleep(500);
await report('blocked', {state: (await state()).url, page: await evaluate('browser-page', 'return location.href'),
  typedFile: await call('browser_navigate', {address: 'file:///etc/hostname'})});

await call('browser_navigate', {address: HLS});
await until(async () => (await state()).title === 'HLS fetched', 10000);
await sleep(300);
await report('hls', (await state()).media);

// An address that fails shows our error page with the address kept (a closed port, and a port
// the engine never connects to); a loopback address typed without a scheme goes over http.
const failurePage = () => evaluate('browser-page', `const page = document.getElementById('load-failure');
  return page && {failure: page.dataset.failure, text: page.innerText,
    retry: (document.getElementById('retry') || {}).textContent || null,
    address: (document.getElementById('retry') || {dataset: {}}).dataset.address || null};`);
const failures = {};
for (const address of [CLOSED, 'http://127.0.0.1:9/']) {
  await call('browser_navigate', {address});
  await until(async () => {
    const now = await state();
    return now.url === address && now.loadError != null;
  }, 10000);
  let failure = null;
  await until(async () => (failure = await failurePage()) !== null && failure.address === address, 5000);
  failures[address] = {state: await state(), page: failure};
}
await report('failures', failures);
await report('typed_local', await call('browser_navigate', {address: TYPED}));
await until(async () => (await state()).title === 'Other' && !(await state()).loading, 10000);
await report('typed_state', await state());

await report('home', await call('browser_nav', {action: 'home'}));
// The page's view goes and the toolbar's view takes the whole window (one layout pass each).
await until(async () => {
  const views = (await geometry()).views;
  return !views['browser-page'].visible && views['browser-ui'].height > 88;
}, 3000);
await report('start_page', {state: await state(), layout: await geometry()});

await evaluate('browser-ui', `window.webkit.messageHandlers.lumeroa.postMessage(
  {command: 'window_close', args: {}});`);
await until(async () => (await geometry()) === null, 5000);
await report('after_close', await call('browser_nav', {action: 'back'}));
// A new window starts afresh; it is still open when the application ends.
await report('reopened', {opened: await call('browser_open', {url: null}), state: await state()});
)js";

// One long script plays the whole visit in a single browser window, and the checks below follow
// its order. Later steps build on earlier ones: the reload by F5 makes the page's media be found
// anew, the download uses that finding, and the error pages come before the address that must
// clear them. A step moved in the script can change what the following reports hold.
TEST_F(DesktopShell, InAppBrowserFindsMediaKeepsItsShortcutsAndDownloadsFromThePage) {
  // The value can be used without a check here, because SetUp skips the case when ffmpeg is
  // missing.
  const auto ffmpeg = system_ffmpeg();
  const fs::path clip_file = *temp_ / "site" / "clip.mp4";
  // Large enough (over 256 KiB) for the network to count it as a media file.
  make_media(*ffmpeg,
             {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=6", "-c:v", "libx264",
              "-b:v", "1500k", "-pix_fmt", "yuv420p"},
             clip_file);
  const std::string clip = read_file(clip_file);
  // The bit rate is only a target: 1500k over 6 seconds would be about 1.1 MB, but the encoder may
  // produce less. If the clip fell under the limit, the later check of its reported size would
  // fail for a reason hard to see, so the size is settled first.
  ASSERT_GT(clip.size(), 256u * 1024);
  // Each path maps to its content type and body. The video page asks for nothing in advance
  // (preload=none), so the clip's size stays unknown until the script plays it. The HLS page
  // changes its title after its last fetch, which is the sign the script waits for. Its segments
  // are 300 KiB each, above the 256 KiB limit, so they are big enough to be taken for media files
  // of their own.
  const std::map<std::string, std::pair<std::string, std::string>> site = {
      {"/video.html",
       {"text/html",
        "<!doctype html><title>Video page</title><style>body{background:#fff}</style>"
        "<video preload=none muted src=/clip.mp4>"
        "</video><a id=pop target=_blank href=/other.html>more</a><script>window.keysSeen = [];"
        "addEventListener('keydown', (e) => keysSeen.push(e.key));</script>"}},
      {"/other.html", {"text/html", "<!doctype html><title>Other</title><p>other"}},
      {"/hls.html",
       {"text/html",
        "<!doctype html><title>HLS</title><script>(async () => {"
        "await (await fetch('/live/index.m3u8')).text();"
        "for (const s of ['seg0.ts', 'seg1.ts']) await (await fetch('/live/' + s)).arrayBuffer();"
        "document.title = 'HLS fetched'; })();</script>"}},
      {"/live/index.m3u8",
       {"application/vnd.apple.mpegurl",
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg0.ts\n#EXTINF:2,\nseg1.ts\n"
        "#EXT-X-ENDLIST\n"}},
      {"/live/seg0.ts", {"video/mp2t", std::string(300 * 1024, 'G')}},
      {"/live/seg1.ts", {"video/mp2t", std::string(300 * 1024, 'G')}},
      {"/clip.mp4", {"video/mp4", clip}},
  };
  TestHttpServer server([&](const TestRequest& request) {
    const auto found = site.find(request.target);
    // Whatever a web engine asks for beyond these paths, such as an icon, gets a 404 and leaves no
    // trace in the findings.
    if (found == site.end()) return TestResponse{.status = 404};
    auto response = serve_file(found->second.second, request);
    response.headers.emplace_back("Content-Type", found->second.first);
    return response;
  });
  const fs::path downloads = *temp_ / "browser-downloads";
  // The slash at the end is needed. The engine completes an address without a path to one with
  // "/", and the script waits until the reported address equals this string exactly.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
  const std::string typed = server.url("/other.html").substr(std::string("http://").size());
  write_file(*temp_ / "browser.js",
             "const PAGE = " + core::json_text(Json(server.url("/video.html"))) +
                 ";\nconst HLS = " + core::json_text(Json(server.url("/hls.html"))) +
                 ";\nconst CLOSED = " + core::json_text(Json(closed)) + ";\nconst TYPED = " +
                 core::json_text(Json(typed)) + ";\n" + kDriverPrelude + kBrowser);
  RunningProgram program(
      {LUMEROA_EXE, "--data-dir", (*temp_ / "browser-data").string(), "--download-dir",
       downloads.string(), "--test-script", (*temp_ / "browser.js").string()},
      *env_);
  // The output is gathered after the program has ended, when no more lines can come. The whole
  // text goes into the failure message, since an early stop in the script explains most of what is
  // missing below.
  const auto status = program.wait_exit(150s);
  std::string printed;
  for (const auto& line : program.lines()) printed += line + "\n";
  ASSERT_EQ(status, 0) << printed;
  // Looking up a report that never came gives a null here instead of a recorded failure, unlike
  // `reported()`. That is why several checks below first assert an object or a size before they
  // read members.
  std::map<std::string, Json> reports;
  for (const auto& line : program.lines()) {
    const auto parsed = core::parse_json(line);
    if (parsed.value && parsed.value->is_object() && parsed.value->size() == 1)
      reports[parsed.value->begin().key()] = parsed.value->begin().value();
  }
  ASSERT_FALSE(reports.contains("failed")) << reports["failed"].dump();
  const std::string clip_url = server.url("/clip.mp4");

  EXPECT_EQ(reports["opened"], Json({{"ok", nullptr}}));
  // Found by the page script first, without a size; the response adds the size later.
  const Json expected_finding = {{"kind", "video"},      {"url", clip_url},
                                 {"host", "127.0.0.1"},  {"name", "clip.mp4"},
                                 {"sizeBytes", nullptr}, {"via", "page"}};
  // The whole array is compared, so a second entry for the same clip would fail as well.
  EXPECT_TRUE(same_json(reports["found"]["media"], Json::array({expected_finding})));
  // Only the size may differ from the first finding. "via" stays "page": the network response
  // completes the entry the page script made and does not replace it or add another.
  Json sized = expected_finding;
  sized["sizeBytes"] = clip.size();
  EXPECT_TRUE(same_json(reports["sized"]["media"], Json::array({sized})));
  EXPECT_EQ(reports["sized"]["title"], "Video page");
  EXPECT_EQ(reports["sized"]["startPage"], false);

  // The toolbar across the top, the page below it, the button in the corner above the page.
  const Json& layout = reports["layout"];
  ASSERT_TRUE(layout.is_object()) << layout.dump();
  EXPECT_EQ(layout["width"], 1280);
  EXPECT_EQ(layout["height"], 760);
  const Json& views = layout["views"];
  // The toolbar's 88 and the page's 672 add up to the window's 760, so the two views neither
  // overlap nor leave a gap.
  EXPECT_EQ(views["browser-ui"].value("height", 0), 88);
  EXPECT_EQ(views["browser-page"].value("y", 0), 88);
  EXPECT_EQ(views["browser-page"].value("height", 0), 672);
  const Json& button = views["browser-overlay"];
  EXPECT_TRUE(button.value("visible", false));
  // The far edges are checked instead of x and y, because the button's own size depends on its
  // text. It has to end 24 pixels short of the right and bottom edges, at 1256 and 736.
  EXPECT_EQ(button.value("x", 0) + button.value("width", 0), 1280 - 24) << button.dump();
  EXPECT_EQ(button.value("y", 0) + button.value("height", 0), 760 - 24) << button.dump();

  // The button is painted where it is placed, and the page shows around its rounded edge.
  const Json& pixels = reports["pixels"];
  // The three points are, in order, inside the button's left end, one pixel in from the corner of
  // its view, and 20 pixels to the left of the view. A report that never came has size 0 and stops
  // the case here.
  ASSERT_EQ(pixels.size(), 3u) << pixels.dump();
  // (The button's shadow may tint the page around it a little; a view that is not clear
  // paints it black.)
  const auto light = [](const Json& rgb) {
    return rgb.is_array() &&
           std::all_of(rgb.begin(), rgb.end(), [](const Json& c) { return c.get<int>() > 200; });
  };
  // A colour that is not light at the first point means the button is drawn. The corner has to be
  // light although it lies inside the overlay's view, which shows that the view is clear where
  // nothing is painted.
  EXPECT_FALSE(light(pixels[0])) << "no button at its place: " << pixels.dump();
  EXPECT_TRUE(light(pixels[1])) << "the overlay hides the page: " << pixels.dump();
  EXPECT_TRUE(light(pixels[2])) << "the page is not painted: " << pixels.dump();

  const Json& dark = reports["dark_pixels"];
  ASSERT_EQ(dark.size(), 3u) << dark.dump();
  const auto black = [](const Json& rgb) {
    return rgb.is_array() &&
           std::all_of(rgb.begin(), rgb.end(), [](const Json& c) { return c.get<int>() < 60; });
  };
  // The same corner once the page has turned black: an overlay filled with white would have passed
  // the check above and fails this one. The button's own point is left out, since its colour does
  // not follow the page.
  EXPECT_TRUE(black(dark[1])) << "the overlay paints a square over a dark page: " << dark.dump();
  EXPECT_TRUE(black(dark[2])) << "the page is not dark: " << dark.dump();

  const Json& keys = reports["keys"];
  // The script types a plain letter, Ctrl+L, Ctrl+Shift+S and F5 in that order. The page's list of
  // keys is read before F5, because the reload makes the page start an empty one.
  EXPECT_EQ(keys.value("focusedAfterCtrlL", false), true);
  EXPECT_EQ(keys.value("sheetAfterCtrlShiftS", false), true);
  // Only the ordinary key reached the page.
  EXPECT_EQ(keys["pageKeys"], Json::array({"a"})) << keys.dump();
  // The script sets a mark on the page's window object before F5; the mark being gone is the proof
  // of a reload, since a new document does not inherit it.
  EXPECT_EQ(keys.value("reloaded", false), true);
  EXPECT_EQ(keys["toolbar"], Json::array({"Ctrl+L", "Ctrl+Shift+S", "F5"})) << keys.dump();

  EXPECT_EQ(reports["clipboard_views"]["toolbar"], Json({{"ok", "copied"}}));
  // The same command with the same arguments is answered for one view and refused for the other,
  // so the permission hangs on the view. The status is 403, not the 404 of an unknown command.
  EXPECT_EQ(reports["clipboard_views"]["overlay"].value("status", 0), 403)
      << reports["clipboard_views"].dump();

  // A visited page must find none of the objects the app's own pages work with, and its attempt to
  // fetch an app page has to fail. The script runs these probes in the page's view, where the
  // page's own code would run.
  EXPECT_TRUE(same_json(reports["page_bridge"], {{"webkit", "undefined"},
                                                 {"events", "undefined"},
                                                 {"assets", "undefined"},
                                                 {"app", "unreachable"}}));

  const Json& hint = reports["hint"];
  ASSERT_TRUE(hint.is_object()) << hint.dump();
  EXPECT_EQ(hint["shown"]["text"], "Choose media and format \u00b7 Ctrl+Shift+S") << hint.dump();
  EXPECT_EQ(hint["shown"]["titles"], 0) << hint.dump();
  const auto bottom = [](const Json& view) { return view.value("y", 0) + view.value("height", 0); };
  EXPECT_GT(hint["shown"]["view"].value("height", 0), hint["before"].value("height", 0));
  // The view grows upwards, so its height and y change together while their sum stays put. With
  // the bottom edge at 736, a view 60 high starts at 676, and one grown to 100 has to start at
  // 636.
  EXPECT_EQ(bottom(hint["shown"]["view"]), bottom(hint["before"])) << hint.dump();
  EXPECT_GE(hint["shown"]["view"].value("x", -1), 0) << hint.dump();
  EXPECT_EQ(hint["after"]["height"], hint["before"]["height"]) << hint.dump();
  // Null means the hint element itself is gone after the click, not just emptied or hidden.
  EXPECT_TRUE(hint["textAfter"].is_null()) << hint.dump();

  const Json& downloaded = reports["downloaded"];
  ASSERT_TRUE(downloaded.is_object()) << "the overlay's download did not complete";
  EXPECT_EQ(downloaded.value("url", ""), clip_url);
  ASSERT_TRUE(downloaded["finalPath"].is_string()) << downloaded.dump();
  EXPECT_EQ(fs::path(downloaded["finalPath"].get<std::string>()).parent_path(), downloads);
  // Byte for byte what the server sent. The script switches "writeTags" off before it opens the
  // browser, because tags written into the file would break this comparison.
  EXPECT_EQ(read_file(downloaded["finalPath"].get<std::string>()), clip);

  const Json& saved_play = reports["saved_play"];
  // The list of buttons was read five seconds after the label first appeared, so finding it here
  // shows that it stayed.
  EXPECT_NE(std::find(saved_play["savedLater"].begin(), saved_play["savedLater"].end(),
                      Json("Saved · Play")),
            saved_play["savedLater"].end())
      << saved_play.dump();
  EXPECT_EQ(saved_play["player"], Json(true)) << "the Player did not open";

  EXPECT_EQ(reports["shown_in_app"], Json(true));

  // The link asks for a new window (target=_blank). The browser's state showing its address means
  // it was followed in the window already open.
  EXPECT_EQ(reports["popup"], Json(server.url("/other.html")));
  const Json& blocked = reports["blocked"];
  // The page tried to send itself to a file and then to the app's own address. Both the shell's
  // idea of the address and the page's own are checked, because either could have moved without
  // the other. The third try goes through the address bar and gets an error code back.
  EXPECT_EQ(blocked["state"], Json(server.url("/other.html")));
  EXPECT_EQ(blocked["page"], Json(server.url("/other.html")));
  EXPECT_EQ(blocked["typedFile"]["error"].value("code", ""), "unsupported_address");

  const Json& hls = reports["hls"];
  // The page fetched three addresses, but only the playlist may be listed. Its two segments are
  // parts of it and would otherwise show up as separate finds. The page has no media element,
  // which fits "network" as the way it was found.
  ASSERT_EQ(hls.size(), 1u) << hls.dump();
  EXPECT_EQ(hls[0].value("kind", ""), "hls");
  EXPECT_EQ(hls[0].value("via", ""), "network");
  EXPECT_EQ(hls[0].value("url", ""), server.url("/live/index.m3u8"));

  // Two ways to fail: nothing listens on the first address, and the engine declines the second by
  // its port number without trying to connect. Each has to be told apart by its own code.
  const struct {
    std::string address;
    const char* failure;
  } failures[] = {{closed, "refused"}, {"http://127.0.0.1:9/", "restricted_port"}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.address);
    const Json& seen = reports["failures"][c.address];
    const Json& state = seen["state"];
    const Json& page = seen["page"];
    // The failed address stays the current one although an error page is on screen. The checks
    // below want the same address in the page's text and on its Retry button, so that a retry goes
    // to where the user wanted to go.
    EXPECT_EQ(state["url"], Json(c.address)) << seen.dump();
    EXPECT_EQ(state["loading"], Json(false));
    EXPECT_EQ(state["loadError"], Json(c.failure));
    // An assertion here leaves the whole case and not just this round; the members below cannot be
    // read without a page object.
    ASSERT_TRUE(page.is_object()) << "no error page: " << seen.dump();
    EXPECT_EQ(page["failure"], Json(c.failure)) << seen.dump();
    EXPECT_EQ(page["retry"], Json("Retry"));
    EXPECT_EQ(page["address"], Json(c.address));
    EXPECT_TRUE(page["text"].is_string() &&
                page["text"].get<std::string>().find(c.address) != std::string::npos)
        << seen.dump();
  }
  EXPECT_EQ(reports["typed_local"], Json({{"ok", nullptr}}));
  // The address was typed without a scheme and comes back complete with http. The error of the
  // failed addresses before it must be cleared by this successful load.
  EXPECT_EQ(reports["typed_state"].value("url", ""), server.url("/other.html"));
  EXPECT_TRUE(reports["typed_state"]["loadError"].is_null()) << reports["typed_state"].dump();

  EXPECT_EQ(reports["home"], Json({{"ok", nullptr}}));
  const Json& start = reports["start_page"];
  EXPECT_EQ(start["state"].value("startPage", false), true);
  // The default "?" keeps a missing address from passing as the empty one. The findings of the
  // last page have to be gone as well.
  EXPECT_EQ(start["state"].value("url", "?"), "");
  EXPECT_EQ(start["state"]["media"], Json::array());
  // The toolbar's view now has the full 760 of the window's height instead of 88, while the page
  // and the button are hidden. The script waits for this change before it reports, since the views
  // are laid out after the command has answered.
  EXPECT_EQ(start["layout"]["views"]["browser-ui"].value("height", 0), 760);
  EXPECT_EQ(start["layout"]["views"]["browser-page"].value("visible", true), false);
  EXPECT_EQ(start["layout"]["views"]["browser-overlay"].value("visible", true), false);

  // The script waits until the window's geometry reads null before it calls, so the answer is that
  // of a closed window. The command has to fail with a code of its own.
  EXPECT_TRUE(same_json(reports["after_close"]["error"],
                        {{"code", "browser_closed"}, {"message", "The browser window is closed"}}));
  // The new window shows the start page and remembers nothing of the earlier visit. It is left
  // open when the script ends, so the exit status checked at the top also covers quitting with a
  // browser window still there.
  const Json& reopened = reports["reopened"];
  EXPECT_EQ(reopened["opened"], Json({{"ok", nullptr}}));
  EXPECT_EQ(reopened["state"].value("startPage", false), true);
  EXPECT_EQ(reopened["state"].value("url", "?"), "");
}

}  // namespace
}  // namespace lumeroa::testing
