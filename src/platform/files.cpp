// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "core/unicode.h"

namespace lumeroa::platform {

namespace fs = std::filesystem;

namespace {

// Other writers can take names between our check and our move; each time we start over.
// Past this many rounds something is racing us without end and we give up.
constexpr int kMaxPlaceRestarts = 1000;
// Bounds the suffix too: " (9999)" is 7 bytes, the longest that place_unique has to fit into a
// name.
constexpr int kMaxPlaceCounter = 9999;

// Reads errno, so it has to run before any other call that could overwrite it.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// A bare name such as "a.txt" has an empty parent, and open fails on an empty path; "." stands for
// the current folder instead.
fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Makes the new and the removed name durable.
std::expected<void, std::error_code> sync_folders(const fs::path& from, const fs::path& to) {
  // The new name is synced before the removal of the old one. Only a failure here is reported:
  // once the new name is on disk, a lost sync of the source folder can at worst bring the old name
  // back after a crash. If `equivalent` itself fails it answers false, and the source folder is
  // synced as well.
  const fs::path to_dir = folder_of(to);
  if (auto ok = sync_path(to_dir); !ok) return ok;
  const fs::path from_dir = folder_of(from);
  std::error_code ec;
  if (!fs::equivalent(from_dir, to_dir, ec)) (void)sync_path(from_dir);
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (put == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    // After a short write only the tail is left: if 4 of 10 bytes were taken, the next round
    // offers the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<void, std::error_code> copy_all(int from, int to) {
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return {};
    if (auto put = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        !put) {
      return put;
    }
  }
}

std::expected<void, std::error_code> sync_and_close(Fd& fd) {
  const bool synced = ::fsync(fd.get()) == 0;
  // Taken before the close, which may overwrite errno. When the fsync succeeded the value is stale
  // and goes unused.
  const auto sync_error = last_error();
  auto closed = fd.close();
  if (!synced) return std::unexpected(sync_error);
  return closed;
}

std::expected<void, std::error_code> sync_path(const fs::path& path) {
  // Read-only because a folder cannot be opened for writing; fsync accepts such a descriptor.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return fd.close();
}

std::expected<void, WriteFileError> write_file_atomically(const fs::path& path,
                                                          std::string_view bytes, mode_t mode,
                                                          Durability durability) {
  // Sits beside the target because rename cannot cross file systems. For "a.json" in process 42
  // the name is ".a.json.42", so two processes never share a temporary file, while two threads of
  // one process would.
  const fs::path temporary =
      path.parent_path() / fmt::format(".{}.{}", path.filename().string(), ::getpid());
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(WriteFileError{temporary, last_error()});
  // For failures up to and including the rename, while the temporary name still exists. If the
  // descriptor was already closed, `reset` does nothing.
  auto fail = [&](std::error_code error) {
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(WriteFileError{path, error});
  };
  // Open leaves the mode of a file left behind by an earlier run as it was, and the umask
  // narrows that of a new one; a private file must be private whatever was there.
  if (::fchmod(fd.get(), mode) != 0) return fail(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  auto closed = durability == Durability::Synced ? sync_and_close(fd) : fd.close();
  if (!closed) return fail(closed.error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(last_error());
  // The rename changes the folder, not the file, so the folder needs a sync of its own. The new
  // content is already in place by now, which is why a failure returns directly instead of through
  // `fail`.
  if (durability == Durability::Synced) {
    if (auto synced = sync_path(folder_of(path)); !synced) {
      return std::unexpected(WriteFileError{path, synced.error()});
    }
  }
  return {};
}

bool folder_is_writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  const fs::path probe = folder / ".lumeroa-write-test";
  Fd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  const bool written = write_all(fd.get(), "ok").has_value();
  const bool closed = fd.close().has_value();
  // Runs whatever the write and close gave, so a failed probe is not left behind; the results are
  // combined only afterwards.
  const bool removed = ::unlink(probe.c_str()) == 0;
  return written && closed && removed;
}

bool entry_exists(const fs::path& path) {
  struct stat info {};
  // lstat does not follow a link, so a dangling one counts as present. Any failure reads as
  // absent, including a folder that may not be searched.
  return ::lstat(path.c_str(), &info) == 0;
}

namespace detail {

std::expected<void, std::error_code> link_then_unlink(const fs::path& from, const fs::path& to) {
  // link fails with EEXIST when `to` is taken, which gives the no-replace guarantee. Until the
  // unlink, both names refer to the same file and no data is copied.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  if (::unlink(from.c_str()) != 0) {
    const auto error = last_error();
    ::unlink(to.c_str());  // the source stays where it was
    return std::unexpected(error);
  }
  return sync_folders(from, to);
}

std::expected<void, std::error_code> copy_then_unlink(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return std::unexpected(last_error());
  // O_EXCL: an entry that appeared under the name meanwhile is never touched.
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
  if (out.get() < 0) return std::unexpected(last_error());

  // Defined only after the exclusive create succeeded, so the entry it removes is the one made
  // here.
  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(to.c_str());
    return std::unexpected(error);
  };
  if (auto copied = copy_all(in.get(), out.get()); !copied) return fail(copied.error());
  if (auto closed = sync_and_close(out); !closed) return fail(closed.error());
  if (auto ok = sync_path(folder_of(to)); !ok) return fail(ok.error());
  // The source goes last, once the copy's data and its name are both synced; a crash before this
  // point still leaves the source.
  if (::unlink(from.c_str()) != 0) return std::unexpected(last_error());
  (void)sync_path(folder_of(from));
  return {};
}

}  // namespace detail

std::expected<void, std::error_code> move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return sync_folders(from, to);
  }
  const int error = errno;
  // Hard links cannot cross file systems either, so the link step is skipped.
  if (error == EXDEV) return detail::copy_then_unlink(from, to);
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // The file system cannot rename without replacing; a hard link cannot replace either.
    auto linked = detail::link_then_unlink(from, to);
    // file_exists is passed on unchanged because place_unique recognises it as a lost race and
    // picks another name.
    if (linked || linked.error() == std::errc::file_exists) return linked;
    if (linked.error() == std::errc::operation_not_permitted ||
        linked.error() == std::errc::operation_not_supported) {
      return detail::copy_then_unlink(from, to);  // no hard links here (FAT, some FUSE)
    }
    return linked;
  }
  // An existing target (EEXIST) ends up here, as does a missing source.
  return std::unexpected(std::error_code(error, std::generic_category()));
}

