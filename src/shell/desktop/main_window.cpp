// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include <fmt/format.h>

#include "app/capability.h"
#include "app/settings_service.h"
#include "downloads/manager.h"
#include "shell/desktop/main_loop.h"

namespace lumeroa::shell {

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 640;

std::string quit_question_text(std::size_t running) {
  if (running == 1) {
    return "1 download is running. Quit anyway? It continues when you start Lumeroa Media again.";
  }
  return fmt::format(
      "{} downloads are running. Quit anyway? They continue when you start Lumeroa Media again.",
      running);
}

bool closes_to_tray_setting(app::AppState& app) {
  return app::current_settings(app.context()).values.value("closeToTray", false);
}

}  // namespace

std::shared_ptr<MainWindow> MainWindow::open(app::AppState& app, const PageOptions& options,
                                             const std::function<void(MainWindow&)>& prepare,
                                             bool start_in_tray) {
  std::shared_ptr<MainWindow> window(new MainWindow(app, options));
  window->build(prepare, start_in_tray);
  // Events come from any thread; each is carried to the main loop and delivered there if the
  // window still exists by then.
  app.events().subscribe([weak = std::weak_ptr(window)](const app::BusEvent& event) {
    if (!app::event_reaches(event.target, "main", "main")) return;
    post_to_main([weak, event] {
      if (auto window = weak.lock()) deliver_event(window->view_, event);
    });
  });
  return window;
}

MainWindow::MainWindow(app::AppState& app, const PageOptions& options)
    : app_(app), options_(options), chrome_(app, "main") {}

MainWindow::~MainWindow() {
  dismiss_question();
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void MainWindow::build(const std::function<void(MainWindow&)>& prepare, bool start_in_tray) {
  view_ = create_app_view(app_, options_, "main",
                          [this](std::string_view name, const core::Json& arguments) {
                            return local_command(name, arguments);
                          });

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Lumeroa Media");
  gtk_window_set_icon_name(window_, "org.lumeroa.media");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  chrome_.track(window_, view_);
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     return static_cast<MainWindow*>(data)->hold_close() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<MainWindow*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);

  if (prepare) prepare(*this);
  // The page is asked for as soon as its view and what `prepare` attaches to it are there: the
  // load starts WebKit's web process, which takes longer to start than everything left to do
  // here (the desktop services below, showing the window), so that runs while the process
  // starts.
  webkit_web_view_load_uri(view_, page_address(options_, "index.html").c_str());

  // Links copied in other programs are offered on the main page while the setting is on; it
  // is read on each change, so switching it off stops the reading at once.
  clipboard_ = std::make_unique<ClipboardWatch>(
      [this] {
        return app::current_settings(app_.context()).values.value("detectCopiedLinks", true);
      },
      [this](const std::string& link) {
        app_.events().emit("clipboard://link", {{"url", link}}, app::EventTarget::view("main"));
      });
  notifications_ = std::make_unique<DownloadNotifications>(app_, *this);
  tray_ = std::make_unique<TrayIcon>(
      app_, TrayIcon::Actions{.show = [this] { raise(); },
                              .quit = [this] { quit(); },
                              .tray_changed = [this](bool shown) { tray_changed(shown); }});

  // Started with the session and meant to wait in the tray: the window is made but not shown
  // until the tray is known to show the icon (or not, and then it shows after all).
  waiting_for_tray_ = start_in_tray && closes_to_tray_setting(app_);
  if (waiting_for_tray_ && tray_->known()) tray_changed(tray_->shown());
  if (waiting_for_tray_) {
    gtk_widget_show_all(GTK_WIDGET(view_));
  } else {
    gtk_widget_show_all(GTK_WIDGET(window_));
  }
}

std::optional<core::Json> MainWindow::local_command(std::string_view name,
                                                    const core::Json& arguments) {
  if (name != app::kTrayStatusCommand) return chrome_.command(name, arguments);
  if (!app_.commands().access().allows("main", name)) return std::nullopt;
  return core::Json{{"ok", {{"available", tray_ != nullptr && tray_->shown()}}}};
}

void MainWindow::tray_changed(bool shown) {
  app_.events().emit(std::string(kTrayChangedEvent), {{"available", shown}},
                     app::EventTarget::view("main"));
  if (!waiting_for_tray_) return;
  waiting_for_tray_ = false;
  // Without a tray the hidden window would be out of reach.
  if (!shown && window_ != nullptr) gtk_widget_show_all(GTK_WIDGET(window_));
}

bool MainWindow::closes_to_tray() const {
  return tray_ != nullptr && tray_->shown() && closes_to_tray_setting(app_);
}

bool MainWindow::hold_close() {
  if (quitting_) return false;
  if (question_ != nullptr) {
    gtk_window_present(GTK_WINDOW(question_));
    return true;
  }
  if (closes_to_tray()) {
    // Downloads go on; the tray's Show brings the window back.
    gtk_widget_hide(GTK_WIDGET(window_));
    return true;
  }
  const std::size_t running = downloads_to_ask_about();
  if (running == 0) return false;
  ask_about(running);
  return true;
}

std::size_t MainWindow::downloads_to_ask_about() const {
  const app::CommandContext& context = app_.context();
  const std::size_t running = context.manager != nullptr ? context.manager->running_count() : 0;
  // The setting is read only when there is something to ask about: the common close stays free
  // of a database read.
  if (running == 0 || !app::current_settings(context).ask_before_quit) return 0;
  return running;
}

void MainWindow::quit() {
  if (question_ != nullptr) {
    raise();
    gtk_window_present(GTK_WINDOW(question_));
    return;
  }
  const std::size_t running = downloads_to_ask_about();
  if (running == 0) {
    close_without_asking();
    return;
  }
  raise();
  ask_about(running);
}

void MainWindow::ask_about(std::size_t running) {
  const std::string text = quit_question_text(running);
  question_ = GTK_DIALOG(gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                                text.c_str()));
  gtk_window_set_title(GTK_WINDOW(question_), "Lumeroa Media");
  gtk_window_set_modal(GTK_WINDOW(question_), TRUE);
  gtk_dialog_add_button(question_, "Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(question_, "Quit", GTK_RESPONSE_ACCEPT);
  // Enter keeps the downloads running: quitting takes a deliberate choice.
  gtk_dialog_set_default_response(question_, GTK_RESPONSE_CANCEL);
  g_signal_connect(question_, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     static_cast<MainWindow*>(data)->answer_question(response);
                   }),
                   this);
  gtk_widget_show_all(GTK_WIDGET(question_));
}

void MainWindow::dismiss_question() {
  if (question_ == nullptr) return;
  // Disconnected first: destroying the dialog must not answer it.
  g_signal_handlers_disconnect_by_data(question_, this);
  gtk_widget_destroy(GTK_WIDGET(question_));
  question_ = nullptr;
}

void MainWindow::answer_question(int response) {
  dismiss_question();
  if (response == GTK_RESPONSE_ACCEPT) close_without_asking();
}

void MainWindow::close_without_asking() {
  quitting_ = true;
  if (window_ == nullptr) return;
  // A window never shown (started in the tray) is not realized, and GTK ignores a close
  // request for it: it goes directly.
  if (gtk_widget_get_realized(GTK_WIDGET(window_))) {
    gtk_window_close(window_);
  } else {
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void MainWindow::raise() {
  if (window_ == nullptr) return;
  waiting_for_tray_ = false;
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

}  // namespace lumeroa::shell
