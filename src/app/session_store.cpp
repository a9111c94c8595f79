// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/session_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "app/error_codes.h"
#include "core/time.h"
#include "links/link_check.h"
#include "platform/files.h"

namespace lumeroa::app {

namespace fs = std::filesystem;
using downloads::Cookie;
using downloads::cookie_site;

namespace {

// Keeps the signed-in cookies, the facts known of each site and the fallback browsers in memory
// under one mutex, and writes them through to two files in the profile folder. Cookies come in as
// a whole jar through replace_cookies and go out through session_for, which picks those a link's
// host receives or else names a fallback browser. Cookies are grouped by cookie_site, the key
// under which facts and fallbacks are looked up. After start-up, a change to cookies or facts is
// saved inside the locked block and announced after it, because announce calls list, which locks
// the same non-recursive mutex.
constexpr std::uintmax_t kLargestFile = 16 * 1024 * 1024;

// The size is checked before anything is read, which bounds the memory used: a file of 16,777,216
// bytes is read, one byte more gives empty text, just as an absent file does.
std::string read_small_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kLargestFile) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

core::Json optional_json(const std::optional<std::int64_t>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// Reads one field leniently: a missing, null or wrongly typed value gives nothing instead of
// throwing. With "lastUsed": "soon", only that field is lost and the rest of the entry still
// loads.
template <typename T>
std::optional<T> member(const core::Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return it->get<T>();
  } catch (const core::Json::exception&) {
    return std::nullopt;
  }
}

// Cookie expiry is compared in whole seconds, while the times in SiteInfo are milliseconds; the
// two must not be mixed.
std::int64_t now_s() {
  return core::now_ms() / 1000;
}

}  // namespace

SessionStore::SessionStore(fs::path profile_dir, fs::path home,
                           std::function<void(const core::Json&)> changed)
    : profile_dir_(std::move(profile_dir)), home_(std::move(home)), changed_(std::move(changed)) {
  // With an error code, a folder that cannot be created does not throw, and construction goes on.
  // The mode is set afterwards in any case, so a folder that already existed with wider
  // permissions is narrowed too.
  std::error_code ec;
  fs::create_directories(profile_dir_, ec);
  // The cookies are the keys to the user's accounts: nobody else may list or read them.
  ::chmod(profile_dir_.c_str(), 0700);
  load();
}

// The cookies are read first and on their own, so a damaged sessions.json costs the site facts and
// fallbacks but not the sign-ins.
void SessionStore::load() {
  std::lock_guard lock(mutex_);
  cookies_ = downloads::parse_cookie_file(read_small_file(profile_dir_ / "cookies.txt"));
  const std::string text = read_small_file(profile_dir_ / "sessions.json");
  // With exceptions turned off, malformed or empty text parses to a discarded value, which is not
  // an object, so the next line ends the load.
  const core::Json saved = core::Json::parse(text, nullptr, false);
  if (!saved.is_object()) return;
  if (const auto it = saved.find("sites"); it != saved.end() && it->is_object()) {
    for (const auto& [site, entry] : it->items()) {
      SiteInfo info;
      info.last_used = member<std::int64_t>(entry, "lastUsed");
      info.last_link = member<std::string>(entry, "lastLink");
      info.checked_at = member<std::int64_t>(entry, "checkedAt");
      info.check_ok = member<bool>(entry, "checkOk").value_or(false);
      info.check_reason = member<std::string>(entry, "checkReason");
      info.expired = member<bool>(entry, "expired").value_or(false);
      sites_[site] = std::move(info);
    }
  }
  // A choice is only usable whole: if one of the three texts is missing or the browser is not a
  // known one, the entry is dropped.
  const auto read_fallback = [](const core::Json& entry) -> std::optional<Fallback> {
    auto browser = member<std::string>(entry, "browser");
    auto profile = member<std::string>(entry, "profile");
    auto path = member<std::string>(entry, "path");
    if (!browser || !profile || !path || !extractor::known_browser(*browser)) return std::nullopt;
    return Fallback{std::move(*browser), std::move(*profile), std::move(*path)};
  };
  if (const auto it = saved.find("fallback"); it != saved.end() && it->is_object()) {
    // A saved null passes through read_fallback as well and comes out as no choice.
    if (const auto all = it->find("all"); all != it->end()) fallback_all_ = read_fallback(*all);
    if (const auto sites = it->find("sites"); sites != it->end() && sites->is_object()) {
      for (const auto& [site, entry] : sites->items()) {
        if (auto chosen = read_fallback(entry)) fallback_sites_[site] = std::move(*chosen);
      }
    }
  }
}

