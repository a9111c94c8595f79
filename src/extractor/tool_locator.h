#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeroa::extractor {

enum class ComponentId { YtDlp, Ffmpeg };

// The folder a component's pinned builds live in, under the components folder: "yt-dlp" or
// "ffmpeg".
std::string_view folder_name(ComponentId id);

// One pinned build of an external tool: exactly which release file the installer accepts
// and where it puts the result.
struct ComponentPin {
  ComponentId id = ComponentId::YtDlp;
  std::string name;        // "yt-dlp", "FFmpeg": display name, first word of install errors
  std::string version;     // shown to the user
  std::string license;     // shown to the user
  std::string url;         // HTTPS address of the release file
  std::string sha256;      // digest of the release file, 64 lower-case hexadecimal characters
  std::string executable;  // the file that proves the build installed: "yt-dlp", "ffmpeg"
  std::uint64_t download_size = 0;  // exact size of the release file in bytes

  // The build's folder name: the first 16 characters of the digest.
  std::string tag() const { return sha256.substr(0, 16); }
};

// Only a pin with a complete digest and a size can be verified, so only such a pin counts.
bool is_usable(const ComponentPin& pin);

// The pins of this platform, yt-dlp first. Empty: no Linux build is pinned with a published
// digest yet, so the tools come from the system (PATH) until one is.
const std::vector<ComponentPin>& default_pins();

// The two FFmpeg programs, which are always used as a pair.
struct FfmpegTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;

  bool operator==(const FfmpegTools&) const = default;
};

// C/{folder}/{tag}/{executable} when it is a regular file there (a link is followed; a
// folder of that name does not count), for C the components folder.
std::optional<std::filesystem::path> installed_path(const std::filesystem::path& components_dir,
                                                    const ComponentPin& pin);

// The first absolute entry of `path_value` (a PATH value: folders separated by ":") that
// holds `executable` as an executable regular file. Empty and relative entries are skipped:
// a tool is never taken from whatever the current folder happens to be.
std::optional<std::filesystem::path> find_on_path(std::string_view executable,
                                                  std::string_view path_value);

// Finds the external tools: the pinned build in the components folder first, else the
// system's own program on PATH. Looks at the file system on every call and takes no lock, so
// a tool installed meanwhile is found by the next call. Thread-safe.
class ToolLocator {
 public:
  // `path_value` replaces the PATH environment variable (tests); without it PATH is read on
  // every call.
  explicit ToolLocator(std::filesystem::path components_dir,
                       std::vector<ComponentPin> pins = default_pins(),
                       std::optional<std::string> path_value = std::nullopt);

  const std::filesystem::path& components_dir() const { return components_dir_; }
  const std::vector<ComponentPin>& pins() const { return pins_; }

  std::optional<std::filesystem::path> locate_ytdlp() const;
  // ffmpeg and ffprobe from the same source: the pinned build when both are in its folder,
  // else each found on PATH. Nothing unless both are found.
  std::optional<FfmpegTools> locate_ffmpeg() const;
  // The folder that holds the ffmpeg that `locate_ffmpeg` finds.
  std::optional<std::filesystem::path> locate_ffmpeg_folder() const;

 private:
  const ComponentPin* pin_for(ComponentId id) const;
  std::string path_value() const;

  std::filesystem::path components_dir_;
  std::vector<ComponentPin> pins_;
  std::optional<std::string> path_value_;
};

}  // namespace lumeroa::extractor
