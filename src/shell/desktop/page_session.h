// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/session_store.h"
#include "platform/glib_ptr.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitCookieManager WebKitCookieManager;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace lumeroa::shell {

// The visited pages' own browser profile: a web context of its own (so its pages share
// nothing with the application's pages, not even a process) whose website data lives in the
// session store's profile folder, so that what a site keeps (local storage, caches) survives
// a restart. Its cookies are the session store's: loaded from it when the context is made,
// and every change WebKit reports is mirrored back into it, session cookies included.
//
// Made on the main thread when the browser first opens, and kept until the program ends.
// `save`, `forget_site` and `forget_all` are for command threads (the session store's jar):
// they hand the work to the main thread and wait for it, bounded.
class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  static std::shared_ptr<PageSession> create(app::SessionStore& store);
  ~PageSession();
  PageSession(const PageSession&) = delete;
  PageSession& operator=(const PageSession&) = delete;

  WebKitWebContext* context() const { return context_.get(); }

  // Writes the browser's cookies into the session store and returns once they are there.
  std::expected<void, std::string> save();
  void forget_site(const std::string& site);
  void forget_all();

 private:
  explicit PageSession(app::SessionStore& store) : store_(store) {}
  void load();
  // Reads the whole jar and hands it to the store; `done` (main thread) runs after.
  void mirror(std::function<void(bool ok)> done);
  // Replaces the jar with the store's cookies minus those of `site` (all when empty).
  void drop(const std::string& site, bool all, std::function<void()> done);

  app::SessionStore& store_;
  platform::GObjectPtr<WebKitWebContext> context_;
  WebKitWebsiteDataManager* data_ = nullptr;  // owned by the context
  WebKitCookieManager* cookies_ = nullptr;    // owned by the context's data manager
  // Until the stored cookies are in the jar, a change is the load itself and no mirror runs:
  // a half-filled jar must never replace the stored one.
  bool loaded_ = false;
  unsigned mirror_timer_ = 0;
};

}  // namespace lumeroa::shell