void SessionStore::save_cookies_locked() const {
  (void)platform::write_file_atomically(profile_dir_ / "cookies.txt",
                                        downloads::cookie_file_text(cookies_), 0600);
}

// The mirror of load: the key names must match those read there. Unset values are written as null,
// which member reads back as nothing, so they survive the round trip.
void SessionStore::save_info_locked() const {
  core::Json sites = core::Json::object();
  for (const auto& [site, info] : sites_) {
    sites[site] = {{"lastUsed", optional_json(info.last_used)},
                   {"lastLink", core::json_or_null(info.last_link)},
                   {"checkedAt", optional_json(info.checked_at)},
                   {"checkOk", info.check_ok},
                   {"checkReason", core::json_or_null(info.check_reason)},
                   {"expired", info.expired}};
  }
  const auto fallback_json = [](const Fallback& chosen) {
    return core::Json{
        {"browser", chosen.browser}, {"profile", chosen.profile}, {"path", chosen.path}};
  };
  core::Json chosen_sites = core::Json::object();
  for (const auto& [site, chosen] : fallback_sites_) chosen_sites[site] = fallback_json(chosen);
  const core::Json saved = {
      {"sites", std::move(sites)},
      {"fallback",
       {{"all", fallback_all_ ? fallback_json(*fallback_all_) : core::Json(nullptr)},
        {"sites", std::move(chosen_sites)}}}};
  (void)platform::write_file_atomically(profile_dir_ / "sessions.json", saved.dump(), 0600);
}

// Until a jar is attached its functions are empty, and sign_out and clear then only remove what is
// stored here.
void SessionStore::attach_jar(Jar jar) {
  std::lock_guard lock(mutex_);
  jar_ = std::move(jar);
}

// The list is taken after the caller has unlocked, so it may already hold a later change made by
// another thread.
void SessionStore::announce() {
  if (changed_) changed_(list());
}

// The profile's own cookies win, and a fallback is considered only when none match the host. A
// link that fails the check gives an empty session, without even a site.
downloads::SiteSession SessionStore::session_for(const std::string& url) {
  downloads::SiteSession session;
  const auto link = links::validate_link(url);
  if (!link) return session;
  session.site = cookie_site(link->host);
  {
    std::lock_guard lock(mutex_);
    session.cookies = downloads::cookies_for_host(cookies_, link->host, now_s());
    if (session.cookies.empty()) {
      const auto chosen = fallback_sites_.find(session.site);
      // The site's own choice goes before the one for all sites. The pointer refers into guarded
      // members, so the argument has to be built before the lock is released.
      const Fallback* fallback = chosen != fallback_sites_.end() ? &chosen->second
                                 : fallback_all_                 ? &*fallback_all_
                                                                 : nullptr;
      if (fallback != nullptr) {
        session.cookies_from_browser = extractor::cookies_from_browser_argument(
            {.browser = fallback->browser, .profile = fallback->profile, .path = fallback->path});
      }
    }
    // A run on a fallback browser, or on nothing, is not recorded as a use: no file is written and
    // no change announced.
    if (session.cookies.empty()) return session;
    // The in-app session's own site: the one the matching cookies belong to.
    SiteInfo& info = sites_[cookie_site(session.cookies.front().domain)];
    info.last_used = core::now_ms();
    info.last_link = link->href();
    save_info_locked();
  }
  announce();
  return session;
}

