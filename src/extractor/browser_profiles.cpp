// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/browser_profiles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "core/json.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;

namespace {

// A profile folder holds at most a handful of profiles; these caps only keep a damaged or
// hostile home folder from making the search slow.
constexpr std::size_t kMaxProfilesPerRoot = 64;
// Folder entries looked at in one configuration folder, and [ProfileN] sections in one
// profiles.ini. A Chromium configuration folder holds a few dozen entries.
constexpr std::size_t kMaxEntriesPerRoot = 1024;
constexpr std::uintmax_t kMaxProfilesIniSize = 1024 * 1024;
constexpr std::uintmax_t kMaxLocalStateSize = 4 * 1024 * 1024;

struct Browser {
  std::string_view id;
  std::string_view name;
};

// In the order the profiles are listed.
constexpr std::array<Browser, 7> kBrowsers{{
    {"firefox", "Firefox"},
    {"chromium", "Chromium"},
    {"chrome", "Google Chrome"},
    {"brave", "Brave"},
    {"edge", "Microsoft Edge"},
    {"opera", "Opera"},
    {"vivaldi", "Vivaldi"},
}};

enum class Layout {
  Firefox,        // a folder holding profiles.ini
  Chromium,       // a folder holding one folder per profile, and "Local State"
  RootIsProfile,  // Opera: the configuration folder is its only profile
};

// Where a browser keeps its profiles, relative to the home folder. A browser's roots are
// searched in this order; a profile of a later root whose name is already taken gets the
// root's label appended.
struct Root {
  std::string_view browser;
  Layout layout;
  std::string_view folder;
  std::string_view label;
};

constexpr std::array<Root, 15> kRoots{{
    {"firefox", Layout::Firefox, ".mozilla/firefox", ""},
    {"firefox", Layout::Firefox, "snap/firefox/common/.mozilla/firefox", " (snap)"},
    {"firefox", Layout::Firefox, ".var/app/org.mozilla.firefox/.mozilla/firefox", " (flatpak)"},
    {"chromium", Layout::Chromium, ".config/chromium", ""},
    {"chromium", Layout::Chromium, ".var/app/org.chromium.Chromium/config/chromium", " (flatpak)"},
    {"chromium", Layout::Chromium, "snap/chromium/common/chromium", " (snap)"},
    {"chrome", Layout::Chromium, ".config/google-chrome", ""},
    {"chrome", Layout::Chromium, ".config/google-chrome-beta", " (beta)"},
    {"chrome", Layout::Chromium, ".config/google-chrome-unstable", " (unstable)"},
    {"chrome", Layout::Chromium, ".var/app/com.google.Chrome/config/google-chrome", " (flatpak)"},
    {"brave", Layout::Chromium, ".config/BraveSoftware/Brave-Browser", ""},
    {"brave", Layout::Chromium, ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser",
     " (flatpak)"},
    {"edge", Layout::Chromium, ".config/microsoft-edge", ""},
    {"opera", Layout::RootIsProfile, ".config/opera", ""},
    {"vivaldi", Layout::Chromium, ".config/vivaldi", ""},
}};

// A profile found in one root, before its name is made unique among the browser's profiles.
struct Found {
  std::string shown;   // the name the browser shows
  std::string folder;  // the profile folder's own name, the fallback when `shown` is shared
  fs::path path;
};

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);  // follows links
}

