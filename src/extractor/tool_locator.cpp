// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/tool_locator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/json.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;

namespace {

// Finds the yt-dlp and ffmpeg programs to run, preferring builds kept in the components folder
// over those on PATH. A lookup for yt-dlp tries the build named by the "current" link, then the
// pinned build, then PATH; ffmpeg has no link step and counts only together with ffprobe. A pin
// leads to a path only when it carries a full digest, since the digest gives the folder name. File
// system errors read as "not there" and no result is cached, so a caller must be ready for an
// empty answer.
constexpr std::string_view kFfprobe = "ffprobe";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links
}

// An empty text passes, so callers test the length of 64 as well.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string_view folder_name(ComponentId id) {
  return id == ComponentId::YtDlp ? "yt-dlp" : "ffmpeg";
}

bool is_usable(const ComponentPin& pin) {
  return pin.sha256.size() == 64 && is_lower_hex(pin.sha256) && pin.download_size > 0 &&
         is_plain_file_name(pin.executable);
}

bool is_plain_file_name(std::string_view name) {
  // The view is given its length of 2 because a plain literal would end at the NUL, and names with
  // an embedded NUL would then pass.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

const std::vector<ComponentPin>& default_pins() {
  // The sha256 and download_size stay empty on purpose: a digest is only ever the one
  // published for exactly this release file, never one we made up.
  static const std::vector<ComponentPin> pins{
      {.id = ComponentId::YtDlp,
       .name = "yt-dlp",
       .version = "2026.08.19",
       .license = "Unlicense (bundled Python runtime under its own licenses)",
       .url = "https://github.com/yt-dlp/yt-dlp/releases/download/2026.08.19/yt-dlp_linux",
       .executable = "yt-dlp",
       .artifact = ComponentArtifact::Executable{"yt-dlp"}},
      {.id = ComponentId::Ffmpeg,
       .name = "FFmpeg",
       .version = "n8.1.2-50-g1a748fe2cd (LGPL, shared)",
       .license = "LGPL-3.0-or-later",
       .url = "https://github.com/BtbN/FFmpeg-Builds/releases/download/"
              "autobuild-2026-08-31-13-27/"
              "ffmpeg-n8.1.2-50-g1a748fe2cd-linux64-lgpl-shared-8.1.tar.xz",
       .executable = "ffmpeg",
       .artifact = ComponentArtifact::TarXz{}},
  };
  return pins;
}

std::optional<fs::path> installed_path(const fs::path& components_dir, const ComponentPin& pin) {
  // This comes first because an unusable pin may have an empty digest, hence an empty tag, and the
  // joined path would then point straight into the component's folder instead of a build's.
  if (!is_usable(pin)) return std::nullopt;
  fs::path path = components_dir / folder_name(pin.id) / pin.tag() / pin.executable;
  if (!is_file(path)) return std::nullopt;
  return path;
}

std::optional<fs::path> find_on_path(std::string_view executable, std::string_view path_value) {
  if (executable.empty() || executable.find('/') != std::string_view::npos) return std::nullopt;
  while (!path_value.empty()) {
    // For "/usr/bin::bin:/opt/x" the entries are "/usr/bin", "", "bin" and "/opt/x"; the middle
    // two are skipped below. The last entry has no colon, so the rest becomes empty and the loop
    // ends.
    const auto colon = path_value.find(':');
    const std::string_view entry = path_value.substr(0, colon);
    path_value =
        colon == std::string_view::npos ? std::string_view() : path_value.substr(colon + 1);
    if (entry.empty() || entry.front() != '/') continue;
    fs::path candidate = fs::path(entry) / executable;
    if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

ToolLocator::ToolLocator(fs::path components_dir, std::vector<ComponentPin> pins,
                         std::optional<std::string> path_value)
    : components_dir_(std::move(components_dir)),
      pins_(std::move(pins)),
      path_value_(std::move(path_value)) {}

const ComponentPin* ToolLocator::pin_for(ComponentId id) const {
  const auto found = std::find_if(pins_.begin(), pins_.end(),
                                  [&](const ComponentPin& pin) { return pin.id == id; });
  return found == pins_.end() ? nullptr : &*found;
}

std::string ToolLocator::search_path() const {
  if (path_value_) return *path_value_;
  const char* value = std::getenv("PATH");
  return value != nullptr ? value : "";
}

std::optional<core::Json> read_small_json(const fs::path& path) {
  constexpr std::uintmax_t kLimit = 64 * 1024;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is tested before reading, so an oversized file is not loaded: 65536 bytes pass, 65537
  // do not. A missing file sets `ec`.
  if (ec || size > kLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = core::parse_json(text);
  if (!parsed.value) return std::nullopt;
  return std::move(*parsed.value);
}

std::optional<ManagedBuild> managed_build(const fs::path& components_dir, std::string_view link) {
  const fs::path folder = components_dir / folder_name(ComponentId::YtDlp);
  std::error_code ec;
  const fs::path target = fs::read_symlink(folder / link, ec);
  // The target is taken as written in the link, not resolved, so an absolute path or one with
  // several pieces is refused for its "/". A `link` that is a real folder already fails in
  // read_symlink.
  if (ec || !is_plain_file_name(target.native()) || target.native().starts_with('.')) {
    return std::nullopt;
  }
  ManagedBuild build{.tag = target.native(), .program = folder / target / kYtdlpExecutable};
  if (!is_file(build.program)) return std::nullopt;
  if (auto record = read_small_json(folder / target / kBuildRecord);
      record && record->is_object()) {
    const auto text = [&](const char* key) {
      const auto found = record->find(key);
      return found != record->end() && found->is_string() ? found->get<std::string>() : "";
    };
    build.sha256 = text("sha256");
    build.version = text("version");
    // The build stays usable without a digest; an empty one just never equals a release's digest,
    // so the updater treats the build as out of date.
    if (build.sha256.size() != 64 || !is_lower_hex(build.sha256)) build.sha256.clear();
  }
  return build;
}

std::optional<fs::path> ToolLocator::locate_ytdlp() const {
  if (auto build = managed_build(components_dir_, kCurrentBuildLink)) return build->program;
  if (const auto* pin = pin_for(ComponentId::YtDlp)) {
    if (auto path = installed_path(components_dir_, *pin)) return path;
  }
  return system_ytdlp();
}

std::optional<ToolSource> ToolLocator::ytdlp_source() const {
  const auto path = locate_ytdlp();
  if (!path) return std::nullopt;
  // The added "/" keeps a sibling folder from matching: with "/data/comp" as the components
  // folder, "/data/comp-old/yt-dlp" is a system program.
  return path->native().starts_with(components_dir_.native() + "/") ? ToolSource::Managed
                                                                    : ToolSource::System;
}

std::optional<fs::path> ToolLocator::system_ytdlp() const {
  return find_on_path(kYtdlpExecutable, search_path());
}

std::optional<FfmpegTools> ToolLocator::locate_ffmpeg() const {
  // A pinned build without its ffprobe is incomplete; the system's pair serves better than
  // none until it is installed again.
  if (const auto* pin = pin_for(ComponentId::Ffmpeg)) {
    if (auto ffmpeg = installed_path(components_dir_, *pin)) {
      fs::path ffprobe = ffmpeg->parent_path() / kFfprobe;
      if (is_file(ffprobe)) {
        return FfmpegTools{std::move(*ffmpeg), std::move(ffprobe), ToolSource::Managed};
      }
    }
  }
  // Read once, so that both searches use the same value; the two programs may still come from
  // different folders.
  const std::string path = search_path();
  auto ffmpeg = find_on_path("ffmpeg", path);
  auto ffprobe = find_on_path(kFfprobe, path);
  if (!ffmpeg || !ffprobe) return std::nullopt;
  return FfmpegTools{std::move(*ffmpeg), std::move(*ffprobe)};
}

std::optional<fs::path> ToolLocator::locate_ffmpeg_folder() const {
  auto tools = locate_ffmpeg();
  if (!tools) return std::nullopt;
  return tools->ffmpeg.parent_path();
}

}  // namespace lumeroa::extractor
