// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/test_driver.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json.h"
#include "platform/glib_ptr.h"
#include "shell/desktop/browser_window.h"
#include "shell/desktop/main_loop.h"
#include "shell/desktop/main_window.h"
#include "shell/desktop/webkit_ptr.h"

namespace lumeroa::shell {

namespace {

using platform::GObjectPtr;

// Runs a script inside the main window's page and serves the requests it sends back, so that the
// real windows can be driven and looked at. attach_test_driver makes one Driver, which the
// callbacks share: the first finished load starts the script, a message goes through on_message to
// handle or evaluate_in_browser, and on_finished prints the outcome and closes the window. All of
// this happens on the main thread, so the fields need no lock.
struct Driver {
  // Set to null by a GObject weak pointer when the window is destroyed, so it is tested before
  // use. The weak pointer holds this field's address: a Driver must stay where it was allocated.
  GtkWindow* window;
  WebKitWebView* view;
  // Weak, so that the driver does not keep the window alive; each use locks it first.
  std::weak_ptr<MainWindow> main;
  DesktopBrowser& browser;
  std::string script;
  // Set at the first finished load, so that a reload or navigation does not run the script again.
  bool started = false;
  GtkWindow* decoy = nullptr;  // the window "unfocus" gives the focus to
};

// Writes one JSON text and a line end, then flushes: into a pipe stdout is buffered in blocks, and
// a reader waiting for the line would otherwise see it late.
void print_line(const core::Json& value) {
  fmt::print("{}\n", core::json_text(value));
  std::fflush(stdout);
}

// The window's pixels from the X server, which is what a user would see.
core::Json screenshot(GtkWindow* window, const core::Json& points = core::Json::array()) {
  // A window that was not realized yet, such as one started in the tray, has no GdkWindow and is
  // answered with null.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return nullptr;
  const int width = gdk_window_get_width(surface);
  const int height = gdk_window_get_height(surface);
  const GObjectPtr<GdkPixbuf> owned(gdk_pixbuf_get_from_window(surface, 0, 0, width, height));
  if (!owned) return nullptr;
  GdkPixbuf* pixels = owned.get();
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  std::unordered_set<std::uint32_t> colours;
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y) {
    // Rows are addressed by the stride because they may be padded: 3 pixels of 3 channels are 9
    // bytes, but with a stride of 12 the row y = 2 starts at byte 24, not 18.
    const guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      // Packs red, green and blue into one number, so (255, 128, 0) becomes 0xFF8000; an alpha
      // channel is left out. The set's size is then the number of distinct colours, 1 for a window
      // of a single colour.
      colours.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  core::Json answer = {{"width", gdk_pixbuf_get_width(pixels)},
                       {"height", gdk_pixbuf_get_height(pixels)},
                       {"colours", colours.size()}};
  // The colours at the points asked for, as [red, green, blue].
  core::Json at = core::Json::array();
  for (const auto& point : points) {
    // Anything but a pair becomes -1 and fails the range check below. Such a point, or one outside
    // the picture, gets null in its place, so that the answers keep the order and number of the
    // points. In a picture 100 wide, x = 99 is the last that counts.
    const int x = point.is_array() && point.size() == 2 ? point[0].get<int>() : -1;
    const int y = point.is_array() && point.size() == 2 ? point[1].get<int>() : -1;
    if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(pixels) || y >= gdk_pixbuf_get_height(pixels)) {
      at.push_back(nullptr);
      continue;
    }
    const guchar* p =
        data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * channels;
    at.push_back({p[0], p[1], p[2]});
  }
  answer["at"] = std::move(at);
  return answer;
}

// Turns the answer into a value of the page's own script context and settles the promise the page
// got for its message. Every message needs one such reply, or the script waits on it without end.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const core::Json& answer) {
  const std::string json = core::json_text(answer);
  const GObjectPtr<JSCValue> value(jsc_value_new_from_json(context, json.c_str()));
  webkit_script_message_reply_return_value(reply, value.get());
}

// The hardware code of the first key that makes `keyval`, 0 when none does.
guint16 keycode_of(guint keyval) {
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                    &keys, &count);
  // GDK allocates the array and leaves it to the caller to free. With a count of 0 it is not read.
  const std::unique_ptr<GdkKeymapKey[], platform::GFree> owned(keys);
  return count > 0 ? static_cast<guint16>(owned[0].keycode) : 0;
}

