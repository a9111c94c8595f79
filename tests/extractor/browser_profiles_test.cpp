// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/browser_profiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace lumeroa::extractor {

// Readable failure messages for whole lists.
void PrintTo(const BrowserProfile& profile, std::ostream* out) {
  *out << "{" << profile.browser << ", " << profile.name << ", " << profile.profile << ", "
       << profile.path << "}";
}

namespace {

namespace fs = std::filesystem;
using lumeroa::testing::TempDir;
using lumeroa::testing::write_file;

// Works from `folder` while it lives: the process's current folder is what a relative path
// would be taken against.
class CurrentFolder {
 public:
  // The initializer list stores the old folder before the body moves the process, so before_ holds
  // the place to go back to. If the move throws, no object exists and the destructor does not run.
  explicit CurrentFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Runs when the test body ends, before the fixture's temp_ member is destroyed, so the process
  // has left the temporary home by then. A destructor is implicitly noexcept: failing to go back
  // ends the test program instead of leaving later tests in the wrong folder.
  ~CurrentFolder() { fs::current_path(before_); }
  // A copy would hold the same before_ and move the process back a second time, at the end of its
  // own life.
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path before_;
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own temp_ as the
// home and does not see the files another test wrote.
class BrowserProfilesTest : public ::testing::Test {
 protected:
  fs::path home() const { return temp_.path(); }
  // The absolute, lexically normal path of `relative` under the home folder.
  fs::path at(const std::string& relative) const { return (home() / relative).lexically_normal(); }
  // The default of no bytes suits cookie stores: the tests write them empty and still expect the
  // profile, so it counts by the store's presence and not its content. Nested paths are passed
  // without making their parents first, which leaves that to write_file.
  void file(const std::string& relative, const std::string& bytes = "") {
    write_file(home() / relative, bytes);
  }

  // Profiles are compared with their paths, so callers pass a path from at(). An unnormalized
  // spelling of the same folder would not be equal.
  static BrowserProfile firefox(std::string profile, fs::path path) {
    return {"firefox", "Firefox", std::move(profile), std::move(path)};
  }

  // Searches the home again on each call and keeps the order of the result, so a comparison with a
  // list also tests the sorting.
  std::vector<std::string> profile_names() const {
    std::vector<std::string> names;
    for (const BrowserProfile& found : find_browser_profiles(home()))
      names.push_back(found.profile);
    return names;
  }