void SessionStore::record_check(const std::string& site, bool ok,
                                const std::optional<std::string>& reason, bool sign_in_refused) {
  {
    std::lock_guard lock(mutex_);
    // This creates an entry for a site not seen before. Without cookies it stays out of list, and
    // the next changed jar removes it.
    SiteInfo& info = sites_[site];
    info.checked_at = core::now_ms();
    info.check_ok = ok;
    info.check_reason = ok ? std::nullopt : reason;
    // Success lifts the expired mark, while an ordinary failure, such as a network error, leaves
    // it as it was. The refusal is applied last, so it would win if both flags were true.
    if (ok) info.expired = false;
    if (sign_in_refused) info.expired = true;
    save_info_locked();
  }
  announce();
}

void SessionStore::mark_expired(const std::string& site) {
  {
    std::lock_guard lock(mutex_);
    sites_[site].expired = true;
    save_info_locked();
  }
  announce();
}

core::Json SessionStore::list() const {
  std::lock_guard lock(mutex_);
  return list_locked();
}

// The cookies decide which sites appear; facts about a site without cookies are left out.
core::Json SessionStore::list_locked() const {
  struct Tally {
    std::size_t count = 0;
    std::size_t gone = 0;  // past their expiry
    std::optional<std::int64_t> earliest;
  };
  std::map<std::string, Tally> tallies;
  const std::int64_t now = now_s();
  for (const Cookie& cookie : cookies_) {
    Tally& tally = tallies[cookie_site(cookie.domain)];
    ++tally.count;
    // Zero means a session cookie: it adds to the count but never to the expired ones, so a site
    // holding one cannot run out by time alone.
    if (cookie.expires == 0) continue;
    if (cookie.expires <= now) ++tally.gone;
    if (!tally.earliest || cookie.expires < *tally.earliest) tally.earliest = cookie.expires;
  }
  core::Json list = core::Json::array();
  for (const auto& [site, tally] : tallies) {
    const auto known = sites_.find(site);
    const SiteInfo info = known != sites_.end() ? known->second : SiteInfo{};
    core::Json check = nullptr;
    if (info.checked_at) {
      check = {{"at", *info.checked_at},
               {"ok", info.check_ok},
               {"reason", core::json_or_null(info.check_reason)}};
    }
    // With three cookies of which two are past their expiry, the site is still active unless it
    // was marked; with all three past, it is expired. Each tally has at least one cookie, so zero
    // never meets zero here.
    const bool expired = info.expired || tally.gone == tally.count;
    // Expiry goes out in milliseconds like the other times: 1700000000 becomes 1700000000000.
    list.push_back(
        {{"site", site},
         {"cookies", tally.count},
         {"expires", tally.earliest ? core::Json(*tally.earliest * 1000) : core::Json(nullptr)},
         {"lastUsed", optional_json(info.last_used)},
         {"lastCheck", std::move(check)},
         {"state", expired ? "expired" : "active"},
         {"lastLink", core::json_or_null(info.last_link)}});
  }
  return list;
}

// Changes memory only, so the caller must save both files. The site's fallback choice stays.
void SessionStore::drop_site_locked(const std::string& site) {
  std::erase_if(cookies_, [&](const Cookie& cookie) { return cookie_site(cookie.domain) == site; });
  sites_.erase(site);
}

core::Json SessionStore::sign_out(const std::string& site) {
  const std::string wanted = cookie_site(site);
  Jar jar;
  {
    std::lock_guard lock(mutex_);
    // The jar is copied so that it can be called without the lock; a browser that answers by
    // calling replace_cookies would otherwise block on this mutex.
    jar = jar_;
  }
  // The browser first: once it has let go, no mirrored change can bring the cookies back.
  if (jar.forget_site) jar.forget_site(wanted);
  {
    std::lock_guard lock(mutex_);
    drop_site_locked(wanted);
    save_cookies_locked();
    save_info_locked();
  }
  announce();
  return list();
}

// Fallback choices survive this: save_info_locked writes them back beside the now empty sites.
core::Json SessionStore::clear() {
  Jar jar;
  {
    std::lock_guard lock(mutex_);
    jar = jar_;
  }
  if (jar.forget_all) jar.forget_all();
  {
    std::lock_guard lock(mutex_);
    cookies_.clear();
    sites_.clear();
    save_cookies_locked();
    save_info_locked();
  }
  announce();
  return list();
}

std::vector<Cookie> SessionStore::cookies() const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

