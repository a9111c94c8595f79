// The desktop shell as a user meets it: `lumeroa` on a temporary data folder under an X server
// of its own. The program runs a driving script in its main view (`--test-script`, a mode only
// the command line reaches) that uses the real web-view bridge, and prints what it saw as JSON
// lines; the cases below check those lines.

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
constexpr const char* kPrelude = R"js(
const test = window.webkit.messageHandlers.lumeroaTest;
const report = (name, value) => test.postMessage({print: {[name]: value}});
const native = (request) => test.postMessage(request);
const call = (command, args) => window.webkit.messageHandlers.lumeroa.postMessage({command, args});
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (check, ms) => {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) if (await check()) return true;
  return false;
};
const asset = (path) =>
  `${window.lumeroaAssets.origin}/asset${encodeURI(path)}?token=${window.lumeroaAssets.token}`;
const listed = async (id) => ((await call('downloads_list', {})).ok || []).find((t) => t.id === id);
)js";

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
)js";

class DesktopShell : public ::testing::Test {
 protected:
  static constexpr const char* kXvfb = "/usr/bin/Xvfb";

  // One run of the program serves every case: starting WebKit is the slow part.
  static void SetUpTestSuite() {
    if (::access(kXvfb, X_OK) != 0) return;
    const auto ffmpeg = system_ffmpeg();
    if (!ffmpeg) return;
    temp_ = new TempDir();
    const TempDir& temp = *temp_;
    fs::create_directories(temp / "run");
    fs::permissions(temp / "run", fs::perms::owner_all);
    video_ = temp / "downloads" / "clip.mp4";
    // H.264 and AAC, a key frame every second, so that seeking has somewhere to land.
    make_media(*ffmpeg,
               {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                "sine=duration=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a",
                "aac", "-shortest"},
               video_);
    make_media(*ffmpeg, {"-f", "lavfi", "-i", "color=red:size=8x8", "-frames:v", "1"},
               temp / "elsewhere" / "red.png");
    write_file(temp / "driver.js",
               "const VIDEO = " + core::json_text(Json(video_.string())) + ";\nconst OUTSIDE = " +
                   core::json_text(Json((temp / "elsewhere" / "red.png").string())) + ";\n" +
                   kPrelude + kDriver);

    env_ = new ChildEnvironment();
    ChildEnvironment& env = *env_;
    // Under the leak checker: GTK's suppressions, and JavaScriptCore's, whose allocator keeps
    // blocks to the end of the process that the checker can only see through pointers it does
    // not follow. No frame of ours is in either.
    write_file(temp / "lsan.supp",
               read_file(LSAN_GTK_SUPPRESSIONS) + "leak:libjavascriptcoregtk-4.1.so\n");
    const char* lsan_options = std::getenv("LSAN_OPTIONS");
    env.set("LSAN_OPTIONS",
            std::string(lsan_options != nullptr ? lsan_options : "") +
                ":print_suppressions=0:suppressions=" + (temp / "lsan.supp").string());
    env.set("HOME", temp.path().string())
        .set("XDG_DATA_HOME", (temp / "data").string())
        .set("XDG_CONFIG_HOME", (temp / "config").string())
        .set("XDG_CACHE_HOME", (temp / "cache").string())
        .set("XDG_RUNTIME_DIR", (temp / "run").string())
        .set("GSETTINGS_BACKEND", "memory")
        .set("NO_AT_BRIDGE", "1")
        .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus")
        .unset("WAYLAND_DISPLAY")
        .unset("GTK_USE_PORTAL");
    xvfb_ = new BackgroundProgram(
        {kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"}, env);
    if (xvfb_->announcement().empty()) return;
    env.set("DISPLAY", ":" + xvfb_->announcement()).set("GDK_BACKEND", "x11");

    const auto result =
        run_child({LUMEROA_EXE, "--data-dir", (temp / "lumeroa").string(), "--download-dir",
                   video_.parent_path().string(), "--test-script", (temp / "driver.js").string()},
                  env, std::chrono::seconds(120));
    run_ = new Run{result.exit_code, result.killed, {}};
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
      auto parsed = core::parse_json(line);
      if (!parsed.value || !parsed.value->is_object() || parsed.value->size() != 1) continue;
      run_->reports[parsed.value->begin().key()] = parsed.value->begin().value();
    }
  }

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
  EXPECT_EQ(inline_script.value("ran", true), false);
  EXPECT_EQ(inline_script.value("violations", Json::array()), Json::array({"script-src-elem"}));
}

TEST_F(DesktopShell, AnswersCommandsAndDeliversEventsThroughTheViewBridge) {
  const Json& settings = reported("command");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"].value("downloadDir", ""), video_.parent_path().string());
  const Json& unknown = reported("unknown");
  EXPECT_EQ(unknown.value("refused", ""), "command no_such_command not found");
  EXPECT_EQ(unknown.value("status", 0), 404);
  EXPECT_EQ(reported("window_command").value("ok", Json()), Json(false));
  const Json& events = reported("events");
  EXPECT_NE(std::find(events.begin(), events.end(), Json("library://changed")), events.end())
      << events.dump();
}

TEST_F(DesktopShell, PlaysAndSeeksLocalVideoThroughTheAssetEndpoint) {
  const Json& video = reported("video");
  EXPECT_TRUE(video.value("playError", Json()).is_null()) << video.dump();
  EXPECT_GT(video.value("playedTo", 0.0), 0.0) << video.dump();
  EXPECT_NEAR(video.value("seekedTo", 0.0), 2.5, 0.1) << video.dump();
}

TEST_F(DesktopShell, RefusesFilesOutsideTheAllowedFolders) {
  EXPECT_EQ(reported("outside"), Json("refused"));
}

TEST_F(DesktopShell, PaintsTheWindow) {
  const Json& shot = reported("screenshot");
  EXPECT_EQ(shot.value("width", 0), 960);
  EXPECT_GT(shot.value("colours", 0), 16) << "the window looks blank";
}

TEST_F(DesktopShell, EndsCleanlyWhenTheWindowCloses) {
  EXPECT_FALSE(run_->killed) << "the program did not end after its window closed";
  EXPECT_EQ(run_->exit_code, 0);
  EXPECT_FALSE(run_->reports.contains("failed")) << run_->reports["failed"].dump();
  EXPECT_EQ(reported("done"), Json(nullptr));
  EXPECT_FALSE(fs::exists(*temp_ / "lumeroa" / "instance.json"));
}

// The first run starts a slow download and closes the window through the title bar's command
// while it is under way; the second run finds it paused with its data and finishes it.
constexpr const char* kCloseDuringDownload = R"js(
const started = await call('downloads_start', {request: {
  url: URL, title: 'Clip', kind: 'video', engine: 'http', formatId: null, formatLabel: 'MP4',
  extension: 'mp4', startNow: true}});
await report('started', started);
await until(async () => ((await listed(started.ok.id)) || {}).downloadedBytes > 0, 20000);
await report('closing', started.ok.id);
await call('window_close', {});
await sleep(30000);
)js";

