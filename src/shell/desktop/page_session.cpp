// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/desktop/page_session.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

#include "shell/desktop/main_loop.h"

namespace lumeroa::shell {

namespace {

namespace fs = std::filesystem;
using downloads::Cookie;

// How long a command waits for the browser's jar; WebKit answers within milliseconds unless
// its network process is gone.
constexpr auto kJarWait = std::chrono::seconds(5);
// Changes come in bursts (a sign-in sets several cookies): one mirror after the burst.
constexpr unsigned kMirrorDelayMs = 300;

Cookie from_soup(SoupCookie* soup) {
  Cookie cookie;
  std::string_view domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
  cookie.include_subdomains = domain.starts_with('.');
  while (domain.starts_with('.')) domain.remove_prefix(1);
  cookie.domain = std::string(domain);
  for (char& c : cookie.domain) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.http_only = soup_cookie_get_http_only(soup);
  if (GDateTime* expires = soup_cookie_get_expires(soup)) {
    cookie.expires = std::max<std::int64_t>(1, g_date_time_to_unix(expires));
  }
  cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
  cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
  return cookie;
}

SoupCookie* to_soup(const Cookie& cookie) {
  const std::string domain = (cookie.include_subdomains ? "." : "") + cookie.domain;
  SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), domain.c_str(),
                                     cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
  if (cookie.expires != 0) {
    GDateTime* expires = g_date_time_new_from_unix_utc(cookie.expires);
    soup_cookie_set_expires(soup, expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.http_only);
  return soup;
}

// A GList of new SoupCookies, freed with `free_soup_list`.
GList* soup_list(const std::vector<Cookie>& cookies) {
  GList* list = nullptr;
  for (const Cookie& cookie : cookies) list = g_list_prepend(list, to_soup(cookie));
  return g_list_reverse(list);
}

void free_soup_list(GList* list) {
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

// A callback of an asynchronous WebKit call, carried through its user data.
template <typename F>
gpointer callback_data(F done) {
  return new std::function<void(GObject*, GAsyncResult*)>(std::move(done));
}
void run_callback(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(GObject*, GAsyncResult*)>> done(
      static_cast<std::function<void(GObject*, GAsyncResult*)>*>(data));
  (*done)(source, result);
}

// Hands `work` to the main thread, which calls the function it is given once it has finished,
// and waits for that (bounded). False when it did not finish in time.
bool wait_on_main(std::function<void(std::function<void()> finished)> work) {
  auto promise = std::make_shared<std::promise<void>>();
  auto answer = promise->get_future();
  post_to_main([work = std::move(work), promise] { work([promise] { promise->set_value(); }); });
  return answer.wait_for(kJarWait) == std::future_status::ready;
}

}  // namespace

std::shared_ptr<PageSession> PageSession::create(app::SessionStore& store) {
  std::shared_ptr<PageSession> session(new PageSession(store));
  const fs::path profile = store.profile_dir();
  const std::string data = (profile / "data").string();
  const std::string cache = (profile / "cache").string();
  platform::GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  session->context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  session->data_ = manager.get();
  session->cookies_ = webkit_website_data_manager_get_cookie_manager(manager.get());
  g_signal_connect(session->cookies_, "changed",
                   G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
                     auto* self = static_cast<PageSession*>(data);
                     if (!self->loaded_ || self->mirror_timer_ != 0) return;
                     self->mirror_timer_ = g_timeout_add(
                         kMirrorDelayMs,
                         +[](gpointer data) -> gboolean {
                           auto* self = static_cast<PageSession*>(data);
                           self->mirror_timer_ = 0;
                           self->mirror({});
                           return G_SOURCE_REMOVE;
                         },
                         self);
                   }),
                   session.get());
  session->load();
  store.attach_jar({.forget_site =
                        [weak = std::weak_ptr(session)](const std::string& site) {
                          if (auto self = weak.lock()) self->forget_site(site);
                        },
                    .forget_all =
                        [weak = std::weak_ptr(session)] {
                          if (auto self = weak.lock()) self->forget_all();
                        }});
  return session;
}