// A press and release of one key in the browser's page view, delivered as the X server would
// deliver them: to the window, which hands them to the focused view.
void press_key(DesktopBrowser& browser, const core::Json& message) {
  GtkWindow* window = browser.window();
  WebKitWebView* page = browser.view(browser::kPageView);
  if (window == nullptr || page == nullptr) return;
  // The window passes keys to its focused widget, so without this the toolbar or the overlay could
  // receive them.
  gtk_widget_grab_focus(GTK_WIDGET(page));
  const std::string name = message.value("key", "");
  // Takes GDK's key names, such as "Return", "F5" or "a". An unknown name gives the void symbol,
  // for which no hardware key is expected.
  const guint keyval = gdk_keyval_from_name(name.c_str());
  const guint16 code = keycode_of(keyval);
  guint modifiers = 0;
  if (message.value("control", false)) modifiers |= GDK_CONTROL_MASK;
  if (message.value("shift", false)) modifiers |= GDK_SHIFT_MASK;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // Both events are handled before the function returns, the press fully before the release.
  for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    const GdkEventPtr owned(gdk_event_new(type));
    GdkEvent* event = owned.get();
    // The event owns a reference to its window and drops it when freed, hence the extra one taken
    // here.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = FALSE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    // GDK expects an input event to name its device and warns about one that does not.
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
  }
}

core::Json browser_geometry(DesktopBrowser& browser) {
  GtkWindow* window = browser.window();
  if (window == nullptr) return nullptr;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  core::Json views = core::Json::object();
  // The answer is keyed by the view's label. "visible" is the view's own flag, whether or not the
  // window is on screen; "focused" needs the real input focus, so it is false for all three while
  // another window is active.
  for (const auto label : {browser::kToolbarView, browser::kPageView, browser::kOverlayView}) {
    GtkWidget* view = GTK_WIDGET(browser.view(label));
    GtkAllocation at{};
    gtk_widget_get_allocation(view, &at);
    // Where the view sits in the window, whatever child window it is drawn in.
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(window), 0, 0, &x, &y);
    views[std::string(label)] = {{"x", x},
                                 {"y", y},
                                 {"width", at.width},
                                 {"height", at.height},
                                 {"visible", gtk_widget_get_visible(view) != FALSE},
                                 {"focused", gtk_widget_has_focus(view) != FALSE}};
  }
  return {{"width", width}, {"height", height}, {"views", views}};
}

// The main window's question about running downloads as the user sees it: its text and its
// buttons' labels, null while none is shown.
core::Json quit_question(Driver& driver) {
  const auto main = driver.main.lock();
  GtkDialog* dialog = main ? main->quit_question() : nullptr;
  if (dialog == nullptr) return nullptr;
  gchar* raw_text = nullptr;
  // g_object_get hands out a copy of the string, which the pointer below frees.
  g_object_get(dialog, "text", &raw_text, nullptr);
  const platform::GCharPtr text(raw_text);
  core::Json buttons = core::Json::array();
  // Asked for by response, so the labels come in this order wherever the theme places the buttons:
  // ["Cancel", "Quit"] for the dialog made by MainWindow::ask_about.
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (button != nullptr && GTK_IS_BUTTON(button)) {
      buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
  }
  return {{"text", text ? text.get() : ""}, {"buttons", buttons}};
}

// Clicks the question's button with the label `button`, after the answer has gone out:
// quitting destroys the view that waits for it. True when there was such a button.
bool answer_quit_question(Driver& driver, const std::string& label) {
  const auto main = driver.main.lock();
  GtkDialog* dialog = main ? main->quit_question() : nullptr;
  if (dialog == nullptr) return false;
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
    if (button == nullptr || !GTK_IS_BUTTON(button) ||
        label != gtk_button_get_label(GTK_BUTTON(button))) {
      continue;
    }
    // Carries the response code, not the button: the question may be closed by the time this runs,
    // and a kept widget pointer would dangle. Window, dialog and button are therefore looked up
    // afresh, and if one is gone nothing is clicked.
    post_to_main([weak = driver.main, response] {
      const auto window = weak.lock();
      GtkDialog* open = window ? window->quit_question() : nullptr;
      if (open == nullptr) return;
      if (GtkWidget* still = gtk_dialog_get_widget_for_response(open, response)) {
        gtk_button_clicked(GTK_BUTTON(still));
      }
    });
    return true;
  }
  return false;
}

