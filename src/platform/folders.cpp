// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lumeroa::platform {

namespace fs = std::filesystem;

namespace {

// Finds the folders for the application's data and for downloads, and keeps its own folders
// private to the user. The lookups read an Environment, in which from_process has already turned
// empty variables into unset ones. default_download_dir builds on videos_or_downloads_dir, which
// passes the text of user-dirs.dirs to user_dir_entry for each key. A missing home folder is an
// error only once a lookup gets as far as needing it. The lookups create nothing; make_private_dir
// does that.
std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A relative value counts as unset, so the caller goes on to its next choice instead of resolving
// it against the current folder.
std::optional<fs::path> absolute_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::expected<fs::path, std::string> home_dir(const Environment& env) {
  if (auto home = absolute_or_none(env.home)) return *home;
  return std::unexpected(std::string("the home folder cannot be determined ($HOME is not set)"));
}

// A file that cannot be opened gives an empty text, in which the caller simply finds no entry.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Environment Environment::from_process() {
  return Environment{env_var("HOME"), env_var("XDG_DATA_HOME"), env_var("XDG_CONFIG_HOME"),
                     env_var("LUMEROA_DATA_DIR")};
}

std::expected<fs::path, std::string> data_dir(const Environment& env,
                                              const std::optional<fs::path>& override_dir) {
  // The two explicit choices may be relative and are resolved against the current folder, unlike
  // the XDG value below.
  if (override_dir && !override_dir->empty()) return fs::absolute(*override_dir);
  if (env.data_dir) return fs::absolute(*env.data_dir);
  if (auto base = absolute_or_none(env.xdg_data_home)) return *base / kAppId;
  auto home = home_dir(env);
  if (!home) return std::unexpected(home.error());
  return *home / ".local" / "share" / kAppId;
}

std::expected<void, std::string> make_private_dir(const fs::path& dir, bool tighten) {
  std::error_code ec;
  // The error is dropped on purpose: without its parent the mkdir below fails too, and that errno
  // goes into the message.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // mkdir applies the umask, which may have taken the owner's own access away.
    (void)::chmod(dir.c_str(), 0700);
    return {};
  }
  // Saved at once, because the stat below may overwrite errno.
  const int error = errno;
  struct stat info {};
  // EEXIST alone does not tell a folder from a file. stat follows links, so a link to a folder is
  // accepted.
  if (error != EEXIST || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::unexpected("cannot create the folder " + dir.string() + ": " +
                           std::strerror(error == EEXIST ? ENOTDIR : error));
  }
  // Mode 0755 has 055 under the mask and is tightened; 0700 has nothing there and is left alone.
  if (tighten && (info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected("cannot make the folder " + dir.string() +
                           " private: " + std::strerror(errno));
  }
  return {};
}

void make_files_private(const fs::path& dir) {
  std::error_code ec;
  // A folder that is missing or cannot be read ends the loop without a report.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat info {};
    // lstat does not follow links, so a link's target outside `dir` keeps its mode. Mode 0644
    // becomes 0600.
    if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & 077) != 0) {
      (void)::chmod(it->path().c_str(), info.st_mode & 0700);
    }
  }
}

// The last usable line for the key wins, and a later entry for the home folder clears an earlier
// one.
std::optional<fs::path> user_dir_entry(std::string_view file_text, std::string_view key,
                                       const fs::path& home) {
  std::istringstream lines{std::string(file_text)};
  std::optional<fs::path> found;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string_view rest(line);
    rest.remove_prefix(first);
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    // The quote must follow the key directly, so a longer name that merely begins with `key` does
    // not match.
    if (!rest.starts_with("=\"")) continue;
    rest.remove_prefix(2);
    // Searching from the end keeps escaped quotes inside the value.
    const auto close = rest.rfind('"');
    if (close == std::string_view::npos) continue;
    rest = rest.substr(0, close);
    // The file format allows backslash escapes inside the quotes.
    std::string value;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value.push_back(rest[i]);
    }
    fs::path path;
    if (value.starts_with("$HOME")) {
      // The slashes after $HOME have to go: joining `home` with an absolute "/Films" would drop
      // `home`. "$HOME/Films" leaves "Films".
      std::string_view tail = std::string_view(value).substr(5);
      while (tail.starts_with('/')) tail.remove_prefix(1);
      path = tail.empty() ? home : home / tail;
    } else if (value.starts_with('/')) {
      path = value;
    } else {
      continue;  // relative paths are not allowed in this file
    }
    // xdg-user-dirs writes the home folder itself for a disabled entry.
    found =
        (path.lexically_normal() == home.lexically_normal()) ? std::nullopt : std::optional(path);
  }
  return found;
}

std::expected<fs::path, std::string> videos_or_downloads_dir(const Environment& env) {
  auto home = home_dir(env);
  if (!home) return std::unexpected(home.error());
  const fs::path config =
      absolute_or_none(env.xdg_config_home).value_or(*home / ".config") / "user-dirs.dirs";
  std::error_code ec;
  if (fs::is_regular_file(config, ec)) {
    const std::string text = read_file(config);
    if (auto videos = user_dir_entry(text, "XDG_VIDEOS_DIR", *home)) return *videos;
    if (auto downloads = user_dir_entry(text, "XDG_DOWNLOAD_DIR", *home)) return *downloads;
  }
  return *home / "Videos";
}

std::expected<fs::path, std::string> default_download_dir(const Environment& env) {
  auto base = videos_or_downloads_dir(env);
  if (!base) return std::unexpected(base.error());
  return *base / "Lumeroa";
}

}  // namespace lumeroa::platform
