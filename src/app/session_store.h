// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_error.h"
#include "core/json.h"
#include "downloads/cookies.h"
#include "extractor/browser_profiles.h"

namespace lumeroa::app {

// The user's signed-in sessions: the cookies of the in-app browser's own profile, which the
// extractor and direct downloads send to the sites they belong to, what the application knows
// of each site's session (last use, last check, expired), and the user's own desktop browser
// as a fallback source of cookies for the extractor.
//
// The profile folder (0700) holds `cookies.txt` (the cookies in the Mozilla cookie file
// format, 0600, session cookies included so that a sign-in survives a restart) and
// `sessions.json` (the rest, 0600). Both are replaced atomically. The desktop shell's browser
// holds the live cookies while it runs: it mirrors every change here (`replace_cookies`), and
// a sign-out goes through it (`Jar`) so that its pages lose the cookies too.
//
// Thread-safe; one mutex guards the state, never held while calling out.
class SessionStore {
 public:
  // What the desktop's browser does for a sign-out. Each call returns once the browser has
  // dropped the cookies (or could not be reached); called on command threads.
  struct Jar {
    std::function<void(const std::string& site)> forget_site;
    std::function<void()> forget_all;
  };

  // Reads the profile's files (missing or unreadable ones count as empty). `home` is where the
  // desktop browsers' profiles are looked for. `changed` hears the new list after each change.
  SessionStore(std::filesystem::path profile_dir, std::filesystem::path home,
               std::function<void(const core::Json& list)> changed = {});
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  const std::filesystem::path& profile_dir() const { return profile_dir_; }
  void attach_jar(Jar jar);

  // The session a run for `url` sends: the profile's cookies that a request to its host
  // carries, else the fallback browser chosen for its site (or for all sites). A session that
  // is used counts as the site's last use, and `url` as its last link.
  downloads::SiteSession session_for(const std::string& url);

  // The result of an analysis that sent the site's session: a refusal that asks for a sign-in
  // marks the session expired.
  void record_check(const std::string& site, bool ok, const std::optional<std::string>& reason,
                    bool sign_in_refused);
  // A download that sent the session was refused as not signed in.
  void mark_expired(const std::string& site);

  // [{"site", "cookies", "expires", "lastUsed", "lastCheck", "state", "lastLink"}], sites in
  // order of their name; never a cookie's value.
  core::Json list() const;
  core::Json sign_out(const std::string& site);
  core::Json clear();

  // Every cookie of the profile (for the browser to load when it starts).
  std::vector<downloads::Cookie> cookies() const;
  // The browser's whole jar after a change. A site whose cookies changed is signed in afresh.
  void replace_cookies(std::vector<downloads::Cookie> cookies);

  // The desktop browsers' profiles found in the home folder.
  std::vector<extractor::BrowserProfile> browsers() const;
  // {"all": {"browser", "profile", "path"} | null, "sites": [{"site", "browser", "profile",
  // "path"}]}
  core::Json fallback() const;
  // Chooses the profile of `browser` named `profile` for `site` (every site when none); no
  // browser turns that choice off. Refuses a browser or profile not found in the home folder.
  std::expected<core::Json, CommandError> set_fallback(const std::optional<std::string>& browser,
                                                       const std::optional<std::string>& profile,
                                                       const std::optional<std::string>& site);

 private:
  struct SiteInfo {
    std::optional<std::int64_t> last_used;
    std::optional<std::string> last_link;
    std::optional<std::int64_t> checked_at;
    bool check_ok = false;
    std::optional<std::string> check_reason;
    bool expired = false;
  };
  struct Fallback {
    std::string browser;
    std::string profile;
    std::string path;
  };

  void load();
  // Writes the files; with the lock held. A failed write keeps the state in memory.
  void save_cookies_locked() const;
  void save_info_locked() const;
  core::Json list_locked() const;
  void announce();
  void drop_site_locked(const std::string& site);

  const std::filesystem::path profile_dir_;
  const std::filesystem::path home_;
  const std::function<void(const core::Json&)> changed_;

  mutable std::mutex mutex_;
  std::vector<downloads::Cookie> cookies_;          // guarded by mutex_
  std::map<std::string, SiteInfo> sites_;           // guarded by mutex_
  std::optional<Fallback> fallback_all_;            // guarded by mutex_
  std::map<std::string, Fallback> fallback_sites_;  // guarded by mutex_
  Jar jar_;                                         // guarded by mutex_
};

}  // namespace lumeroa::app