  TempDir temp_;
};

TEST_F(BrowserProfilesTest, FindsTheProfilesOfEveryBrowserInAHome) {
  // Listed out of order, and with sections that are not profiles.
  file(".mozilla/firefox/profiles.ini",
       "[Install4F96D1932A9F858E]\nDefault=ab12.default-release\nLocked=1\n\n"
       "[Profile1]\nName=work\nIsRelative=0\nPath=" +
           (home() / "elsewhere/work-profile").string() +
           "\n\n"
           "[Profile0]\nName=default-release\nIsRelative=1\nPath=ab12.default-release\n"
           "Default=1\n\n"
           "[Profile2]\nName=unused\nIsRelative=1\nPath=cd34.unused\n\n"
           "[General]\nStartWithLastProfile=1\nVersion=2\n");
  // The store is what makes a listed folder a profile. Profile0 and Profile1 get one here, while
  // Profile2 gets just a prefs.js and is missing from the expected list.
  file(".mozilla/firefox/ab12.default-release/cookies.sqlite");
  file("elsewhere/work-profile/cookies.sqlite");
  file(".mozilla/firefox/cd34.unused/prefs.js");
  // The snap's list uses the same profile name as the main one, which is why the expected entry
  // for this root carries the suffix "(snap)".
  file("snap/firefox/common/.mozilla/firefox/profiles.ini",
       "[Profile0]\nName=default-release\nIsRelative=1\nPath=xy.default-release\n");
  file("snap/firefox/common/.mozilla/firefox/xy.default-release/cookies.sqlite");

  file(
      ".config/chromium/Local State",
      R"({"profile": {"info_cache": {"Default": {"name": "Zed"}, "Profile 1": {"name": "Anna"}}}})");
  // Local State calls Default "Zed" and Profile 1 "Anna". The result is ordered by these shown
  // names, so Profile 1 comes before Default, the reverse of the folder order.
  file(".config/chromium/Default/Cookies");
  file(".config/chromium/Profile 1/Cookies");
  file(".config/chromium/Profile 2/Preferences");
  // The store may also lie in a Network subfolder. The reported path is still the profile folder,
  // without Network.
  file(".config/google-chrome/Default/Network/Cookies");
  file(".config/BraveSoftware/Brave-Browser/Default/Cookies");
  // Opera's store lies directly in its root, so the root itself is the profile and is shown as
  // "Default".
  file(".config/opera/Cookies");
  file(".config/vivaldi/Default/Network/Cookies");

  // The comparison includes the order: browsers follow one another in a fixed sequence, and within
  // a browser the profiles are sorted by shown name, as "default-release" before "work" although
  // the ini lists Profile1 first.
  const std::vector<BrowserProfile> expected{
      firefox("default-release", at(".mozilla/firefox/ab12.default-release")),
      firefox("default-release (snap)",
              at("snap/firefox/common/.mozilla/firefox/xy.default-release")),
      firefox("work", at("elsewhere/work-profile")),
      {"chromium", "Chromium", "Anna", at(".config/chromium/Profile 1")},
      {"chromium", "Chromium", "Zed", at(".config/chromium/Default")},
      {"chrome", "Google Chrome", "Default", at(".config/google-chrome/Default")},
      {"brave", "Brave", "Default", at(".config/BraveSoftware/Brave-Browser/Default")},
      {"opera", "Opera", "Default", at(".config/opera")},
      {"vivaldi", "Vivaldi", "Default", at(".config/vivaldi/Default")},
  };
  const std::vector<BrowserProfile> found = find_browser_profiles(home());
  EXPECT_EQ(found, expected);
  // Ties the two functions together: a browser name that the search reports must be one that
  // known_browser accepts.
  for (const BrowserProfile& profile : found) EXPECT_TRUE(known_browser(profile.browser));
}

TEST_F(BrowserProfilesTest, AHomeWithoutBrowsersHasNoProfiles) {
  file("not-a-folder", "x");
  // A correctly shaped profile below a folder that belongs to no known browser, so the result
  // stays empty because of the root's name and not for want of a store.
  file(".config/unrelated/Default/Cookies");
  // An existing home, a missing one, a plain file and an empty path must give the same empty
  // result, without an exception.
  for (const fs::path& where : {home(), home() / "missing", home() / "not-a-folder", fs::path()}) {
    EXPECT_EQ(find_browser_profiles(where), std::vector<BrowserProfile>{}) << where;
  }
}

TEST_F(BrowserProfilesTest, ARelativeHomeIsTakenFromTheCurrentFolder) {
  file(".config/microsoft-edge/Default/Cookies");
  // From the parent folder the home's last path component alone is a valid relative path to it:
  // for a home /tmp/abc the process stands in /tmp and the search is given "abc".
  const CurrentFolder inside(home().parent_path());
  // The argument is relative, but the expected path comes from at(), so the search has to return
  // full paths that still hold after the process changes folder.
  const auto found = find_browser_profiles(home().filename());
  const std::vector<BrowserProfile> expected{
      {"edge", "Microsoft Edge", "Default", at(".config/microsoft-edge/Default")}};
  EXPECT_EQ(found, expected);
}

TEST_F(BrowserProfilesTest, ReadsTheFirefoxProfilesIniLikeFirefox) {
  const std::string root = ".mozilla/firefox/";
  // The lines end in CRLF and the first is a comment. Profile0 needs the blanks around key and
  // value trimmed, Profile1 has no Name and takes its folder's, and Profile4 reaches Profile0's
  // folder as "./spaced.folder", so it is dropped and the earlier name stays.
  file(root + "profiles.ini",
       "; written by hand\r\n"
       "[General]\r\nPath=general\r\n"
       "[InstallABC]\r\nPath=install\r\n"
       "[ProfileX]\r\nName=not a profile section\r\nIsRelative=1\r\nPath=sectionx\r\n"
       "[Profile0]\r\n  Name = spaced  \r\nIsRelative=1\r\nPath=spaced.folder/\r\n"
       "[Profile1]\r\nIsRelative=1\r\nPath=nameless.folder\r\n"
       "[Profile2]\r\nName=escaped\r\nIsRelative=1\r\nPath=../../outside/esc\r\n"
       "[Profile3]\r\nName=relative but not marked\r\nIsRelative=0\r\nPath=unmarked\r\n"
       "[Profile4]\r\nName=same folder again\r\nIsRelative=1\r\nPath=./spaced.folder\r\n"
       "[Profile5]\r\nName=no path\r\nIsRelative=1\r\n"
       "[Profile6]\r\nName=cookies is a folder\r\nIsRelative=1\r\nPath=odd\r\n");
  // These folders get real stores so that a wrong reading would show: "general", "install" and
  // "sectionx" are kept out by their section names alone, and "unmarked" by a relative Path under
  // IsRelative=0.
  for (const char* folder :
       {"general", "install", "sectionx", "spaced.folder", "nameless.folder", "unmarked"}) {
    file(root + folder + "/cookies.sqlite");
  }
  // A relative Path may leave the root. From .mozilla/firefox, "../../outside/esc" climbs two
  // levels to the home and ends at outside/esc, the normalized path expected below.
  file("outside/esc/cookies.sqlite");
  // A folder named cookies.sqlite is not a store, so Profile6 does not count.
  fs::create_directories(home() / root / "odd/cookies.sqlite");

  // From the profiles folder, where a Path marked absolute but written relative would be found
  // if it were taken against the current folder.
  const CurrentFolder inside(home() / root);
  const std::vector<BrowserProfile> expected{
      firefox("escaped", at("outside/esc")),
      firefox("nameless.folder", at(root + "nameless.folder")),
      firefox("spaced", at(root + "spaced.folder")),
  };
  EXPECT_EQ(find_browser_profiles(home()), expected);
}

TEST_F(BrowserProfilesTest, MalformedFilesAreSkippedAndFoldersStillCount) {
  // The literal is split after "\x7f" because a hex escape takes as many hex digits as follow, and
  // the E of "ELF" is one.
  const char garbage[] =
      "\x7f"
      "ELF\0\xff[Profile0\n=\n[\n]Path=ab.default\nIsRelative=1";
  // The length is given explicitly because the text has a zero byte inside, where a plain
  // conversion from char* would stop. The minus one leaves out the terminating zero.
  file(".mozilla/firefox/profiles.ini", std::string(garbage, sizeof garbage - 1));
  // The folder has a store but is not found: Firefox profiles come from the sections of
  // profiles.ini, and this one yields no usable section.
  file(".mozilla/firefox/ab.default/cookies.sqlite");
  // The JSON breaks off inside an object. That costs the shown names but not the profiles, which
  // fall back to "Default" and "Profile 1".
  file(".config/chromium/Local State", "{\"profile\": {\"info_cache\": ");
  file(".config/chromium/Default/Cookies");
  file(".config/chromium/Profile 1/Network/Cookies");
  // A pipe would block a reader that opened it: it must not even be opened.
  fs::create_directories(home() / ".config/google-chrome/Default");
  file(".config/google-chrome/Default/Cookies");
  // Opening a pipe for reading waits for a writer, and there is none, so a reader that tried would
  // hang the test instead of failing it. The Default profile must still be listed under its folder
  // name.
  ASSERT_EQ(::mkfifo((home() / ".config/google-chrome/Local State").c_str(), 0600), 0);
  // mkfifo makes no parent folders, so they have to exist first.
  fs::create_directories(home() / "snap/firefox/common/.mozilla/firefox");
  ASSERT_EQ(::mkfifo((home() / "snap/firefox/common/.mozilla/firefox/profiles.ini").c_str(), 0600),
            0);

  const std::vector<BrowserProfile> expected{
      {"chromium", "Chromium", "Default", at(".config/chromium/Default")},
      {"chromium", "Chromium", "Profile 1", at(".config/chromium/Profile 1")},
      {"chrome", "Google Chrome", "Default", at(".config/google-chrome/Default")},
  };
  EXPECT_EQ(find_browser_profiles(home()), expected);
}

TEST_F(BrowserProfilesTest, UsesLocalStateNamesOnlyWhenTheyAreUsableAndUnique) {
  // The spaces follow a complete, valid JSON text. They change its size and not its meaning, so
  // size is the reason left for ignoring the name "Anna" in the "too large" case.
  const std::string padding(4 * 1024 * 1024, ' ');
  const struct {
    const char* what;
    std::string local_state;
    // In sorted order, as profile_names() returns them. In the last case Default and Profile 1
    // share "Me" and go back to their folder names; that makes "Default" a duplicate of Profile
    // 2's given name, so Profile 2 goes back to its folder name too.
    std::vector<std::string> expected;
  } cases[] = {
      {"names for some folders",
       R"({"profile": {"info_cache": {"Profile 1": {"name": "Anna"}, "Gone": {"name": "Old"}}}})",
       {"Anna", "Default", "Profile 2"}},
      {"not an object", R"(["Anna"])", {"Default", "Profile 1", "Profile 2"}},
      {"info_cache not an object",
       R"({"profile": {"info_cache": "Anna"}})",
       {"Default", "Profile 1", "Profile 2"}},
      {"names of the wrong type or empty",
       R"({"profile": {"info_cache": {"Default": {"name": 7}, "Profile 1": {"name": ""},
           "Profile 2": "Anna"}}})",
       {"Default", "Profile 1", "Profile 2"}},
      {"too large",
       R"({"profile": {"info_cache": {"Default": {"name": "Anna"}}}})" + padding,
       {"Default", "Profile 1", "Profile 2"}},
      {"a shared name gives way to the folder names",
       R"({"profile": {"info_cache": {"Default": {"name": "Me"}, "Profile 1": {"name": "Me"},
           "Profile 2": {"name": "Work"}}}})",
       {"Default", "Profile 1", "Work"}},
      {"a folder name taken by another profile's name",
       R"({"profile": {"info_cache": {"Default": {"name": "Me"}, "Profile 1": {"name": "Me"},
           "Profile 2": {"name": "Default"}}}})",
       {"Default", "Profile 1", "Profile 2"}},
  };
  // The stores are made once, since they are the same for all cases. The loop below replaces just
  // Local State and searches again.
  for (const char* folder : {"Default", "Profile 1", "Profile 2"}) {
    file(std::string(".config/chromium/") + folder + "/Cookies");
  }
  for (const auto& test : cases) {
    file(".config/chromium/Local State", test.local_state);
    EXPECT_EQ(profile_names(), test.expected) << test.what;
  }
}

