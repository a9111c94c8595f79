#include "app/reveal.h"

#include <filesystem>
#include <system_error>

namespace lumeroa::app {

Answer reveal_step(const PlatformServices& platform, const std::optional<std::string>& path) {
  std::error_code ec;
  if (!path || path->empty() || !std::filesystem::exists(*path, ec)) {
    return fail({"file_missing", "The file is no longer on disk."});
  }
  if (auto shown = platform.reveal(*path); !shown) return fail({"reveal_failed", shown.error()});
  return core::Json(nullptr);
}

}  // namespace lumeroa::app