// The whole file when it is a regular file of at most `limit` bytes. Anything else (a pipe
// could block the caller forever) is not opened.
std::optional<std::string> read_capped(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Lexically normal, without a trailing separator, so that its file name is the folder's name.
fs::path normal_folder(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

struct IniProfile {
  std::string name;
  std::string path;
  bool relative = false;
};

// "[Profile" digits "]": the only sections that describe a profile. [General] and
// [Install...] carry other settings, some of them also named Path.
bool is_profile_section(std::string_view header) {
  constexpr std::string_view kPrefix = "[Profile";
  if (!header.starts_with(kPrefix) || !header.ends_with(']')) return false;
  const std::string_view number = header.substr(kPrefix.size(), header.size() - kPrefix.size() - 1);
  return !number.empty() &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<IniProfile> parse_profiles_ini(std::string_view text) {
  std::vector<IniProfile> profiles;
  bool in_profile = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      in_profile = is_profile_section(line);
      if (!in_profile) continue;
      if (profiles.size() == kMaxEntriesPerRoot) break;
      profiles.emplace_back();
      continue;
    }
    const auto equals = line.find('=');
    if (!in_profile || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    if (key == "Name") {
      profiles.back().name = value;
    } else if (key == "Path") {
      profiles.back().path = value;
    } else if (key == "IsRelative") {
      profiles.back().relative = value == "1";
    }
  }
  return profiles;
}

void add_firefox_profiles(const fs::path& root, std::vector<Found>& found) {
  const auto text = read_capped(root / "profiles.ini", kMaxProfilesIniSize);
  if (!text) return;
  for (const IniProfile& entry : parse_profiles_ini(*text)) {
    if (found.size() == kMaxProfilesPerRoot) break;
    if (entry.path.empty() || entry.path.find('\0') != std::string::npos) continue;
    fs::path path(entry.path);
    if (entry.relative) {
      path = root / path;
    } else if (!path.is_absolute()) {
      continue;  // nothing it could be relative to
    }
    // A relative Path may climb out of the root ("../../x"); Firefox follows it, so do we.
    path = normal_folder(path);
    if (!is_file(path / "cookies.sqlite")) continue;
    std::string folder = path.filename().string();
    found.push_back({entry.name.empty() ? folder : entry.name, std::move(folder), path});
  }
}

bool has_chromium_cookies(const fs::path& folder) {
  // Newer versions moved the store into "Network"; a profile not opened since keeps the old.
  return is_file(folder / "Cookies") || is_file(folder / "Network" / "Cookies");
}

// The names a Chromium family browser shows for its profile folders, from
// profile.info_cache.<folder>.name of its "Local State" file.
std::map<std::string, std::string, std::less<>> local_state_names(const fs::path& root) {
  std::map<std::string, std::string, std::less<>> names;
  const auto text = read_capped(root / "Local State", kMaxLocalStateSize);
  if (!text) return names;
  const auto parsed = core::parse_json(*text);
  if (!parsed.value) return names;
  const auto member = [](const core::Json& object, const char* key) -> const core::Json* {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  };
  const core::Json* profile = member(*parsed.value, "profile");
  const core::Json* cache = profile ? member(*profile, "info_cache") : nullptr;
  if (!cache || !cache->is_object()) return names;
  for (const auto& [folder, info] : cache->items()) {
    const core::Json* name = member(info, "name");
    if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
      names.emplace(folder, name->get<std::string>());
    }
  }
  return names;
}

void add_chromium_profiles(const fs::path& root, std::vector<Found>& found) {
  std::vector<std::string> folders;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator() && seen < kMaxEntriesPerRoot;
       it.increment(ec), ++seen) {
    std::string name = it->path().filename().string();
    // Chromium's own sign-in screen and guest sessions: never the user's sign-ins.
    if (name == "System Profile" || name == "Guest Profile") continue;
    folders.push_back(std::move(name));
  }
  // Sorted, so that the cap keeps the same profiles whatever order the folder lists them in.
  std::ranges::sort(folders);
  std::map<std::string, std::string, std::less<>> names;
  bool names_read = false;
  for (std::string& folder : folders) {
    if (found.size() == kMaxProfilesPerRoot) break;
    const fs::path path = root / folder;
    if (!is_folder(path) || !has_chromium_cookies(path)) continue;
    if (!names_read) {
      names = local_state_names(root);
      names_read = true;
    }
    const auto name = names.find(folder);
    std::string shown = name == names.end() ? folder : name->second;
    found.push_back({std::move(shown), std::move(folder), path});
  }
}

// Within one root, a name that several profiles share gives way to each one's folder name.
// Folder names are unique in a Chromium root, so this settles after a few rounds (a folder
// name may in turn equal another profile's shown name).
void settle_root_names(std::vector<Found>& found) {
  for (bool changed = true; changed;) {
    std::map<std::string, std::size_t, std::less<>> uses;
    for (const Found& profile : found) ++uses[profile.shown];
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (uses[found[i].shown] > 1 && found[i].shown != found[i].folder) shared.push_back(i);
    }
    for (std::size_t i : shared) found[i].shown = found[i].folder;
    changed = !shared.empty();
  }
}

// `name` when it is free, else with the root's label, else also numbered: a browser's
// profiles must stay distinguishable however odd the files.
std::string claim_name(std::set<std::string, std::less<>>& taken, const std::string& name,
                       std::string_view label) {
  std::string candidate = name;
  if (taken.contains(candidate)) candidate = name + std::string(label);
  for (int number = 2; taken.contains(candidate); ++number) {
    candidate = name + std::string(label) + " " + std::to_string(number);
  }
  taken.insert(candidate);
  return candidate;
}

}  // namespace

std::vector<BrowserProfile> find_browser_profiles(const fs::path& home) {
  std::vector<BrowserProfile> profiles;
  if (home.empty()) return profiles;
  std::error_code ec;
  const fs::path base = fs::absolute(home, ec).lexically_normal();
  if (ec) return profiles;
  for (const Browser& browser : kBrowsers) {
    std::vector<BrowserProfile> listed;
    std::set<std::string, std::less<>> taken;
    std::set<fs::path> paths;
    for (const Root& root : kRoots) {
      if (root.browser != browser.id) continue;
      const fs::path folder = base / root.folder;
      std::vector<Found> found;
      switch (root.layout) {
        case Layout::Firefox:
          add_firefox_profiles(folder, found);
          break;
        case Layout::Chromium:
          add_chromium_profiles(folder, found);
          break;
        case Layout::RootIsProfile:
          if (has_chromium_cookies(folder)) found.push_back({"Default", "Default", folder});
          break;
      }
      // Two entries (or two roots' profiles.ini) naming the same folder are one profile.
      std::vector<Found> fresh;
      for (Found& profile : found) {
        if (paths.insert(profile.path).second) fresh.push_back(std::move(profile));
      }
      settle_root_names(fresh);
      for (Found& profile : fresh) {
        listed.push_back({.browser = std::string(browser.id),
                          .name = std::string(browser.name),
                          .profile = claim_name(taken, profile.shown, root.label),
                          .path = std::move(profile.path)});
      }
    }
    std::ranges::sort(listed, {}, &BrowserProfile::profile);
    std::ranges::move(listed, std::back_inserter(profiles));
  }
  return profiles;
}

std::string cookies_from_browser_argument(const BrowserProfile& profile) {
  return profile.browser + ":" + profile.path.string();
}

bool known_browser(std::string_view browser) {
  return std::ranges::any_of(kBrowsers, [&](const Browser& known) { return known.id == browser; });
}

}  // namespace lumeroa::extractor
