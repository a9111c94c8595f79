// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/enums.h"

// Which files count as media and what they are called in the library.
namespace lumeroa::library {

// The kind a file is registered with, decided by its extension (the text after the last "."
// of the file name, any case): video for mp4, m4v, webm, mkv, mov, avi and ogv; audio for
// mp3, m4a, flac, ogg, oga, opus, wav, aac and weba. Nothing for any other extension, for a
// name without one (a name that only begins with a dot, like ".mp4", has none) and for an
// extension that is not valid UTF-8. Probing may correct the kind later.
std::optional<storage::MediaKind> kind_from_extension(const std::filesystem::path& path);

// The display title of a file: its name without the extension, unchanged (not trimmed).
// "Untitled" when that stem is empty, not valid UTF-8 or only Unicode white space.
std::string title_from_file_name(const std::filesystem::path& path);

// The text in lower case by the full Unicode mapping (so "M\u212AV", with a Kelvin sign,
// becomes "mkv" as a user would expect of a case-insensitive match). `text` must be valid
// UTF-8.
std::string lower_case(std::string_view text);

// The path as text, every ill-formed byte of a name replaced by U+FFFD: the form stored in
// the library and compared by scans.
std::string path_text(const std::filesystem::path& path);

}  // namespace lumeroa::library
