// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumeroa::extractor {

// A desktop browser profile whose cookies the extractor can read, so that a download can use
// the user's sign-in to a site.
struct BrowserProfile {
  // The extractor's name of the browser: "firefox", "chromium", "chrome", "brave", "edge",
  // "opera" or "vivaldi".
  std::string browser;
  // The browser as the user knows it: "Firefox", "Chromium", "Google Chrome", "Brave",
  // "Microsoft Edge", "Opera", "Vivaldi".
  std::string name;
  // The profile's name as the browser shows it, unique among one browser's profiles: when two
  // would share a name, the one found later is told apart by its folder name or by where it
  // was found (" (snap)", " (flatpak)", " (beta)", " (unstable)").
  std::string profile;
  // The profile folder, absolute and lexically normal (links are not resolved).
  std::filesystem::path path;

  bool operator==(const BrowserProfile&) const = default;
};

// The desktop browsers' profiles under the home folder `home`, whether or not the browser
// itself is installed. A profile counts only when its cookie store is a regular file:
// "cookies.sqlite" in a Firefox profile folder, "Cookies" or "Network/Cookies" in a Chromium
// family one. Firefox profiles come from its profiles.ini files (also the snap's and the
// flatpak's); Chromium family profiles are the folders of each browser's configuration
// folder, with the names from its "Local State" file when that is readable.
//
// Sorted by browser in the order listed at `BrowserProfile::browser`, then by profile name
// (byte order). Only the files named above are read, each one size-capped, and at most 64
// profiles are taken from one profiles.ini or configuration folder. Missing, unreadable or
// malformed files and folders are skipped: the result is simply shorter. An empty `home` has
// no profiles; a relative one is taken from the current folder.
std::vector<BrowserProfile> find_browser_profiles(const std::filesystem::path& home);

// The extractor's argument for reading the cookies of `profile`: "BROWSER:PATH", e.g.
// "firefox:/home/u/.mozilla/firefox/ab.default". The extractor reads "::" after the profile
// as the start of a container name, so a path holding "::" cannot be passed this way.
std::string cookies_from_browser_argument(const BrowserProfile& profile);

// Whether `browser` is one of the extractor's browser names at `BrowserProfile::browser`.
bool known_browser(std::string_view browser);

}  // namespace lumeroa::extractor
