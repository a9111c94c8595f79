// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/controller.h"

namespace lumeroa::browser {
namespace {

// Stands in for the desktop window: records what the controller asked of it.
class FakeWindow : public BrowserWindow {
 public:
  // The reference is only stored, so building the fake inside the fixture's initializer list calls
  // nothing on the controller. The controller has to outlive every call to show().
  explicit FakeWindow(BrowserController& controller) : controller_(controller) {}

  std::expected<void, std::string> show() override {
    // This is checked before `exists`, so a window that is already open fails as well, and neither
    // `created` nor `raised` counts the attempt.
    if (fail_to_create) return std::unexpected(std::string("no display"));
    if (!exists) {
      exists = true;
      // The controller is called back before show() returns, so its open() is still running here.
      // `exists` is already true by then, so a call back into the window would not be answered as
      // closed.
      controller_.window_created();
      ++created;
    } else {
      ++raised;
    }
    return {};
  }
  PageResult navigate(const std::string& link) override {
    // A closed window is reported by the flag alone, with no text. The controller turns this into
    // `browser_closed`, while a refusal that carries text becomes `navigation_failed`.
    if (!exists) return std::unexpected(PageRefusal{.closed = true});
    navigations.push_back(link);
    return {};
  }
  PageResult act(PageAction action) override {
    if (!exists) return std::unexpected(PageRefusal{.closed = true});
    // Only act() looks at this flag; navigate() still succeeds while it is set. A refused action
    // is not recorded.
    if (refuse) return std::unexpected(PageRefusal{.text = "refused by the view"});
    actions.push_back(action);
    return {};
  }
  // A copy of the state is kept for each call, so tests can check both the latest layout and how
  // many there were.
  void relayout(const BrowserState& state) override { layouts.push_back(state); }
  void focus(BrowserView view) override { focused.push_back(view); }
  void raise_main() override { ++main_raised; }
  std::expected<void, std::string> save_session() override {
    // A failed save returns before the counter, so `saved` counts successes only.
    if (fail_to_save) return std::unexpected(std::string("the jar is gone"));
    ++saved;
    return {};
  }

  // Tests also clear this by hand to play a window that went away. The controller learns of that
  // only through window_destroyed() or from the next refused call.
  bool exists = false;
  bool fail_to_create = false;
  bool refuse = false;
  bool fail_to_save = false;
  int saved = 0;
  int created = 0;
  int raised = 0;
  int main_raised = 0;
  std::vector<std::string> navigations;
  std::vector<PageAction> actions;
  std::vector<BrowserState> layouts;
  std::vector<BrowserView> focused;

 private:
  BrowserController& controller_;
};

// The event name reaches the callback as a string_view, so an owned copy is kept here for reading
// after the emission has returned.
struct Emitted {
  std::string event;
  core::Json payload;
  BrowserController::Receiver receiver;
};

class BrowserControllerTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: `emitted` must exist before the
  // callback can push to it, and the controller before the window that refers to it. Changing the
  // declaration order below would break this.
  BrowserControllerTest()
      : controller([this](std::string_view event, const core::Json& payload,
                          BrowserController::Receiver receiver) {
          emitted.push_back({std::string(event), payload, receiver});
        }),
        window(std::make_shared<FakeWindow>(controller)) {
    // The fixture keeps its own shared pointer to the window, so tests can flip its flags and read
    // its records after attaching it.
    controller.attach(window);
  }

  // The states the two views received, which always come in pairs.
  std::vector<core::Json> states() const {
    // Everything not addressed to the toolbar lands in the second list, so a state sent to the
    // main window by mistake would make the two lists differ.
    std::vector<core::Json> toolbar;
    std::vector<core::Json> overlay;
    for (const auto& e : emitted) {
      if (e.event != "browser://state") continue;
      (e.receiver == BrowserController::Receiver::Toolbar ? toolbar : overlay).push_back(e.payload);
    }
    // The comparison covers payloads and their order, and runs on each call to states(), so a test
    // that only wants the latest state checks the pairing too.
    EXPECT_EQ(toolbar, overlay);
    return toolbar;
  }

