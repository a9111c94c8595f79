// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/fd.h"

namespace lumeroa::platform {

// --- descriptors ---

// Writes all of `bytes` to `fd`, going on after short writes and interrupted calls. A write
// that takes nothing (which a regular file never does) fails with `std::errc::io_error`
// rather than spinning.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Copies everything `from` still gives into `to`; the first failed read or write is the
// answer.
std::expected<void, std::error_code> copy_all(int from, int to);

// Forces the file's data to disk and closes it, in that order and both always. A delayed
// write error can show up at either; the fsync's is reported before the close's.
std::expected<void, std::error_code> sync_and_close(Fd& fd);

// Flushes a file's or folder's data and metadata to disk.
std::expected<void, std::error_code> sync_path(const std::filesystem::path& path);

// --- whole files ---

// Whether write_file_atomically also makes the new content survive a power loss.
enum class Durability {
  Synced,    // the file is synced before the rename and its folder after it
  Unsynced,  // readers never see half a file, but a crash of the system may lose it
};

// Why write_file_atomically failed: the temporary file when that could not be created (the
// folder refused it), else the target, whose new content did not arrive.
struct WriteFileError {
  std::filesystem::path path;
  std::error_code error;
};

// Replaces `path` with a file that holds `bytes` and has exactly the permission bits `mode`,
// the umask notwithstanding, so that a reader sees the old content or the new one, never a
// part. The content goes to ".<name>.<process id>" in the same folder and is renamed over
// `path`. On failure `path` is untouched and the temporary file removed, except when only
// the folder's sync after the rename failed. Writers of one file in one process take turns.
std::expected<void, WriteFileError> write_file_atomically(
    const std::filesystem::path& path, std::string_view bytes, mode_t mode,
    Durability durability = Durability::Synced);

// Proves that files can be written into `folder`: creates it with its parents, writes and
// deletes the file ".lumeroa-write-test". False when any step fails.
bool folder_is_writable(const std::filesystem::path& folder);

// Whether any entry, a dangling symbolic link included, exists at `path`.
bool entry_exists(const std::filesystem::path& path);

// --- moving finished files ---

// Moves a file to `to` without ever replacing an existing entry there, and makes the move
// durable (the folders involved are synced) before returning. An existing target is the
// error `std::errc::file_exists`. Works across file systems (by copying into an exclusively
// created file, syncing it and removing the source) and on file systems that refuse the
// no-replace rename (by linking and unlinking, or copying where links are not supported).
std::expected<void, std::error_code> move_no_replace(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

// The longest name, in bytes, that the program gives a file of its own; numbered names
// made by place_unique stay within it too.
inline constexpr std::size_t kMaxFileNameBytes = 180;

// Why `place_unique` could not move a file: all numbered names are taken, or the system
// refused the move.
struct PlaceError {
  struct TooManyDuplicates {};
  std::variant<TooManyDuplicates, std::error_code> cause;
  std::string message() const;
};

// Moves `source` into `folder` under `name`, or under "stem (N).ext" for the first N from 1
// to 9999 that is free. Never replaces an existing entry: when another writer takes the
// chosen name first, the search starts over. Returns the final path. On failure the source
// stays where it is.
std::expected<std::filesystem::path, PlaceError> place_unique(const std::filesystem::path& source,
                                                              const std::filesystem::path& folder,
                                                              std::string_view name);

namespace detail {
// The fall-backs of move_no_replace, exposed so that tests can run them on any file system.
std::expected<void, std::error_code> link_then_unlink(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);
std::expected<void, std::error_code> copy_then_unlink(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);
}  // namespace detail

}  // namespace lumeroa::platform
