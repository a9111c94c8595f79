#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumeroa::extractor {

enum class ComponentId { YtDlp, Ffmpeg };

// The folder a component's pinned builds live in, under the components folder: "yt-dlp" or
// "ffmpeg".
std::string_view folder_name(ComponentId id);

// How a downloaded release file becomes the installed files.
class ComponentArtifact {
 public:
  // The release file is the program itself, written under `file` (a plain file name).
  struct Executable {
    std::string file;
    bool operator==(const Executable&) const = default;
  };
  // Archives of a shared FFmpeg build: only the programs and shared objects of its "bin"
  // folder are taken, flat into the build's folder.
  struct Zip {
    bool operator==(const Zip&) const = default;
  };
  struct TarXz {
    bool operator==(const TarXz&) const = default;
  };
  using Kind = std::variant<Executable, Zip, TarXz>;

  ComponentArtifact() = default;
  // Implicit from any of the kinds, so that `.artifact = ComponentArtifact::Zip{}` reads well.
  template <typename T>
    requires std::constructible_from<Kind, T>
  ComponentArtifact(T kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)

  const Kind& kind() const { return kind_; }
  bool operator==(const ComponentArtifact&) const = default;

 private:
  Kind kind_;
};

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
  ComponentArtifact artifact;

  // The build's folder name: the first 16 characters of the digest.
  std::string tag() const { return sha256.substr(0, 16); }

  bool operator==(const ComponentPin&) const = default;
};

// Only a pin with a complete digest and a size can be verified, so only such a pin counts;
// its executable must be a plain file name, since it is joined to the build's folder.
bool is_usable(const ComponentPin& pin);

// A single path piece that stays in the folder it is joined to: not empty, no "/", not "."
// or "..", no NUL.
bool is_plain_file_name(std::string_view name);

// The pins of this platform, yt-dlp first. Their digests and sizes are empty: no Linux release
// file has a digest we could check, so these pins are not installable (`is_usable` is false)
// and the tools come from the system (PATH) until a verified build is pinned.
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