  // The fake only records a navigation and reports no progress, so the start and the completion
  // are played by hand. The two false arguments mean that neither back nor forward is possible. A
  // failed ASSERT here leaves this helper, not the calling test.
  void open_page(const std::string& url = "https://example.org/watch") {
    ASSERT_TRUE(controller.open(url));
    controller.navigation_started(url);
    controller.navigation_completed(false, false);
  }

  std::vector<Emitted> emitted;
  BrowserController controller;
  std::shared_ptr<FakeWindow> window;
};

TEST(BrowserWithoutWindow, EveryCommandSaysTheBrowserIsADesktopFeature) {
  // attach() is never called on this controller, which is what a run without a desktop window
  // looks like to it.
  BrowserController controller([](std::string_view, const core::Json&, auto) {});
  const std::vector<std::expected<void, BrowserError>> results = {
      controller.open(std::nullopt), controller.navigate("example.org"),
      controller.nav("back"),        controller.show_in_app("library"),
      controller.sheet(true),        controller.fab_size(core::Json(100), core::Json(40))};
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "browser_failed");
    EXPECT_NE(result.error().message.find("desktop"), std::string::npos);
  }
  // Reading the state fails in the same way as the commands, instead of returning an empty state.
  EXPECT_EQ(controller.state().error().code, "browser_failed");
}

TEST_F(BrowserControllerTest, SignInShowsTheBarUntilDoneSavesTheSession) {
  EXPECT_FALSE(controller.sign_in_done()) << "nothing waits to be finished yet";
  ASSERT_TRUE(controller.sign_in_start("https://members.example.org/watch/1", "example.org"));
  // The fake refuses to navigate while it does not exist, so this record also shows that starting
  // a sign-in opened the window first.
  EXPECT_EQ(window->navigations, std::vector<std::string>{"https://members.example.org/watch/1"});
  EXPECT_EQ(states().back()["signIn"],
            (core::Json{{"site", "example.org"}, {"url", "https://members.example.org/watch/1"}}));

  // A session that cannot be saved keeps the bar up, so Done can be pressed again.
  window->fail_to_save = true;
  const auto failed = controller.sign_in_done();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "browser_failed");
  EXPECT_TRUE(controller.snapshot().sign_in.has_value());

  window->fail_to_save = false;
  const auto done = controller.sign_in_done();
  ASSERT_TRUE(done);
  // Finishing hands back the sign-in that was pending, so the caller still has its site and
  // address after the state has dropped them.
  EXPECT_EQ(*done, (SignIn{"example.org", "https://members.example.org/watch/1"}));
  EXPECT_EQ(window->saved, 1);
  // One raise after two attempts: the failed save did not bring the main window forward.
  EXPECT_EQ(window->main_raised, 1);
  EXPECT_TRUE(states().back()["signIn"].is_null());
}

TEST_F(BrowserControllerTest, MediaOfAWebPageIsFetchedWithThatPageAsReferer) {
  controller.set_user_agent("Mozilla/5.0 Test");
  ASSERT_TRUE(controller.open(std::nullopt));
  EXPECT_EQ(controller.page_context().referer, std::nullopt) << "the start page is no referer";
  EXPECT_EQ(controller.page_context().user_agent, "Mozilla/5.0 Test");
  open_page("https://example.org/watch?v=1");
  // The referer is the full address, query included.
  EXPECT_EQ(controller.page_context().referer, "https://example.org/watch?v=1");
}

