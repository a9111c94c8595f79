// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/files.h"

namespace lumeroa::downloads {

// How a download run ends when it does not succeed. The code is stored with the task and
// sent to the screens; the message is what the user reads (also as history reason and retry
// reason).
class DownloadError {
 public:
  struct Network {
    std::string message;
  };
  struct Http {
    std::uint16_t status;
  };
  struct NotMedia {};
  struct DiskFull {};
  struct InsufficientSpace {
    std::uint64_t needed;
    std::uint64_t available;
  };
  struct Io {
    std::string message;
  };
  struct Canceled {};
  struct Unsupported {
    std::string reason;
  };
  using Kind =
      std::variant<Network, Http, NotMedia, DiskFull, InsufficientSpace, Io, Canceled, Unsupported>;

  // Implicit from any of the kinds, so that `return DownloadError::DiskFull{};` reads well.
  template <typename T>
    requires std::constructible_from<Kind, T>
  DownloadError(T kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)

  // A file-system error: the storage-full kinds become DiskFull, everything else Io.
  static DownloadError from_file_error(const std::error_code& error);
  // A finished file that could not be moved into the download folder: the system's refusal
  // as a file-system error, too many duplicates as Io with its message.
  static DownloadError from_place_error(const platform::PlaceError& error);

  const Kind& kind() const { return kind_; }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind_);
  }

  // One of downloads/error_codes.h.
  std::string_view code() const;
  std::string message() const;

 private:
  Kind kind_;
};

}  // namespace lumeroa::downloads
