// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/clipboard_watch.h"

#include <gtk/gtk.h>

#include <utility>

#include "links/link_check.h"

namespace lumeroa::shell {

struct ClipboardWatch::State {
  std::function<bool()> enabled;
  std::function<void(const std::string&)> offer;
  std::string last_offered;
};

namespace {

GtkClipboard* desktop_clipboard() {
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// A read in flight holds the state weakly: a watch that ends meanwhile offers nothing.
struct Read {
  std::weak_ptr<ClipboardWatch::State> state;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  const std::unique_ptr<Read> read(static_cast<Read*>(data));
  const auto state = read->state.lock();
  if (!state || text == nullptr) return;
  const std::string link = copied_link(text);
  if (link.empty() || link == state->last_offered) return;
  state->last_offered = link;
  state->offer(link);
}

void on_owner_change(GtkClipboard* clipboard, GdkEvent* event, gpointer data) {
  const auto* state = static_cast<std::shared_ptr<ClipboardWatch::State>*>(data);
  // A window of this program owns the clipboard: the copy was made in the application.
  GdkWindow* owner = event->owner_change.owner;
  if (owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) return;
  if (!(*state)->enabled()) return;
  gtk_clipboard_request_text(clipboard, on_text, new Read{*state});
}

}  // namespace

std::string copied_link(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  const std::string trimmed = text.substr(first, last - first + 1);
  // Text with spaces or several lines inside is a message that may hold links, not a link.
  if (trimmed.find_first_of(" \t\r\n") != std::string::npos) return {};
  const auto link = links::validate_link(trimmed);
  return link ? link->href() : std::string();
}

ClipboardWatch::ClipboardWatch(std::function<bool()> enabled,
                               std::function<void(const std::string&)> offer)
    : state_(std::make_shared<State>(State{std::move(enabled), std::move(offer), {}})) {
  handler_ = g_signal_connect_data(
      desktop_clipboard(), "owner-change", G_CALLBACK(on_owner_change),
      new std::shared_ptr<State>(state_),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); },
      GConnectFlags{});
}

ClipboardWatch::~ClipboardWatch() {
  g_signal_handler_disconnect(desktop_clipboard(), handler_);
}

}  // namespace lumeroa::shell
