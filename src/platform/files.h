#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace lumeroa::platform {

// Moves a file to `to` without ever replacing an existing entry there, and makes the move
// durable (the folders involved are synced) before returning. An existing target is the
// error `std::errc::file_exists`. Works across file systems (by copying into an exclusively
// created file, syncing it and removing the source) and on file systems that refuse the
// no-replace rename (by linking and unlinking, or copying where links are not supported).
std::expected<void, std::error_code> move_no_replace(const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

// Whether any entry, a dangling symbolic link included, exists at `path`.
bool entry_exists(const std::filesystem::path& path);

// Flushes a file's or folder's data and metadata to disk.
std::expected<void, std::error_code> sync_path(const std::filesystem::path& path);

namespace detail {
// The fall-backs of move_no_replace, exposed so that tests can run them on any file system.
std::expected<void, std::error_code> link_then_unlink(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);
std::expected<void, std::error_code> copy_then_unlink(const std::filesystem::path& from,
                                                      const std::filesystem::path& to);
}  // namespace detail

}  // namespace lumeroa::platform