TEST_F(BrowserControllerTest, OpenCreatesOnceAndNavigatesOnlyWhenGivenAnAddress) {
  ASSERT_TRUE(controller.open(std::nullopt));
  EXPECT_EQ(window->created, 1);
  // Opening on the start page emits no state event, so it is read directly here; the count of one
  // further down relies on that.
  EXPECT_EQ(controller.state().value()["startPage"], true);
  EXPECT_TRUE(window->navigations.empty());

  ASSERT_TRUE(controller.open("example.org"));
  EXPECT_EQ(window->raised, 1);
  EXPECT_EQ(window->navigations, std::vector<std::string>{"https://example.org/"});
  const auto shown = states();
  ASSERT_EQ(shown.size(), 1u);
  // Comparing the dumped text pins the order of the members as well as their values. The address
  // typed as `example.org` has gained its scheme and slash, and `loading` is still false because
  // no start of the navigation has been reported.
  EXPECT_EQ(
      shown[0].dump(),
      R"({"url":"https://example.org/","title":"","loading":false,"canGoBack":false,)"
      R"("canGoForward":false,"startPage":false,"sheet":false,"media":[],"streamPlayer":false,)"
      R"("loadError":null,"signIn":null})");
  // The layout follows each emission.
  ASSERT_FALSE(window->layouts.empty());
  EXPECT_FALSE(window->layouts.back().start_page);

  // Raising the open window again leaves its page alone.
  ASSERT_TRUE(controller.open(std::nullopt));
  EXPECT_EQ(window->navigations.size(), 1u);
  EXPECT_EQ(window->created, 1);

  // The window vanishes without window_destroyed() being called, so open() has to ask the window
  // again, and the text of its failure becomes the error message.
  window->exists = false;
  window->fail_to_create = true;
  const auto failed = controller.open(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (BrowserError{"browser_failed", "no display"}));
}

TEST_F(BrowserControllerTest, NavigateRefusesBadAddressesWithoutTouchingThePage) {
  ASSERT_TRUE(controller.open(std::nullopt));
  const auto refused = controller.navigate("hello");
  ASSERT_FALSE(refused);
  // Two codes keep the cases apart: `hello` is not an address at all, while the ftp link is one
  // with a scheme the browser does not take.
  EXPECT_EQ(refused.error().code, "not_a_web_address");
  EXPECT_EQ(controller.navigate("ftp://example.org/").error().code, "unsupported_address");
  EXPECT_TRUE(window->navigations.empty());
  EXPECT_TRUE(controller.snapshot().start_page);
  EXPECT_TRUE(states().empty());
}

TEST_F(BrowserControllerTest, PageActionsAndTheirFailures) {
  open_page();
  ASSERT_TRUE(controller.nav("back"));
  ASSERT_TRUE(controller.nav("reload"));
  EXPECT_EQ(window->actions, (std::vector<PageAction>{PageAction::Back, PageAction::Reload}));
  EXPECT_EQ(controller.nav("sideways").error(),
            (BrowserError{"invalid_action", "Unknown browser action"}));
  // The view's own text is passed on unchanged as the message of the error.
  window->refuse = true;
  EXPECT_EQ(controller.nav("stop").error(),
            (BrowserError{"navigation_failed", "refused by the view"}));

  // Both steps are needed: the flag makes the fake answer as closed, and the call tells the
  // controller, which resets its state.
  window->exists = false;
  controller.window_destroyed();
  EXPECT_EQ(controller.nav("back").error(),
            (BrowserError{"browser_closed", "The browser window is closed"}));
  EXPECT_EQ(controller.navigate("example.org").error().code, "browser_closed");
  const auto last = states().back();
  EXPECT_EQ(last["startPage"], false);
  EXPECT_EQ(last["url"], "https://example.org/");  // navigate_page set it before the refusal
}