TEST_F(BrowserProfilesTest, ChromiumProfileFoldersNeedACookieStore) {
  const std::string root = ".config/microsoft-edge/";
  file(root + "Default/Cookies");
  file(root + "Profile 3/Network/Cookies");
  // The folder need not be called Default or "Profile N": another name with a store counts as
  // well.
  file(root + "Custom/Cookies");
  // The guest and system profiles are left out by name, although both have a store here.
  file(root + "Guest Profile/Cookies");
  file(root + "System Profile/Network/Cookies");
  file(root + "Profile 4/Preferences");
  // Cookies as a folder does not count as a store, and below, a plain file named like a profile is
  // no profile.
  fs::create_directories(home() / root / "Profile 5/Cookies");
  file(root + "Profile 6", "a file");
  file(root + "Cookies");  // only Opera keeps its profile in the folder itself
  // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(profile_names(), (std::vector<std::string>{"Custom", "Default", "Profile 3"}));
}

TEST_F(BrowserProfilesTest, SameNamesInDifferentRootsAreToldApart) {
  file(".mozilla/firefox/profiles.ini",
       "[Profile0]\nName=default\nIsRelative=1\nPath=a.default\n"
       "[Profile1]\nName=default (snap)\nIsRelative=1\nPath=b.snapname\n");
  file(".mozilla/firefox/a.default/cookies.sqlite");
  // This profile's own name is "default (snap)", exactly what the snap's "default" would be
  // renamed to, so the search must find a further free name.
  file(".mozilla/firefox/b.snapname/cookies.sqlite");
  // The snap's list also names the main profile folder: still one profile.
  file("snap/firefox/common/.mozilla/firefox/profiles.ini",
       "[Profile0]\nName=default\nIsRelative=1\nPath=c.default\n"
       "[Profile1]\nName=main again\nIsRelative=0\nPath=" +
           (home() / ".mozilla/firefox/a.default").string() + "\n");
  file("snap/firefox/common/.mozilla/firefox/c.default/cookies.sqlite");
  file(".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
       "[Profile0]\nName=default\nIsRelative=1\nPath=d.default\n");
  file(".var/app/org.mozilla.firefox/.mozilla/firefox/d.default/cookies.sqlite");
  for (const char* root :
       {".config/google-chrome", ".config/google-chrome-beta", ".config/google-chrome-unstable",
        ".var/app/com.google.Chrome/config/google-chrome"}) {
    file(std::string(root) + "/Default/Cookies");
  }

  // Takes the root without "/Default", so the expected entries below differ just in the root and
  // in the suffix it earns.
  const auto chrome = [&](const char* profile, const std::string& root) {
    return BrowserProfile{"chrome", "Google Chrome", profile, at(root + "/Default")};
  };
  // The main root keeps the plain name and the others add their kind in brackets. For the snap's
  // "default" that name is already taken, so it becomes "default (snap) 2". The entry "main again"
  // leads to a.default and adds nothing.
  const std::vector<BrowserProfile> expected{
      firefox("default", at(".mozilla/firefox/a.default")),
      firefox("default (flatpak)", at(".var/app/org.mozilla.firefox/.mozilla/firefox/d.default")),
      firefox("default (snap)", at(".mozilla/firefox/b.snapname")),
      firefox("default (snap) 2", at("snap/firefox/common/.mozilla/firefox/c.default")),
      chrome("Default", ".config/google-chrome"),
      chrome("Default (beta)", ".config/google-chrome-beta"),
      chrome("Default (flatpak)", ".var/app/com.google.Chrome/config/google-chrome"),
      chrome("Default (unstable)", ".config/google-chrome-unstable"),
  };
  EXPECT_EQ(find_browser_profiles(home()), expected);
}

