// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// GTK's and GIO's own declarations, so that users of this header need not include GTK.
typedef struct _GtkFileChooser GtkFileChooser;
typedef struct _GFile GFile;

namespace lumeroa::platform {

inline constexpr std::string_view kNoDisplayMessage =
    "No folder picker is available because no display is connected. Start Lumeroa Media with "
    "--download-dir to choose the download folder.";

// Why a pick gave no folder. Cancelling is not an error: it is an empty optional.
struct FolderPickerError {
  enum class Kind {
    NoDisplay,  // GTK cannot reach a display; `message` is kNoDisplayMessage
    NotAPath,   // the user chose a location that is not a folder on this computer (a remote
                // location without a local path); callers answer "invalid_folder"
    Failed,     // the picker itself could not run (its thread could not be started)
  };
  Kind kind;
  std::string message;
};

// Asks the user for a folder with GTK's native folder chooser (GtkFileChooserNative in
// folder-select mode: the desktop portal where GTK uses one, else GTK's own dialog).
//
// GTK lives on one thread. create() gives a picker that owns that thread: it is started on the
// first pick and runs GTK and the default main context until the picker is destroyed; use it
// where nothing else in the process runs GTK or the default main context. create_on_main_context()
// gives a picker for a process whose main thread has initialised GTK and runs the default main
// context (gtk_main); picks are dispatched there. Have at most one picker per process.
//
// pick_folder() may be called from any thread, by several threads at once: each call opens its
// own dialog and blocks its caller until the user answers that dialog. A call from the GTK thread
// itself (possible only with create_on_main_context) runs the dialog in a nested loop. Destroy
// the picker only when no pick is running; the destructor stops the GTK thread it started.
class FolderPicker {
 public:
  using Result = std::expected<std::optional<std::filesystem::path>, FolderPickerError>;
  // Runs on the GTK thread right after a dialog is shown, with that dialog; tests answer the
  // dialog through it.
  using DialogShownHook = std::function<void(GtkFileChooser*)>;

  static std::unique_ptr<FolderPicker> create(DialogShownHook on_shown = {});
  static std::unique_ptr<FolderPicker> create_on_main_context(DialogShownHook on_shown = {});

  virtual ~FolderPicker() = default;
  FolderPicker(const FolderPicker&) = delete;
  FolderPicker& operator=(const FolderPicker&) = delete;

  // The chosen folder, std::nullopt when the user cancels or closes the dialog. Thread-safe.
  virtual Result pick_folder() = 0;

 protected:
  FolderPicker() = default;
};

namespace detail {
// The answer for the location a dialog handed back: its local path, or NotAPath.
FolderPicker::Result chosen_location(GFile* location);
}  // namespace detail

}  // namespace lumeroa::platform