TEST_F(BrowserControllerTest, AFailedLoadKeepsItsAddressUntilTheNextNavigation) {
  open_page("https://example.org/one");
  // The script reports a JSON list of pairs, a kind and an address. This finding is here so that
  // the failed load has something to clear.
  controller.script_result(R"([["video","https://example.org/a.mp4"]])");
  ASSERT_TRUE(controller.navigate("http://127.0.0.1:9/"));
  // The engine may start a load it refuses at once without an address.
  controller.navigation_started("");
  // The empty address must not overwrite the stored one, or the failure page and Retry would have
  // nothing to point at.
  EXPECT_EQ(controller.snapshot().url, "http://127.0.0.1:9/");
  controller.navigation_failed("http://127.0.0.1:9/", LoadFailure::Refused);
  const BrowserState failed = controller.snapshot();
  EXPECT_EQ(failed.url, "http://127.0.0.1:9/");
  EXPECT_FALSE(failed.loading);
  EXPECT_EQ(failed.load_error, "refused");
  EXPECT_TRUE(failed.media.empty());
  EXPECT_EQ(states().back()["loadError"], "refused");
  // The error page's own completion does not end the failure; Retry (a new load) does.
  controller.navigation_completed(true, false);
  EXPECT_EQ(controller.snapshot().load_error, "refused");
  controller.navigation_started("http://127.0.0.1:9/");
  EXPECT_EQ(controller.snapshot().load_error, "");
  EXPECT_TRUE(controller.snapshot().loading);
  // A failure can arrive with a different address from the load that was started, and it replaces
  // the state of that load.
  controller.navigation_failed("https://bad.example/", LoadFailure::Insecure);
  EXPECT_EQ(states().back()["loadError"], "insecure");
  ASSERT_TRUE(controller.nav("home"));
  EXPECT_EQ(controller.snapshot().load_error, "");
}

TEST(LoadFailurePage, SaysWhatFailedInItsOwnWordsWithTheAddressAndRetry) {
  const struct {
    LoadFailure failure;
    const char* name;
    const char* says;
  } cases[] = {
      {LoadFailure::Refused, "refused", "The server refused the connection."},
      {LoadFailure::NotFound, "not_found", "No server was found under this name."},
      {LoadFailure::TimedOut, "timed_out", "The server took too long to answer."},
      {LoadFailure::Insecure, "insecure", "A secure connection to this site could not be made"},
      {LoadFailure::Offline, "offline", "This computer is not connected to a network."},
      {LoadFailure::RestrictedPort, "restricted_port", "reserved for other services"},
      {LoadFailure::Other, "other", "The page could not be loaded."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_failure_name(c.failure), c.name);
    // The address holds an ampersand and angle brackets, so each place that prints it has to
    // escape them: `&b=<i>` must come out as `&amp;b=&lt;i&gt;`.
    const std::string page = load_failure_page(c.failure, "http://127.0.0.1:9/x?a=1&b=<i>");
    EXPECT_NE(page.find(c.says), std::string::npos);
    EXPECT_NE(page.find(std::string("data-failure=\"") + c.name + "\""), std::string::npos);
    // The host stands alone between two tags, without its scheme or the port 9.
    EXPECT_NE(page.find(">127.0.0.1<"), std::string::npos) << "the host is named";
    EXPECT_NE(page.find("http://127.0.0.1:9/x?a=1&amp;b=&lt;i&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos) << "the address is not markup";
    EXPECT_NE(page.find(">Retry</button>"), std::string::npos);
    EXPECT_NE(page.find(R"(data-address="http://127.0.0.1:9/x?a=1&amp;b=&lt;i&gt;")"),
              std::string::npos)
        << "Retry goes back to the address";
  }
  // Whatever the address, it cannot end an attribute or a tag.
  const std::string hostile =
      load_failure_page(LoadFailure::Other, R"(x"><script>alert(1)</script>)");
  EXPECT_EQ(hostile.find("<script>"), std::string::npos);
}

TEST_F(BrowserControllerTest, HomeEmptiesThePageAndShowsTheStartPage) {
  open_page();
  // Title, findings and sheet are filled in first, so that the checks after `home` prove they were
  // cleared and were not merely empty from the start.
  controller.title_changed("Watch");
  controller.script_result(R"([["video","https://example.org/a.mp4"],["video","blob:x"]])");
  ASSERT_TRUE(controller.sheet(true));
  ASSERT_TRUE(controller.nav("home"));
  // The view is really sent to about:blank, but that address is kept out of the state, where the
  // start page has an empty one.
  EXPECT_EQ(window->navigations.back(), "about:blank");
  const BrowserState state = controller.snapshot();
  EXPECT_TRUE(state.start_page);
  EXPECT_FALSE(state.sheet);
  EXPECT_EQ(state.url, "");
  EXPECT_EQ(state.title, "");
  EXPECT_TRUE(state.media.empty());
  EXPECT_FALSE(state.stream_player);
  EXPECT_EQ(states().back()["startPage"], true);
  // Loading about:blank is not a page of its own.
  controller.navigation_started("about:blank");
  EXPECT_EQ(controller.snapshot().url, "");

  window->exists = false;
  EXPECT_EQ(controller.nav("home").error().code, "browser_closed");
  // The refused `home` leaves the start page showing, as the earlier one had set it.
  EXPECT_TRUE(controller.snapshot().start_page);
}

TEST_F(BrowserControllerTest, PageNotificationsKeepTheStateCurrent) {
  open_page("https://example.org/one");
  controller.script_result(R"([["video","https://example.org/a.mp4"]])");
  ASSERT_TRUE(controller.sheet(true));

  // A new document: everything of the old page goes.
  controller.navigation_started("https://example.org/two");
  BrowserState state = controller.snapshot();
  EXPECT_EQ(state.url, "https://example.org/two");
  EXPECT_TRUE(state.loading);
  EXPECT_FALSE(state.sheet);
  EXPECT_TRUE(state.media.empty());
  // The title is cut at 300 characters, not bytes: 299 x and two é make 301 characters, so one é
  // is dropped. The result is 301 bytes in UTF-8, and a cut at 300 bytes would have split the é.
  controller.title_changed(std::string(299, 'x') + "éé");
  EXPECT_EQ(controller.snapshot().title, std::string(299, 'x') + "é");
  // The first argument is whether back is possible, the second whether forward is.
  controller.navigation_completed(true, false);
  state = controller.snapshot();
  EXPECT_FALSE(state.loading);
  EXPECT_TRUE(state.can_go_back);

  // A redirect to the stored address, or back/forward only: no findings are lost.
  controller.script_result(R"([["video","https://example.org/b.mp4"]])");
  const auto before = states().size();
  // The second argument marks a change within the same document; the last two are back and
  // forward. All three values equal what is stored, so no state goes out.
  controller.source_changed("https://example.org/two", false, true, false);
  EXPECT_EQ(states().size(), before);  // nothing changed, nothing sent
  controller.source_changed("https://example.org/two", false, true, true);
  EXPECT_TRUE(controller.snapshot().can_go_forward);
  EXPECT_EQ(controller.snapshot().media.size(), 1u);
  // A history-API change within the document forgets the findings.
  controller.source_changed("https://example.org/two#chapter", true, true, true);
  state = controller.snapshot();
  EXPECT_EQ(state.url, "https://example.org/two#chapter");
  EXPECT_TRUE(state.media.empty());
}

TEST_F(BrowserControllerTest, SheetAndButtonSize) {
  ASSERT_TRUE(controller.open(std::nullopt));
  ASSERT_TRUE(controller.sheet(true));
  EXPECT_FALSE(controller.snapshot().sheet);  // never over the start page
  open_page();
  ASSERT_TRUE(controller.sheet(true));
  EXPECT_TRUE(controller.snapshot().sheet);
  EXPECT_TRUE(states().back()["sheet"]);
  ASSERT_TRUE(controller.sheet(false));
  // The request over the start page leaves focus with the page, the open sheet gives it to the
  // overlay, and closing the sheet returns it to the page.
  EXPECT_EQ(window->focused,
            (std::vector<BrowserView>{BrowserView::Page, BrowserView::Overlay, BrowserView::Page}));

  const auto layouts = window->layouts.size();
  // Fractions are rounded up, 120.2 to 121, where rounding to the nearest would give 120 and a
  // view slightly too small for its button.
  ASSERT_TRUE(controller.fab_size(core::Json(120.2), core::Json(40)));
  EXPECT_EQ(controller.snapshot().fab_size, (FabSize{121, 40}));
  EXPECT_EQ(window->layouts.size(), layouts + 1);
  // A zero or a value that is not a number is ignored without an error: the call succeeds, the old
  // size stays, and no layout is done.
  ASSERT_TRUE(controller.fab_size(core::Json(0), core::Json(40)));
  ASSERT_TRUE(controller.fab_size(core::Json("wide"), core::Json(40)));
  EXPECT_EQ(controller.snapshot().fab_size, (FabSize{121, 40}));
  EXPECT_EQ(window->layouts.size(), layouts + 1);
}

TEST_F(BrowserControllerTest, ShortcutsActAndTellTheToolbar) {
  struct Case {
    Key key;
    bool control;
    bool shift;
    std::optional<Shortcut> expected;
  };
  // Modifiers must match exactly, except that F5 accepts Shift. Ctrl+Shift+L and plain Ctrl+S
  // therefore stay with the page.
  const Case cases[] = {
      {Key::L, true, false, Shortcut::FocusAddress}, {Key::L, true, true, std::nullopt},
      {Key::L, false, false, std::nullopt},          {Key::S, true, true, Shortcut::OpenSheet},
      {Key::S, true, false, std::nullopt},           {Key::F5, false, false, Shortcut::Reload},
      {Key::F5, false, true, Shortcut::Reload},      {Key::F5, true, false, std::nullopt},
      {Key::Other, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_shortcut(c.key, c.control, c.shift), c.expected)
        << static_cast<int>(c.key) << c.control << c.shift;
  }

  open_page();
  controller.shortcut(Shortcut::FocusAddress);
  controller.shortcut(Shortcut::OpenSheet);
  controller.shortcut(Shortcut::Reload);
  // Only the first entry is checked, because opening the sheet afterwards moves the focus again.
  EXPECT_EQ(window->focused.front(), BrowserView::Toolbar);
  EXPECT_TRUE(controller.snapshot().sheet);
  EXPECT_EQ(window->actions, std::vector<PageAction>{PageAction::Reload});
  std::vector<std::string> names;
  // State events are recorded in the same list, so they are skipped here. The payload of a
  // shortcut is a bare string, not an object.
  for (const auto& e : emitted) {
    if (e.event != "browser://shortcut") continue;
    EXPECT_EQ(e.receiver, BrowserController::Receiver::Toolbar);
    names.push_back(e.payload.get<std::string>());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Ctrl+L", "Ctrl+Shift+S", "F5"}));
}

TEST_F(BrowserControllerTest, ShowInAppSwitchesTheMainWindow) {
  ASSERT_TRUE(controller.open(std::nullopt));
  ASSERT_TRUE(controller.show_in_app("downloads"));
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().event, "app://navigate");
  EXPECT_EQ(emitted.back().payload, "downloads");
  EXPECT_EQ(emitted.back().receiver, BrowserController::Receiver::MainWindow);
  EXPECT_EQ(window->main_raised, 1);
  // The unknown screen is refused before the main window is raised, which is why the count below
  // is still 1.
  EXPECT_EQ(controller.show_in_app("settings").error(),
            (BrowserError{"invalid_action", "Unknown screen"}));
  EXPECT_EQ(window->main_raised, 1);
}

TEST_F(BrowserControllerTest, DetectionRunsOnlyOnAVisibleWebPage) {
  ASSERT_TRUE(controller.open(std::nullopt));
  EXPECT_FALSE(controller.detection_due(false));
  open_page();
  EXPECT_TRUE(controller.detection_due(false));
  // The argument is true when the window is hidden; the page is the same as in the line above, so
  // only visibility makes the difference.
  EXPECT_FALSE(controller.detection_due(true));
  // The response alone yields a finding, with no script result involved, and its kind in the state
  // is `hls`.
  controller.response_received({"https://example.org/live.m3u8", "fetch", 200,
                                "application/x-mpegurl", "200", std::nullopt});
  ASSERT_EQ(controller.snapshot().media.size(), 1u);
  EXPECT_EQ(states().back()["media"][0]["kind"], "hls");

  // A closed window shows no start page either, unlike `home`, which empties the page but sets
  // `start_page`.
  window->exists = false;
  controller.window_destroyed();
  const BrowserState gone = controller.snapshot();
  EXPECT_FALSE(gone.start_page);
  EXPECT_TRUE(gone.media.empty());
}

}  // namespace
}  // namespace lumeroa::browser