std::string PlaceError::message() const {
  if (std::holds_alternative<TooManyDuplicates>(cause)) return "too many files with the same name";
  return std::get<std::error_code>(cause).message();
}

std::expected<fs::path, PlaceError> place_unique(const fs::path& source, const fs::path& folder,
                                                 std::string_view name) {
  // The existence checks only propose a name; move_no_replace decides whether it is still free.
  // Each round therefore starts again from the plain `name`.
  for (int round = 0;; ++round) {
    std::string target(name);
    if (entry_exists(folder / target)) {
      const auto dot = name.rfind('.');
      // A leading dot does not start an extension: ".profile" is all stem, while "a.tar.gz" splits
      // into "a.tar" and "gz".
      const bool has_extension = dot != std::string_view::npos && dot != 0;
      const std::string_view stem = has_extension ? name.substr(0, dot) : name;
      const std::string_view extension = has_extension ? name.substr(dot + 1) : std::string_view();
      // Bytes left for stem and suffix after the dot and extension. With "mp3" that is 180 - 1 - 3
      // = 176; " (1)" takes 4, so the stem may keep 172. The `min` stops the unsigned subtraction
      // from wrapping when an extension is longer than 179 bytes.
      const std::size_t budget =
          has_extension ? kMaxFileNameBytes - 1 - std::min(extension.size(), kMaxFileNameBytes - 1)
                        : kMaxFileNameBytes;
      bool found = false;
      for (int n = 1; n <= kMaxPlaceCounter && !found; ++n) {
        const std::string suffix = fmt::format(" ({})", n);
        // Zero rather than a wrapped value when a long extension leaves less than the suffix
        // needs.
        const std::size_t room = budget > suffix.size() ? budget - suffix.size() : 0;
        target = std::string(core::cut_to_bytes(stem, room)) + suffix;
        if (has_extension) target += "." + std::string(extension);
        found = !entry_exists(folder / target);
      }
      if (!found) return std::unexpected(PlaceError{PlaceError::TooManyDuplicates{}});
    }

    const fs::path destination = folder / target;
    auto moved = move_no_replace(source, destination);
    if (moved) return destination;
    // Only a name taken in the meantime is worth another round. Rounds count from 0, so the move
    // is tried at most 1001 times before file_exists itself is returned.
    if (moved.error() != std::errc::file_exists || round >= kMaxPlaceRestarts) {
      return std::unexpected(PlaceError{moved.error()});
    }
  }
}

}  // namespace lumeroa::platform
