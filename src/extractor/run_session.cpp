// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/run_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/unicode.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;
using downloads::DownloadError;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A header value the extractor would read wrongly: line breaks would split it.
bool header_value_ok(const std::string& value) {
  return !value.empty() && value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

std::expected<RunSession, DownloadError> RunSession::prepare(const RunContext& context) {
  RunSession session;
  if (!context.request.cookies.empty()) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    std::string pattern = ((ec ? fs::path("/tmp") : base) / "lumeroa-session-XXXXXX").string();
    // mkdtemp makes the folder 0700: nobody else can list it or reach the file inside.
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(
          DownloadError::from_file_error(std::error_code(errno, std::generic_category())));
    }
    session.folder_ = fs::path(pattern);
    const fs::path file = *session.folder_ / "cookies.txt";
    const std::string text = downloads::cookie_file_text(context.request.cookies);
    platform::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      return std::unexpected(
          DownloadError::from_file_error(std::error_code(errno, std::generic_category())));
    }
    session.file_ = file;
    if (auto written = platform::write_all(fd.get(), text); !written) {
      return std::unexpected(DownloadError::from_file_error(written.error()));
    }
    session.arguments_ = {"--cookies", file.string()};
  } else if (context.cookies_from_browser) {
    session.arguments_ = {"--cookies-from-browser", *context.cookies_from_browser};
  }
  if (context.request.referer && header_value_ok(*context.request.referer)) {
    session.arguments_.insert(session.arguments_.end(),
                              {"--add-headers", "Referer:" + *context.request.referer});
  }
  if (context.request.user_agent && header_value_ok(*context.request.user_agent)) {
    session.arguments_.insert(session.arguments_.end(),
                              {"--add-headers", "User-Agent:" + *context.request.user_agent});
  }
  return session;
}

RunSession::RunSession(RunSession&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      arguments_(std::move(other.arguments_)) {
  other.folder_.reset();
  other.file_.reset();
}

RunSession::~RunSession() {
  if (!folder_) return;
  std::error_code ec;
  fs::remove_all(*folder_, ec);
}

std::optional<std::string> browser_cookies_failure(std::string_view error_output) {
  std::size_t start = 0;
  while (start < error_output.size()) {
    const auto end = error_output.find('\n', start);
    std::string_view line = error_output.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? error_output.size() : end + 1;
    const std::string lower = ascii_lower(line);
    if (lower.find("cookie") == std::string::npos) continue;
    static constexpr std::string_view kTroubles[] = {
        "could not", "failed", "unable", "error", "no such", "not find", "locked", "permission"};
    if (std::none_of(std::begin(kTroubles), std::end(kTroubles), [&](std::string_view word) {
          return lower.find(word) != std::string::npos;
        })) {
      continue;
    }
    std::string_view reason = core::trim_white_space(line);
    while (reason.starts_with("ERROR:")) reason = core::trim_white_space(reason.substr(6));
    if (reason.size() > 300) reason = reason.substr(0, 300);
    return "your browser's cookies could not be read: " + core::to_valid_utf8(reason);
  }
  return std::nullopt;
}

}  // namespace lumeroa::extractor
