#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/fd.h"

namespace lumeroa::platform {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Makes the new and the removed name durable.
std::expected<void, std::error_code> sync_folders(const fs::path& from, const fs::path& to) {
  const fs::path to_dir = folder_of(to);
  if (auto ok = sync_path(to_dir); !ok) return ok;
  const fs::path from_dir = folder_of(from);
  std::error_code ec;
  if (!fs::equivalent(from_dir, to_dir, ec)) (void)sync_path(from_dir);
  return {};
}

}  // namespace

bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, std::error_code> sync_path(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return fd.close();
}

namespace detail {

std::expected<void, std::error_code> link_then_unlink(const fs::path& from, const fs::path& to) {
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

  auto fail = [&](std::error_code error) -> std::expected<void, std::error_code> {
    ::unlink(to.c_str());
    return std::unexpected(error);
  };
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(last_error());
      }
      done += put;
    }
  }
  if (::fsync(out.get()) != 0) return fail(last_error());
  if (auto closed = out.close(); !closed) return fail(closed.error());
  if (auto ok = sync_path(folder_of(to)); !ok) return fail(ok.error());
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
  if (error == EXDEV) return detail::copy_then_unlink(from, to);
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
    // The file system cannot rename without replacing; a hard link cannot replace either.
    auto linked = detail::link_then_unlink(from, to);
    if (linked || linked.error() == std::errc::file_exists) return linked;
    if (linked.error() == std::errc::operation_not_permitted ||
        linked.error() == std::errc::operation_not_supported) {
      return detail::copy_then_unlink(from, to);  // no hard links here (FAT, some FUSE)
    }
    return linked;
  }
  return std::unexpected(std::error_code(error, std::generic_category()));
}

}  // namespace lumeroa::platform
