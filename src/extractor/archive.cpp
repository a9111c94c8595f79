// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "extractor/tool_locator.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace {

using platform::Fd;

namespace fs = std::filesystem;
using downloads::DownloadError;

constexpr std::size_t kReadBlockBytes = 64 * 1024;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

DownloadError reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return DownloadError::Io{text != nullptr && *text != '\0' ? text : "the archive cannot be read"};
}

// Only plain files are taken: a link could point anywhere once unpacked, and a hard link in
// a tar stream carries no data of its own.
bool is_regular_file_entry(archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

// Copies the current entry's data into W/{file_name}. The file is made executable (the
// programs must run; shared objects do no harm so) and forced to disk, so that a build that
// appears installed after a crash is never a truncated one.
std::expected<void, DownloadError> write_entry(archive* reader, const fs::path& target,
                                               std::vector<char>& buffer) {
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755));
  if (out.get() < 0) return std::unexpected(DownloadError::from_file_error(last_error()));
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    // Every negative value counts, ARCHIVE_WARN included: that is how a bad checksum is told.
    if (got < 0) return std::unexpected(reader_error(reader));
    if (got == 0) break;
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    if (auto ok = platform::write_all(out.get(), bytes); !ok) {
      return std::unexpected(DownloadError::from_file_error(ok.error()));
    }
  }
  if (auto ok = platform::sync_and_close(out); !ok) {
    return std::unexpected(DownloadError::from_file_error(ok.error()));
  }
  return {};
}

}  // namespace

bool select_ffmpeg_entry(std::string_view file_name) {
  std::string lower(file_name);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower == "ffmpeg" || lower == "ffprobe" || lower.ends_with(".so") ||
         lower.find(".so.") != std::string::npos;
}

std::optional<std::string> ffmpeg_entry_file_name(std::string_view entry_name) {
  std::string name(entry_name);
  std::replace(name.begin(), name.end(), '\\', '/');
  // Names that climb out of the archive's own tree or start at the root have no place in a
  // release archive; they are refused whole, whatever the file name.
  if (name.starts_with('/') || name.find("..") != std::string::npos) return std::nullopt;
  const auto last = name.rfind('/');
  if (last == std::string::npos) return std::nullopt;
  const auto before = name.rfind('/', last - 1);  // last > 0: the name is not absolute
  const std::size_t parent_start = before == std::string::npos ? 0 : before + 1;
  if (std::string_view(name).substr(parent_start, last - parent_start) != "bin") {
    return std::nullopt;
  }
  std::string file = name.substr(last + 1);
  if (!is_plain_file_name(file) || !select_ffmpeg_entry(file)) return std::nullopt;
  return file;
}

std::expected<void, DownloadError> extract_ffmpeg_archive(const fs::path& archive_path,
                                                          ArchiveFormat format,
                                                          const fs::path& work_dir) {
  Fd in(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(DownloadError::from_file_error(last_error()));

  ArchiveReader reader(archive_read_new());
  if (!reader) return std::unexpected(DownloadError::Io{"the archive reader is out of memory"});
  if (format == ArchiveFormat::Zip) {
    // With a seekable source this reads the central directory, not the local headers.
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_xz(reader.get());
  }
  if (archive_read_open_fd(reader.get(), in.get(), kReadBlockBytes) != ARCHIVE_OK) {
    return std::unexpected(reader_error(reader.get()));
  }

  std::vector<char> buffer(kReadBlockBytes);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning on a header (an odd but readable name, say) still gives a usable entry.
    if (status < ARCHIVE_WARN) return std::unexpected(reader_error(reader.get()));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !is_regular_file_entry(entry)) continue;
    const auto file = ffmpeg_entry_file_name(name);
    if (!file) continue;
    // `file` is a single plain piece, so the target is always directly inside the work folder.
    if (auto written = write_entry(reader.get(), work_dir / *file, buffer); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace lumeroa::extractor
