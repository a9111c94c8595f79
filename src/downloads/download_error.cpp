#include "downloads/download_error.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/overloaded.h"

namespace lumeroa::downloads {

DownloadError DownloadError::from_place_error(const links::PlaceError& error) {
  if (const auto* ec = std::get_if<std::error_code>(&error.cause)) return from_file_error(*ec);
  return Io{error.message()};
}

DownloadError DownloadError::from_file_error(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    if (error.value() == ENOSPC || error.value() == EDQUOT) return DiskFull{};
  }
  return Io{error.message()};
}

std::string_view DownloadError::code() const {
  return std::visit(
      core::Overloaded{
          [](const Network&) { return std::string_view("network"); },
          [](const Http&) { return std::string_view("http"); },
          [](const NotMedia&) { return std::string_view("not_media"); },
          [](const DiskFull&) { return std::string_view("disk_full"); },
          [](const InsufficientSpace&) { return std::string_view("insufficient_space"); },
          [](const Io&) { return std::string_view("io"); },
          [](const Canceled&) { return std::string_view("canceled"); },
          [](const Unsupported&) { return std::string_view("unsupported"); },
      },
      kind_);
}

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
