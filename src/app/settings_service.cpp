#include "app/settings_service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system.h"

namespace lumeroa::app {

storage::AppSettings current_settings(const CommandContext& context) {
  return storage::load_settings(*context.storage, context.default_download_dir,
                                platform::cpu_count());
}

storage::AppSettings push_settings(const CommandContext& context) {
  auto settings = current_settings(context);
  context.manager->set_limits(settings.limits);
  if (context.library != nullptr) {
    context.library->set_probe_limits({.concurrency = settings.limits.max_conversions,
                                       .ffmpeg_threads = settings.limits.ffmpeg_threads,
                                       .thumbnail_px = settings.limits.thumbnail_px});
  }
  return settings;
}

storage::AppSettings apply_settings(const CommandContext& context) {
  auto settings = push_settings(context);
  context.manager->schedule();
  if (context.library != nullptr) context.library->wake_prober();
  return settings;
}

bool folder_is_writable(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return false;
  const auto probe = folder / ".lumeroa-write-test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string_view left = "ok";
  bool written = true;
  while (!left.empty()) {
    const ssize_t put = ::write(fd, left.data(), left.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      written = false;
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(put));
  }
  const bool closed = ::close(fd) == 0;
  const bool removed = ::unlink(probe.c_str()) == 0;
  return written && closed && removed;
}

}  // namespace lumeroa::app
