// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/run_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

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
  static constexpr std::string_view kTroubles[] = {"could not", "failed",   "unable", "error",
                                                   "no such",   "not find", "locked", "permission"};
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < error_output.size();) {
    const auto end = error_output.find('\n', start);
    const auto line = core::trim_white_space(error_output.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!line.empty()) lines.push_back(line);
    start = end == std::string_view::npos ? error_output.size() : end + 1;
  }
  // A crash inside yt-dlp's cookie reader shows as a Python traceback through it, whose last
  // line is the exception and its reason; otherwise the first line about cookies in trouble.
  const bool traceback = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
    return line.find("cookies.py") != std::string_view::npos;
  });
  std::optional<std::string_view> reason;
  if (traceback) {
    reason = lines.back();
  } else {
    for (std::string_view line : lines) {
      const std::string lower = ascii_lower(line);
      if (lower.find("cookie") == std::string::npos) continue;
      if (std::any_of(std::begin(kTroubles), std::end(kTroubles), [&](std::string_view word) {
            return lower.find(word) != std::string::npos;
          })) {
        reason = line;
        break;
      }
    }
  }
  if (!reason) return std::nullopt;
  std::string_view text = *reason;
  while (text.starts_with("ERROR:")) text = core::trim_white_space(text.substr(6));
  // "FileNotFoundError: could not find …": the exception's name says nothing to a user.
  if (const auto colon = text.find(": "); colon != std::string_view::npos) {
    const std::string_view name = text.substr(0, colon);
    const bool identifier = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    });
    if (identifier && (name.ends_with("Error") || name.ends_with("Exception"))) {
      text = text.substr(colon + 2);
    }
  }
  if (text.size() > 300) text = text.substr(0, 300);
  return std::string(kBrowserCookiesUnread) + core::to_valid_utf8(text);
}

}  // namespace lumeroa::extractor
