// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "downloads/download_error.h"

namespace lumeroa::extractor {

enum class ArchiveFormat { Zip, TarXz };

// Whether `file_name` is one of the files a shared FFmpeg build needs at run time: the
// programs ffmpeg and ffprobe and the shared objects ("*.so", "*.so.N…"). ASCII letter case
// is ignored.
bool select_ffmpeg_entry(std::string_view file_name);

// The flat file name under which the archive entry `entry_name` is written, or nothing when
// the entry is not taken. Taken are only names whose parent folder piece is exactly "bin"
// and whose file name `select_ffmpeg_entry` accepts; names that are absolute or contain
// ".." anywhere are never taken. "\" counts as a folder separator.
std::optional<std::string> ffmpeg_entry_file_name(std::string_view entry_name);

// Extracts the entries of the archive at `archive` that `ffmpeg_entry_file_name` takes,
// flat into the existing folder `work_dir`; only regular files are taken (no folders, links
// or devices). A later entry of the same file name overwrites an earlier one. The archive is
// streamed from the file. Failures: the archive cannot be opened → the file error's kind;
// unreadable archive or entry, bad checksum → `Io` with the archive reader's message; a file
// that cannot be written → the file error's kind.
std::expected<void, downloads::DownloadError> extract_ffmpeg_archive(
    const std::filesystem::path& archive, ArchiveFormat format,
    const std::filesystem::path& work_dir);

}  // namespace lumeroa::extractor
