// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace lumeroa::links {

enum class NameError { InvalidExtension };
std::string_view message(NameError error);

using platform::kMaxFileNameBytes;
inline constexpr std::string_view kFallbackStem = "download";

// Turns a title from a web page, an extractor or the user into one file name that is safe on
// any file system the folder may live on (also one that Windows reads): reserved characters
// replaced, white space collapsed, at most 180 bytes, never a device name, never empty. Only
// the extension can be refused: 1 to 8 ASCII letters or digits after any leading dots.
std::expected<std::string, NameError> safe_file_name(std::string_view title,
                                                     std::string_view extension);

// The same rules for the name of a folder, which has no extension.
std::string safe_folder_name(std::string_view name);

// %XX escapes decoded (a piece of a link's path as a reader sees it); a "%" without two hex
// digits after it stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view text);

}  // namespace lumeroa::links