// The store may be gone by now (the application closes first); its jar only holds weak
// references to this object, which need no undoing.
PageSession::~PageSession() {
  if (mirror_timer_ != 0) g_source_remove(mirror_timer_);
  if (cookies_ != nullptr) g_signal_handlers_disconnect_by_data(cookies_, this);
}

void PageSession::load() {
  const auto stored = store_.cookies();
  // A new context's jar is empty already (and WebKit takes no empty list to replace it with).
  if (stored.empty()) {
    loaded_ = true;
    return;
  }
  GList* list = soup_list(stored);
  webkit_cookie_manager_replace_cookies(
      cookies_, list, nullptr, run_callback,
      callback_data([weak = weak_from_this()](GObject* source, GAsyncResult* result) {
        (void)webkit_cookie_manager_replace_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                           nullptr);
        if (auto self = weak.lock()) self->loaded_ = true;
      }));
  free_soup_list(list);
}

void PageSession::mirror(std::function<void(bool ok)> done) {
  webkit_cookie_manager_get_all_cookies(
      cookies_, nullptr, run_callback,
      callback_data(
          [weak = weak_from_this(), done = std::move(done)](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GList* list = webkit_cookie_manager_get_all_cookies_finish(
                WEBKIT_COOKIE_MANAGER(source), result, &error);
            const bool ok = error == nullptr;
            if (error != nullptr) g_error_free(error);
            auto self = weak.lock();
            if (ok && self && self->loaded_) {
              std::vector<Cookie> cookies;
              for (GList* item = list; item != nullptr; item = item->next) {
                Cookie cookie = from_soup(static_cast<SoupCookie*>(item->data));
                if (!cookie.domain.empty() && !cookie.name.empty())
                  cookies.push_back(std::move(cookie));
              }
              self->store_.replace_cookies(std::move(cookies));
            }
            free_soup_list(list);
            if (done) done(ok && self && self->loaded_);
          }));
}

std::expected<void, std::string> PageSession::save() {
  auto ok = std::make_shared<bool>(false);
  const bool finished = wait_on_main([self = shared_from_this(), ok](auto finished) {
    self->mirror([ok, finished](bool mirrored) {
      *ok = mirrored;
      finished();
    });
  });
  if (!finished) return std::unexpected(std::string("the browser did not answer"));
  if (!*ok) return std::unexpected(std::string("the browser's cookies could not be read"));
  return {};
}

void PageSession::drop(const std::string& site, bool all, std::function<void()> done) {
  std::vector<Cookie> kept;
  if (!all) {
    for (Cookie& cookie : store_.cookies()) {
      if (downloads::cookie_site(cookie.domain) != site) kept.push_back(std::move(cookie));
    }
  }
  if (kept.empty()) {
    webkit_website_data_manager_clear(
        data_, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, run_callback,
        callback_data([done = std::move(done)](GObject* source, GAsyncResult* result) {
          (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                         result, nullptr);
          done();
        }));
    return;
  }
  GList* list = soup_list(kept);
  webkit_cookie_manager_replace_cookies(
      cookies_, list, nullptr, run_callback,
      callback_data([done = std::move(done)](GObject* source, GAsyncResult* result) {
        (void)webkit_cookie_manager_replace_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                           nullptr);
        done();
      }));
  free_soup_list(list);
}

void PageSession::forget_site(const std::string& site) {
  // The jar is rebuilt from the store, which holds everything the browser had once its last
  // change was mirrored; a mirror is taken first so that nothing newer is lost.
  (void)save();
  (void)wait_on_main(
      [self = shared_from_this(), site](auto finished) { self->drop(site, false, finished); });
}

void PageSession::forget_all() {
  (void)wait_on_main(
      [self = shared_from_this()](auto finished) { self->drop({}, true, finished); });
}

}  // namespace lumeroa::shell
