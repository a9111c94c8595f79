// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every code a command error can carry (`CommandError::code`). The screens branch on these
// texts, so they are part of the bridge's contract: add new ones here, never change one.
// Errors of the in-app browser carry that controller's own codes (browser/error_codes.h)
// through unchanged.
namespace lumeroa::app::error_codes {

// The request itself.
inline constexpr char kInvalidRequest[] = "invalid_request";  // a value the command cannot use
inline constexpr char kInvalidLink[] = "invalid_link";        // a link that fails the link check
// settings_set: an unknown setting, or a value of the wrong type or outside what it takes.
inline constexpr char kInvalidSetting[] = "invalid_setting";
inline constexpr char kAutostartFailed[] = "autostart_failed";

// The database.
inline constexpr char kNotFound[] = "not_found";                // the task, entry or item is gone
inline constexpr char kDatabaseDamaged[] = "database_damaged";  // the screens offer the repair
inline constexpr char kStorage[] = "storage";                   // any other database failure

// The download queue.
inline constexpr char kInvalidAction[] = "invalid_action";  // not possible in the task's state
inline constexpr char kQueueFull[] = "queue_full";
inline constexpr char kUnknownEngine[] = "unknown_engine";
inline constexpr char kDiskFull[] = "disk_full";  // a file of known size does not fit

// The library.
inline constexpr char kInvalidName[] = "invalid_name";
inline constexpr char kLibrary[] = "library";  // any other library failure

// Files and folders on the desktop.
inline constexpr char kFileMissing[] = "file_missing";
inline constexpr char kOpenFailed[] = "open_failed";
inline constexpr char kRevealFailed[] = "reveal_failed";
inline constexpr char kFolderNotWritable[] = "folder_not_writable";
inline constexpr char kDialogFailed[] = "dialog_failed";    // the folder picker broke down
inline constexpr char kInvalidFolder[] = "invalid_folder";  // the chosen folder has no local path

// The external tools.
inline constexpr char kComponentInstallFailed[] = "component_install_failed";
// yt-dlp's update channel answers with the codes of `extractor::UpdateErrorCode`
// (extractor/ytdlp_update.h): "signature_invalid", "checksum_mismatch", "network", "disk_full",
// "not_available_for_platform", "busy", "update_failed", "nothing_to_roll_back", "canceled".

}  // namespace lumeroa::app::error_codes