// Puts `text` on the clipboard from another program, xclip, which keeps serving it until
// another copy takes the clipboard over (or the display ends).
core::Json copy_in_other_program(const std::string& text) {
  const char* argv[] = {"xclip", "-selection", "clipboard", "-in", nullptr};
  GPid pid = 0;
  gint input = -1;
  GError* raw = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                nullptr, nullptr, &pid, &input, nullptr, nullptr, &raw)) {
    const platform::GErrorPtr error(raw);
    return {{"failed", error->message}};
  }
  g_spawn_close_pid(pid);
  // A pipe may take less than it is offered: if the first write accepts 65536 of 100000 bytes, the
  // next one starts at offset 65536. The close after the loop gives xclip the end of its input,
  // which it waits for before it offers the text.
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(input, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(input);
  return nullptr;
}

// Answers one request at once. Null stands for a request with nothing to report, for an unknown
// name, and for the browser's resize, screenshot, geometry and key requests while its window is
// not open. Once the main window is gone every request ends here with null, even those for the
// browser.
core::Json handle(Driver& driver, const core::Json& message) {
  if (!message.is_object() || driver.window == nullptr) return nullptr;
  // Looked at before "native": a message with both keys is only printed.
  if (const auto value = message.find("print"); value != message.end()) {
    print_line(*value);
    return nullptr;
  }
  const std::string native = message.value("native", "");
  if (native == "window_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(driver.window, &width, &height);
    return {{"width", width}, {"height", height}};
  }
  if (native == "resize") {
    gtk_window_resize(driver.window, message.value("width", 1), message.value("height", 1));
    return nullptr;
  }
  if (native == "clipboard_set") {
    const std::string text = message.value("text", "");
    // Here this process itself owns the clipboard, in contrast to the request below, where another
    // one does.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return nullptr;
  }
  if (native == "clipboard_copy_elsewhere") {
    return copy_in_other_program(message.value("text", ""));
  }
  if (native == "window_visible") {
    return driver.window != nullptr && gtk_widget_get_visible(GTK_WIDGET(driver.window)) == TRUE;
  }
  if (native == "window_active") {
    return driver.window != nullptr && gtk_window_is_active(driver.window) == TRUE;
  }
  if (native == "unfocus") {
    // Another window of the program takes the focus: that works with a window manager and
    // without one alike, where iconifying would need one.
    if (driver.decoy == nullptr) {
      driver.decoy = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_decorated(driver.decoy, FALSE);
      gtk_window_set_default_size(driver.decoy, 16, 16);
      gtk_widget_show(GTK_WIDGET(driver.decoy));
    }
    // The decoy is kept after its first use, so a later "unfocus" only brings it forward again.
    gtk_window_present(driver.decoy);
    return nullptr;
  }
  if (native == "screenshot") return screenshot(driver.window);
  if (native == "quit_question") return quit_question(driver);
  if (native == "quit_answer") return answer_quit_question(driver, message.value("button", ""));
  if (native == "browser_geometry") return browser_geometry(driver.browser);
  if (native == "browser_resize" && driver.browser.window() != nullptr) {
    gtk_window_resize(driver.browser.window(), message.value("width", 1),
                      message.value("height", 1));
    return nullptr;
  }
  if (native == "browser_screenshot" && driver.browser.window() != nullptr) {
    return screenshot(driver.browser.window(), message.value("points", core::Json::array()));
  }
  if (native == "browser_key") press_key(driver.browser, message);
  return nullptr;
}

// Runs a script in one of the browser's views as the body of an async function and answers
// with its value, or with {"failed": reason}.
void evaluate_in_browser(Driver& driver, const core::Json& message, WebKitScriptMessageReply* reply,
                         JSCContext* context) {
  WebKitWebView* view = driver.browser.view(message.value("view", ""));
  if (view == nullptr) {
    reply_with(reply, context, {{"failed", "no such view"}});
    return;
  }
  // Members go in reverse: the reply is released before the context, as they always were.
  struct Pending {
    GObjectPtr<JSCContext> context;
    ScriptMessageReplyPtr reply;
  };
  // The script ends after this handler has returned, so the pending call needs references of its
  // own to both the reply and the context.
  ScriptMessageReplyPtr held_reply(webkit_script_message_reply_ref(reply));
  GObjectPtr<JSCContext> held_context(JSC_CONTEXT(g_object_ref(context)));
  const std::string script = message.value("script", "");
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        core::Json answer = nullptr;
        {
          GError* raw_error = nullptr;
          const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &raw_error));
          const platform::GErrorPtr error(raw_error);
          if (!value) {
            answer = {{"failed", error ? error->message : "unknown error"}};
          } else {
            // Undefined has no JSON form, so a script that returns nothing is answered with null.
            const platform::GCharPtr text(
                jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0));
            auto parsed = core::parse_json(text ? text.get() : "null");
            answer = parsed.value ? *parsed.value : core::Json(nullptr);
          }
        }  // the value goes before the page has its answer
        reply_with(pending->reply.get(), pending->context.get(), answer);
      },
      new Pending{std::move(held_context), std::move(held_reply)});
}

