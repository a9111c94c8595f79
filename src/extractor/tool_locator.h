// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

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

// Where a program in use comes from: a build in the components folder (pinned, or installed by
// the update channel), or the system's own program found on PATH.
enum class ToolSource { Managed, System };

// The two FFmpeg programs, which are always used as a pair.
struct FfmpegTools {
  std::filesystem::path ffmpeg;
  std::filesystem::path ffprobe;
  ToolSource source = ToolSource::System;

  bool operator==(const FfmpegTools&) const = default;
};

// C/{folder}/{tag}/{executable} when it is a regular file there (a link is followed; a
// folder of that name does not count), for C the components folder.
std::optional<std::filesystem::path> installed_path(const std::filesystem::path& components_dir,
                                                    const ComponentPin& pin);

// The yt-dlp builds that the update channel installed, under C/yt-dlp (C the components folder):
// each verified build in a folder named by the first 16 characters of its digest, holding the
// program and "build.json" ({"sha256", "version", "asset"}); the links "current" and "previous"
// name the build in use and the one kept for a rollback (plain folder names, relative).
inline constexpr std::string_view kCurrentBuildLink = "current";
inline constexpr std::string_view kPreviousBuildLink = "previous";
inline constexpr std::string_view kBuildRecord = "build.json";
inline constexpr std::string_view kYtdlpExecutable = "yt-dlp";

struct ManagedBuild {
  std::string tag;                // the build's folder name
  std::filesystem::path program;  // C/yt-dlp/{tag}/yt-dlp, a regular file
  std::string sha256;             // from its record; empty when the record is unreadable
  std::string version;            // from its record; may be empty

  bool operator==(const ManagedBuild&) const = default;
};

// A small JSON file of the components folder (a build's record, the last update check), or
// nothing when it is missing, larger than 64 KiB or not JSON.
std::optional<core::Json> read_small_json(const std::filesystem::path& path);

// The managed build a link ("current" or "previous") names, when the link is a plain folder
// name and that folder holds the program as a regular file.
std::optional<ManagedBuild> managed_build(const std::filesystem::path& components_dir,
                                          std::string_view link);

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

  // The PATH value tools are searched on.
  std::string search_path() const;

  // The update channel's current build first, then the pinned build, then the system's.
  std::optional<std::filesystem::path> locate_ytdlp() const;
  std::optional<ToolSource> ytdlp_source() const;
  // The system's own yt-dlp on PATH, whatever the components folder holds.
  std::optional<std::filesystem::path> system_ytdlp() const;
  // ffmpeg and ffprobe from the same source: the pinned build when both are in its folder,
  // else each found on PATH. Nothing unless both are found.
  std::optional<FfmpegTools> locate_ffmpeg() const;
  // The folder that holds the ffmpeg that `locate_ffmpeg` finds.
  std::optional<std::filesystem::path> locate_ffmpeg_folder() const;

 private:
  const ComponentPin* pin_for(ComponentId id) const;

  std::filesystem::path components_dir_;
  std::vector<ComponentPin> pins_;
  std::optional<std::string> path_value_;
};

}  // namespace lumeroa::extractor