constexpr const char* kResumeAfterRestart = R"js(
await until(async () => ((await listed(ID)) || {}).state === 'paused', 10000);
await report('recovered', (await listed(ID)) || null);
await call('downloads_resume', {id: ID});
await until(async () => !(await listed(ID)), 30000);
await report('history', (await call('history_list', {})).ok);
)js";

TEST_F(DesktopShell, ClosingTheWindowDuringADownloadEndsSoonAndTheNextStartResumesIt) {
  std::string content(2 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 7);
  std::atomic<bool> slow{true};
  TestHttpServer server([&](const TestRequest& request) {
    auto response = serve_file(content, request);
    if (slow) response.pace = 100ms;  // 64 KiB every 100 ms: over three seconds in all
    return response;
  });
  const fs::path data = *temp_ / "closing";
  const fs::path downloads = *temp_ / "incoming";
  auto start = [&](const std::string& name, const std::string& script) {
    write_file(*temp_ / name, script);
    return std::make_unique<RunningProgram>(
        std::vector<std::string>{LUMEROA_EXE, "--data-dir", data.string(), "--download-dir",
                                 downloads.string(), "--test-script", (*temp_ / name).string()},
        *env_);
  };

  auto first = start("close.js", "const URL = " + core::json_text(Json(server.url("/clip.mp4"))) +
                                     ";\n" + kPrelude + kCloseDuringDownload);
  const auto closing = first->wait_for_line(
      [](const std::string& line) { return line.starts_with(R"({"closing":)"); }, 60s);
  ASSERT_TRUE(closing) << "no download got under way";
  const auto closed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(first->wait_exit(10s)) << "the program did not end after its window closed";
  // About a second and a half is the aim; the bound leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 3s);
  const std::string id = Json::parse(*closing)["closing"];

  slow = false;
  auto second = start("resume.js", "const ID = " + core::json_text(Json(id)) + ";\n" + kPrelude +
                                       kResumeAfterRestart);
  ASSERT_EQ(second->wait_exit(60s), 0);
  std::map<std::string, Json> reports;
  for (const auto& line : second->lines()) {
    const auto parsed = core::parse_json(line);
    if (parsed.value && parsed.value->is_object() && parsed.value->size() == 1)
      reports[parsed.value->begin().key()] = parsed.value->begin().value();
  }
  ASSERT_TRUE(reports["recovered"].is_object()) << reports["recovered"].dump();
  EXPECT_GT(reports["recovered"].value("downloadedBytes", 0), 0);
  ASSERT_TRUE(reports["history"].is_array() && !reports["history"].empty())
      << reports["history"].dump();
  EXPECT_EQ(reports["history"][0].value("status", ""), "completed");
  EXPECT_EQ(read_file(downloads / "Clip.mp4"), content);
  // The second run went on from the stored bytes rather than starting over.
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_GT(requests.back().range_start().value_or(0), 0u);
}

}  // namespace
}  // namespace lumeroa::testing