TEST_F(BrowserProfilesTest, TakesAtMost64ProfilesFromOneRoot) {
  std::string ini;
  std::vector<std::string> folders;
  // Seventy is six over the limit, for a browser read from a list and for one read from its
  // folders, which choose their 64 differently.
  for (int i = 0; i < 70; ++i) {
    const std::string number = std::to_string(i);
    ini += "[Profile" + number + "]\nName=f" + number + "\nIsRelative=1\nPath=p" + number + "\n";
    file(".mozilla/firefox/p" + number + "/cookies.sqlite");
    folders.push_back("Profile " + number);
    file(".config/vivaldi/Profile " + number + "/Cookies");
  }
  file(".mozilla/firefox/profiles.ini", ini);
  // Another root of the same browser has its own allowance.
  file(".var/app/org.mozilla.firefox/.mozilla/firefox/profiles.ini",
       "[Profile0]\nName=flat\nIsRelative=1\nPath=flat\n");
  file(".var/app/org.mozilla.firefox/.mozilla/firefox/flat/cookies.sqlite");

  std::vector<std::string> firefox_names;
  std::vector<std::string> vivaldi_names;
  for (const BrowserProfile& found : find_browser_profiles(home())) {
    (found.browser == "firefox" ? firefox_names : vivaldi_names).push_back(found.profile);
  }
  // The profiles.ini's first 64 entries, and the folders first in byte order.
  EXPECT_EQ(firefox_names.size(), 65u);
  // Numbering starts at 0, so f63 is the 64th entry and the last one taken, and f64 is the first
  // one dropped. The total of 65 is these 64 plus "flat" from the other root.
  EXPECT_TRUE(std::ranges::find(firefox_names, "f63") != firefox_names.end());
  EXPECT_TRUE(std::ranges::find(firefox_names, "f64") == firefox_names.end());
  EXPECT_TRUE(std::ranges::find(firefox_names, "flat") != firefox_names.end());
  // Sorted as text, "Profile 10" comes before "Profile 2". The six cut off by the resize are
  // therefore Profile 67, 68, 69, 7, 8 and 9, not the six highest numbers.
  std::ranges::sort(folders);
  folders.resize(64);
  EXPECT_EQ(vivaldi_names, folders);
}