void on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer data) {
  const platform::GCharPtr text(jsc_value_to_json(message, 0));
  auto parsed = core::parse_json(text ? text.get() : "null");
  auto& driver = *static_cast<Driver*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // Handled apart from the others because its answer comes later, from a callback; handle has its
  // answer ready when it returns.
  if (parsed.value && parsed.value->is_object() &&
      parsed.value->value("native", "") == "browser_eval") {
    evaluate_in_browser(driver, *parsed.value, reply, context);
    return;
  }
  // A message that cannot be parsed still gets a reply, null, so that the script goes on.
  reply_with(reply, context, parsed.value ? handle(driver, *parsed.value) : core::Json(nullptr));
}

// Called once when the script's promise settles. A script that returns 5 prints {"done":5}, one
// that returns nothing {"done":null}, and one that throws {"failed":...} with the error's message.
void on_finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  {
    GError* raw_error = nullptr;
    const GObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(view), result, &raw_error));
    const platform::GErrorPtr error(raw_error);
    if (!value) {
      print_line({{"failed", error ? error->message : "unknown error"}});
    } else {
      const platform::GCharPtr text(
          jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0));
      auto parsed = core::parse_json(text ? text.get() : "null");
      print_line({{"done", parsed.value ? *parsed.value : core::Json(nullptr)}});
    }
  }  // released before the window closes
  // GTK itself holds a reference to a toplevel window, so the decoy would stay until it is
  // destroyed explicitly.
  if (driver->decoy != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(driver->decoy));
    driver->decoy = nullptr;
  }
  // The script's end is not a user's close: it never waits for a question.
  if (auto main = driver->main.lock(); main && driver->window != nullptr) {
    // Sets quitting_, which makes hold_close let the close through; the window's "destroy" handler
    // then ends the main loop. The locked pointer keeps the MainWindow alive during the call.
    main->close_without_asking();
  }
}

}  // namespace

// Must be called before the page starts to load, as in the `prepare` step of MainWindow::open: the
// message handler has to be there for the script, and a load that had already finished would not
// start it. The window must already be held by a shared_ptr, or weak_from_this gives an empty
// pointer.
void attach_test_driver(MainWindow& window, DesktopBrowser& browser,
                        const std::filesystem::path& script) {
  std::ifstream in(script, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) body.clear();
  // Owned by the content manager's handler below, which outlives the view and the window.
  auto* driver =
      new Driver{window.window(), window.view(), window.weak_from_this(), browser, std::move(body)};
  // Cleared when the window goes away, for example when the script closes it itself.
  g_object_add_weak_pointer(G_OBJECT(driver->window), reinterpret_cast<gpointer*>(&driver->window));
  // Reported here, but the window stays open: the next finished load still starts the empty
  // script, whose end closes it.
  if (driver->script.empty()) {
    print_line({{"failed", fmt::format("cannot read the script {}", script.string())}});
  }
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window.view());
  // The name must match the detail of the signal connected below and the one the script uses,
  // window.webkit.messageHandlers.lumeroaTest.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumeroaTest",
                                                                         nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::lumeroaTest",
      G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* message,
                     WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
        on_message(manager, message, reply, data);
        // Tells WebKit that the message is taken care of, including when the reply follows later.
        return TRUE;
      }),
      driver,
      [](gpointer data, GClosure*) {
        auto* driver = static_cast<Driver*>(data);
        if (driver->window != nullptr) {
          // Without this GObject would write null into the freed Driver when the window goes. If
          // the field is null already, the weak pointer has fired and there is nothing to remove.
          g_object_remove_weak_pointer(G_OBJECT(driver->window),
                                       reinterpret_cast<gpointer*>(&driver->window));
        }
        delete driver;
      },
      GConnectFlags{});
  g_signal_connect(window.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* driver = static_cast<Driver*>(data);
                     // The signal also comes when a load starts and commits; the script needs the
                     // finished page.
                     if (event != WEBKIT_LOAD_FINISHED || driver->started) return;
                     driver->started = true;
                     webkit_web_view_call_async_javascript_function(
                         view, driver->script.c_str(), static_cast<gssize>(driver->script.size()),
                         nullptr, nullptr, nullptr, nullptr, on_finished, driver);
                   }),
                   driver);
}

}  // namespace lumeroa::shell
