#include "shell/desktop/test_driver.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json.h"
#include "shell/desktop/main_window.h"

namespace lumeroa::shell {

namespace {

struct Driver {
  GtkWindow* window;
  WebKitWebView* view;
  std::string script;
  bool started = false;
};

void print_line(const core::Json& value) {
  fmt::print("{}\n", core::json_text(value));
  std::fflush(stdout);
}

// The window's pixels from the X server, which is what a user would see.
core::Json screenshot(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface == nullptr) return nullptr;
  const int width = gdk_window_get_width(surface);
  const int height = gdk_window_get_height(surface);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(surface, 0, 0, width, height);
  if (pixels == nullptr) return nullptr;
  const int channels = gdk_pixbuf_get_n_channels(pixels);
  const int stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_read_pixels(pixels);
  std::unordered_set<std::uint32_t> colours;
  for (int y = 0; y < gdk_pixbuf_get_height(pixels); ++y) {
    const guchar* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < gdk_pixbuf_get_width(pixels); ++x) {
      const guchar* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      colours.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  }
  core::Json answer = {{"width", gdk_pixbuf_get_width(pixels)},
                       {"height", gdk_pixbuf_get_height(pixels)},
                       {"colours", colours.size()}};
  g_object_unref(pixels);
  return answer;
}

core::Json handle(Driver& driver, const core::Json& message) {
  if (!message.is_object() || driver.window == nullptr) return nullptr;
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
  if (native == "screenshot") return screenshot(driver.window);
  return nullptr;
}

void on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer data) {
  char* text = jsc_value_to_json(message, 0);
  auto parsed = core::parse_json(text != nullptr ? text : "null");
  g_free(text);
  const core::Json answer =
      parsed.value ? handle(*static_cast<Driver*>(data), *parsed.value) : core::Json(nullptr);
  const std::string json = core::json_text(answer);
  JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void on_finished(GObject* view, GAsyncResult* result, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    print_line({{"failed", error != nullptr ? error->message : "unknown error"}});
    if (error != nullptr) g_error_free(error);
  } else {
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    auto parsed = core::parse_json(text != nullptr ? text : "null");
    g_free(text);
    print_line({{"done", parsed.value ? *parsed.value : core::Json(nullptr)}});
    g_object_unref(value);
  }
  if (driver->window != nullptr) gtk_window_close(driver->window);
}

}  // namespace

void attach_test_driver(MainWindow& window, const std::filesystem::path& script) {
  std::ifstream in(script, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) body.clear();
  // Owned by the content manager's handler below, which outlives the view and the window.
  auto* driver = new Driver{window.window(), window.view(), std::move(body)};
  // Cleared when the window goes away, for example when the script closes it itself.
  g_object_add_weak_pointer(G_OBJECT(driver->window), reinterpret_cast<gpointer*>(&driver->window));
  if (driver->script.empty()) {
    print_line({{"failed", fmt::format("cannot read the script {}", script.string())}});
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content(),
                                                                         "lumeroaTest", nullptr);
  g_signal_connect_data(
      window.content(), "script-message-with-reply-received::lumeroaTest",
      G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* message,
                     WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
        on_message(manager, message, reply, data);
        return TRUE;
      }),
      driver,
      [](gpointer data, GClosure*) {
        auto* driver = static_cast<Driver*>(data);
        if (driver->window != nullptr) {
          g_object_remove_weak_pointer(G_OBJECT(driver->window),
                                       reinterpret_cast<gpointer*>(&driver->window));
        }
        delete driver;
      },
      GConnectFlags{});
  g_signal_connect(window.view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     auto* driver = static_cast<Driver*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || driver->started) return;
                     driver->started = true;
                     webkit_web_view_call_async_javascript_function(
                         view, driver->script.c_str(), static_cast<gssize>(driver->script.size()),
                         nullptr, nullptr, nullptr, nullptr, on_finished, driver);
                   }),
                   driver);
}

}  // namespace lumeroa::shell
