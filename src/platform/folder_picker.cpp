// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/folder_picker.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/glib_ptr.h"

namespace lumeroa::platform {

namespace {

using Result = FolderPicker::Result;
using Kind = FolderPickerError::Kind;

std::unexpected<FolderPickerError> no_display() {
  return std::unexpected(FolderPickerError{Kind::NoDisplay, std::string(kNoDisplayMessage)});
}

// One pick on its way to an answer. Owned by the GTK side: first by the dispatching source,
// then by the dialog's "response" handler, which frees it when the dialog goes away. The caller
// only keeps the future, so it never races the GTK thread over the promise.
struct Pick {
  std::promise<Result> answer;
  const FolderPicker::DialogShownHook* on_shown;
};

Result answer_of(std::future<Result>& answer) {
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The dialog went away without answering (the GTK thread stopped under a running pick).
    return std::unexpected(
        FolderPickerError{Kind::Failed, "The folder picker closed without an answer."});
  }
}

// GTK thread.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  Result result = std::nullopt;
  if (response == GTK_RESPONSE_ACCEPT) {
    GObjectPtr<GFile> chosen(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    if (chosen) result = detail::chosen_location(chosen.get());
  }
  pick->answer.set_value(std::move(result));
  // Drops the creation reference; the dialog (and with it `pick`) is freed once this signal
  // emission, which holds its own reference, is over.
  g_object_unref(dialog);
}

// GTK thread. Shows a dialog for `pick`; the answer arrives later through on_response.
void show_dialog(std::unique_ptr<Pick> pick) {
  if (gdk_display_get_default() == nullptr) {
    pick->answer.set_value(no_display());
    return;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  const FolderPicker::DialogShownHook* on_shown = pick->on_shown;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), pick.release(),
      [](gpointer data, GClosure*) { delete static_cast<Pick*>(data); }, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (on_shown != nullptr && *on_shown) {
    // The hook may answer the dialog at once; the extra reference keeps the dialog alive until
    // the hook returns.
    GObjectPtr<GtkFileChooserNative> keep(GTK_FILE_CHOOSER_NATIVE(g_object_ref(dialog)));
    (*on_shown)(GTK_FILE_CHOOSER(dialog));
  }
}

// Any thread but the GTK one. Hands the pick to whichever thread runs the default main context
// (GTK's sources are attached there) and waits for the answer. An idle source is attached
// rather than g_main_context_invoke, which would run the dialog on the calling thread whenever
// the context happens to be free.
Result dispatch(const FolderPicker::DialogShownHook* on_shown) {
  std::promise<Result> promise;
  std::future<Result> answer = promise.get_future();
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        show_dialog(std::unique_ptr<Pick>(static_cast<Pick*>(data)));
        return G_SOURCE_REMOVE;
      },
      new Pick{std::move(promise), on_shown}, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return answer_of(answer);
}

// A picker with a GTK thread of its own, started by the first pick.
class ThreadPicker final : public FolderPicker {
 public:
  explicit ThreadPicker(DialogShownHook on_shown) : on_shown_(std::move(on_shown)) {}

  ~ThreadPicker() override {
    if (!thread_.joinable()) return;
    if (loop_ != nullptr) {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
    }
    thread_.join();
  }

  Result pick_folder() override {
    if (auto started = start(); !started) return std::unexpected(started.error());
    return dispatch(&on_shown_);
  }

 private:
  // Starts the GTK thread once and waits until it knows whether GTK can reach a display.
  std::expected<void, FolderPickerError> start() {
    std::lock_guard lock(mutex_);
    if (!state_) {
      std::promise<bool> initialised;
      std::future<bool> display = initialised.get_future();
      try {
        thread_ = std::thread(
            [this, initialised = std::move(initialised)]() mutable { run(initialised); });
        state_ = display.get() ? std::expected<void, FolderPickerError>()
                               : std::expected<void, FolderPickerError>(no_display());
      } catch (const std::system_error& error) {
        state_ = std::unexpected(FolderPickerError{
            Kind::Failed, fmt::format("The folder picker could not start: {}", error.what())});
      }
    }
    return *state_;
  }

  // The GTK thread. It iterates the default main context because GTK attaches its display's
  // event source there; nothing else in the process may run that context.
  void run(std::promise<bool>& initialised) {
    // The locale belongs to the program's main(), not to a thread started in mid-run.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
      initialised.set_value(false);
      return;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;  // published to the destructor by the promise below
    initialised.set_value(true);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  }

  const DialogShownHook on_shown_;
  std::mutex mutex_;
  std::optional<std::expected<void, FolderPickerError>> state_;  // guarded by mutex_
  std::thread thread_;                                           // started under mutex_
  GMainLoop* loop_ = nullptr;  // written by the GTK thread before it reports ready
};

// A picker for a process whose main thread owns GTK and runs the default main context.
class MainContextPicker final : public FolderPicker {
 public:
  explicit MainContextPicker(DialogShownHook on_shown) : on_shown_(std::move(on_shown)) {}

  Result pick_folder() override {
    if (!g_main_context_is_owner(g_main_context_default())) return dispatch(&on_shown_);
    // Called on the GTK thread from inside its loop: waiting would block the very loop that
    // shows the dialog, so the loop is iterated here until the dialog answers.
    std::promise<Result> promise;
    std::future<Result> answer = promise.get_future();
    show_dialog(std::make_unique<Pick>(Pick{std::move(promise), &on_shown_}));
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, TRUE);
    }
    return answer_of(answer);
  }

 private:
  const DialogShownHook on_shown_;
};

}  // namespace

std::unique_ptr<FolderPicker> FolderPicker::create(DialogShownHook on_shown) {
  return std::make_unique<ThreadPicker>(std::move(on_shown));
}

std::unique_ptr<FolderPicker> FolderPicker::create_on_main_context(DialogShownHook on_shown) {
  return std::make_unique<MainContextPicker>(std::move(on_shown));
}

namespace detail {

Result chosen_location(GFile* location) {
  GCharPtr path(g_file_get_path(location));
  if (!path) {
    return std::unexpected(
        FolderPickerError{Kind::NotAPath, "The chosen location is not a folder on this computer."});
  }
  return std::filesystem::path(path.get());
}

}  // namespace detail

}  // namespace lumeroa::platform
