// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumeroa::platform {

inline constexpr std::string_view kAppId = "org.lumeroa.media";

// What the folder lookups read from the process environment; tests pass their own.
struct Environment {
  std::optional<std::string> home;             // $HOME
  std::optional<std::string> xdg_data_home;    // $XDG_DATA_HOME
  std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME
  std::optional<std::string> data_dir;         // $LUMEROA_DATA_DIR

  static Environment from_process();
};

// The application's data folder: an explicit override (command line), else
// $LUMEROA_DATA_DIR, else $XDG_DATA_HOME/org.lumeroa.media, else
// ~/.local/share/org.lumeroa.media. Relative XDG values are ignored, as the XDG base
// directory rules require. Not created here.
std::expected<std::filesystem::path, std::string> data_dir(
    const Environment& env, const std::optional<std::filesystem::path>& override_dir = {});

// Creates `dir` (with any missing parents) readable by the user alone, whatever the umask;
// an existing folder loses the group's and others' access when `tighten` is set.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir,
                                                  bool tighten = true);

// Takes the group's and others' access away from the regular files directly in `dir`.
void make_files_private(const std::filesystem::path& dir);

// The user's Videos folder, else the Downloads folder, as configured in
// $XDG_CONFIG_HOME/user-dirs.dirs; when neither is configured, ~/Videos.
std::expected<std::filesystem::path, std::string> videos_or_downloads_dir(const Environment& env);

// Where downloads go until the user picks a folder: the folder above joined with "Lumeroa".
// Not created here; the download worker creates it when it first needs it.
std::expected<std::filesystem::path, std::string> default_download_dir(const Environment& env);

// Reads one entry (for example "XDG_VIDEOS_DIR") from the text of a user-dirs.dirs file,
// expanding a leading $HOME. Entries that point at the home folder itself mean "not set".
std::optional<std::filesystem::path> user_dir_entry(std::string_view file_text,
                                                    std::string_view key,
                                                    const std::filesystem::path& home);

}  // namespace lumeroa::platform