TEST(BrowserProfiles, ArgumentNamesTheBrowserAndTheProfileFolder) {
  const struct {
    BrowserProfile profile;
    std::string expected;
  } cases[] = {
      {{"firefox", "Firefox", "default", "/home/u/.mozilla/firefox/ab.default"},
       "firefox:/home/u/.mozilla/firefox/ab.default"},
      {{"chrome", "Google Chrome", "Work", "/home/u/.config/google-chrome/Profile 1"},
       "chrome:/home/u/.config/google-chrome/Profile 1"},
      {{"opera", "Opera", "Default", "/home/u/.config/opera"}, "opera:/home/u/.config/opera"},
  };
  for (const auto& test : cases) {
    // The argument is built from the browser's short name and the folder. The shown name does not
    // enter it: the profile "Work" gives a text ending in "Profile 1".
    EXPECT_EQ(cookies_from_browser_argument(test.profile), test.expected);
  }
}

TEST(BrowserProfiles, KnowsExactlyTheExtractorsBrowserNames) {
  for (const char* name : {"firefox", "chromium", "chrome", "brave", "edge", "opera", "vivaldi"}) {
    EXPECT_TRUE(known_browser(name)) << name;
  }
  // The match is exact: a capital letter, a trailing blank or an added ":x" is enough to be
  // refused, and so is the folder name "google-chrome".
  for (const char* name : {"", "Firefox", "safari", "chrome ", "google-chrome", "firefox:x"}) {
    EXPECT_FALSE(known_browser(name)) << name;
  }
}

}  // namespace
}  // namespace lumeroa::extractor
