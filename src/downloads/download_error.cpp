// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloads/download_error.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "downloads/error_codes.h"

namespace lumeroa::downloads {

// Sorts system errors into the kinds of DownloadError and derives the stored code and the user's
// message from the kind held. A placement error that carries an error_code takes the same route as
// a plain file error, so a full disk is recognised in both cases. code and message visit the same
// variant, and a new kind needs a lambda in each of them before the code compiles.
DownloadError DownloadError::from_place_error(const platform::PlaceError& error) {
  if (const auto* ec = std::get_if<std::error_code>(&error.cause)) return from_file_error(*ec);
  return Io{error.message()};
}

DownloadError DownloadError::from_file_error(const std::error_code& error) {
  // Error numbers have meaning only within their category, so an equal number from another
  // category must not count as a full disk. An exhausted quota (EDQUOT) does count as one.
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    if (error.value() == ENOSPC || error.value() == EDQUOT) return DiskFull{};
  }
  return Io{error.message()};
}

std::string_view DownloadError::code() const {
  return std::visit(core::Overloaded{
                        [](const Network&) { return error_codes::kNetwork; },
                        [](const Http&) { return error_codes::kHttp; },
                        [](const NotMedia&) { return error_codes::kNotMedia; },
                        [](const DiskFull&) { return error_codes::kDiskFull; },
                        [](const InsufficientSpace&) { return error_codes::kInsufficientSpace; },
                        [](const Io&) { return error_codes::kIo; },
                        [](const Canceled&) { return error_codes::kCanceled; },
                        [](const Unsupported&) { return error_codes::kUnsupported; },
                    },
                    kind_);
}

// std::visit needs one return type from all lambdas, hence the std::string around the fixed
// sentences. Http with status 404 gives "the server answered HTTP 404".
std::string DownloadError::message() const {
  return std::visit(
      core::Overloaded{
          [](const Network& e) { return "network error: " + e.message; },
          [](const Http& e) { return fmt::format("the server answered HTTP {}", e.status); },
          [](const NotMedia&) {
            return std::string("the link does not point to a downloadable media file");
          },
          [](const DiskFull&) { return std::string("the disk is full"); },
          [](const InsufficientSpace& e) {
            return fmt::format("not enough free space ({} bytes needed, {} available)", e.needed,
                               e.available);
          },
          [](const Io& e) { return "file system error: " + e.message; },
          [](const Canceled&) { return std::string("canceled"); },
          [](const Unsupported& e) { return "unsupported source: " + e.reason; },
      },
      kind_);
}

}  // namespace lumeroa::downloads
