// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

// Every code a failed download carries (`DownloadError::code`). It is stored with the task
// and its history entry and sent to the screens, which branch on it: add new ones here, never
// change one.
namespace lumeroa::downloads::error_codes {

inline constexpr std::string_view kNetwork = "network";  // the connection failed or broke off
inline constexpr std::string_view kHttp = "http";        // the server answered with an error
inline constexpr std::string_view kNotMedia = "not_media";
inline constexpr std::string_view kDiskFull = "disk_full";
inline constexpr std::string_view kInsufficientSpace = "insufficient_space";  // checked up front
inline constexpr std::string_view kIo = "io";  // any other file-system failure
inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kUnsupported = "unsupported";

}  // namespace lumeroa::downloads::error_codes