void SessionStore::replace_cookies(std::vector<Cookie> cookies) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged jar causes no write and no announcement. The comparison respects order, so the
    // same cookies in another order count as a change.
    if (cookies == cookies_) return;
    // The sites whose cookies are not the same as before have just been signed in to (or out
    // of) in the browser: what was known of their old session no longer holds.
    const auto by_site = [](const std::vector<Cookie>& list) {
      std::map<std::string, std::vector<Cookie>> grouped;
      for (const Cookie& cookie : list) grouped[cookie_site(cookie.domain)].push_back(cookie);
      return grouped;
    };
    const auto before = by_site(cookies_);
    const auto after = by_site(cookies);
    for (auto& [site, info] : sites_) {
      const auto old_it = before.find(site);
      const auto new_it = after.find(site);
      const bool same =
          old_it != before.end() && new_it != after.end() && old_it->second == new_it->second;
      // Only the expired mark is lifted; last use and last check stay. If one of two sites gets a
      // new cookie, the other keeps its mark.
      if (!same) info.expired = false;
    }
    // Sites left without cookies lose their facts too, so a later sign-in starts with no old check
    // or last link.
    std::erase_if(sites_, [&](const auto& entry) { return !after.contains(entry.first); });
    cookies_ = std::move(cookies);
    save_cookies_locked();
    save_info_locked();
  }
  announce();
}

std::vector<extractor::BrowserProfile> SessionStore::browsers() const {
  return extractor::find_browser_profiles(home_);
}

core::Json SessionStore::fallback() const {
  std::lock_guard lock(mutex_);
  const auto entry = [](const Fallback& chosen) {
    return core::Json{
        {"browser", chosen.browser}, {"profile", chosen.profile}, {"path", chosen.path}};
  };
  core::Json sites = core::Json::array();
  for (const auto& [site, chosen] : fallback_sites_) {
    core::Json item = entry(chosen);
    item["site"] = site;
    sites.push_back(std::move(item));
  }
  return {{"all", fallback_all_ ? entry(*fallback_all_) : core::Json(nullptr)},
          {"sites", std::move(sites)}};
}

// The site and the profile are both settled before the lock is taken, so a refusal leaves the
// earlier choice untouched and the profile search holds nobody up.
std::expected<core::Json, CommandError> SessionStore::set_fallback(
    const std::optional<std::string>& browser, const std::optional<std::string>& profile,
    const std::optional<std::string>& site) {
  std::optional<std::string> wanted_site;
  if (site) {
    // A site as the screens name it; a link or a host with "www." comes to the same.
    const auto link = links::validate_link(
        site->find("://") == std::string::npos ? "https://" + *site + "/" : *site);
    if (!link) {
      return std::unexpected(CommandError{error_codes::kInvalidRequest,
                                          "`" + *site + "` is not the name of a website."});
    }
    wanted_site = cookie_site(link->host);
  }
  std::optional<Fallback> chosen;
  if (browser) {
    const auto found = browsers();
    const auto it = std::find_if(found.begin(), found.end(), [&](const auto& candidate) {
      // A profile may be given by name or by full path. Without one, the first profile found for
      // that browser is taken.
      return candidate.browser == *browser &&
             (!profile || candidate.profile == *profile || candidate.path.string() == *profile);
    });
    if (it == found.end()) {
      return std::unexpected(CommandError{
          error_codes::kInvalidRequest,
          profile ? "No profile `" + *profile + "` of `" + *browser + "` was found."
                  : "No profile of `" + *browser + "` was found in your home folder."});
    }
    chosen = Fallback{it->browser, it->profile, it->path.string()};
  }
  {
    std::lock_guard lock(mutex_);
    // Site and browser set that site's choice, and a site alone removes it, which puts the site
    // back under the choice for all. A browser alone sets the choice for all, and neither clears
    // it.
    if (wanted_site) {
      if (chosen) {
        fallback_sites_[*wanted_site] = *chosen;
      } else {
        fallback_sites_.erase(*wanted_site);
      }
    } else {
      fallback_all_ = chosen;
    }
    save_info_locked();
  }
  return fallback();
}

}  // namespace lumeroa::app
