// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/cookies.h"
#include "downloads/download_error.h"
#include "downloads/http_client.h"

namespace lumeroa::extractor {

// What an extractor run sends for its link beyond the link itself: the site's signed-in
// session, the user's own browser as a fallback for its cookies, and the page the link was
// found on.
struct RunContext {
  downloads::RequestContext request;
  std::optional<std::string> cookies_from_browser;  // "NAME:PATH" (see browser profiles)
};

// The session of one extractor run. The cookies go into a file in a folder made for this run
// alone (0700 under the system's temporary folder, the file 0600), never onto the command line;
// the folder and everything in it (the extractor writes its jar back there) are removed when
// the object goes, which is when the run has ended.
class RunSession {
 public:
  static std::expected<RunSession, downloads::DownloadError> prepare(const RunContext& context);
  RunSession(RunSession&& other) noexcept;
  RunSession& operator=(RunSession&&) = delete;
  RunSession(const RunSession&) = delete;
  ~RunSession();

  // The options that hand all that to yt-dlp: "--cookies FILE" when there are cookies, else
  // "--cookies-from-browser NAME:PATH" when a fallback is set; "--add-headers" with the
  // Referer and the User-Agent.
  const std::vector<std::string>& arguments() const { return arguments_; }
  // The cookie file, while there is one.
  const std::optional<std::filesystem::path>& cookie_file() const { return file_; }

 private:
  RunSession() = default;

  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> file_;
  std::vector<std::string> arguments_;
};

// Whether a failed extractor run's error output says that the user's own browser's cookies
// could not be read; the sentence that says so (`kBrowserCookiesUnread` and the extractor's
// reason).
inline constexpr std::string_view kBrowserCookiesUnread =
    "your browser's cookies could not be read: ";
std::optional<std::string> browser_cookies_failure(std::string_view error_output);

}  // namespace lumeroa::extractor
