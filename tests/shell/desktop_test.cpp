// The desktop shell as a user meets it: `lumeroa` on a temporary data folder under an X server
// of its own. The program runs a driving script in its main view (`--test-script`, a mode only
// the command line reaches) that uses the real web-view bridge, and prints what it saw as JSON
// lines; the cases below check those lines.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_media.h"

namespace lumeroa::testing {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Runs in the main page once it has loaded. VIDEO and OUTSIDE are defined in front of it.
constexpr const char* kDriver = R"js(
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
video.muted = true;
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
                   kDriver);

    ChildEnvironment env;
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
    delete temp_;
    run_ = nullptr;
    xvfb_ = nullptr;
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
  static BackgroundProgram* xvfb_;
  static Run* run_;
  static fs::path video_;
};

TempDir* DesktopShell::temp_ = nullptr;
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

}  // namespace
}  // namespace lumeroa::testing
