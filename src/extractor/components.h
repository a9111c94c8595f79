// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "downloads/download_error.h"
#include "downloads/http_client.h"
#include "extractor/release_download.h"
#include "extractor/tool_locator.h"
#include "extractor/ytdlp_update.h"
#include "platform/disk.h"

namespace lumeroa::extractor {

// The component's id in JSON: "yt_dlp" or "ffmpeg".
std::string_view json_id(ComponentId id);

// The environment variable that names a JSON file of pins replacing the built-in table
// (whole-program tests against a local server).
inline constexpr const char* kComponentsManifestVariable = "LUMEROA_COMPONENTS_MANIFEST";

// Reads a table of pins: a JSON array of objects with "id" ("yt_dlp" or "ffmpeg", each at
// most once), "name", "version", "license", "url", "sha256", "executable" (a plain file
// name), "downloadBytes" (a non-negative integer) and "artifact" ({"kind": "executable",
// "file": plain file name}, {"kind": "zip"} or {"kind": "tar.xz"}). The error names the file
// and what is wrong with it.
std::expected<std::vector<ComponentPin>, std::string> load_pins_manifest(
    const std::filesystem::path& path);

// The manifest's pins when `kComponentsManifestVariable` is set to a non-empty value, else
// `default_pins()`. A manifest that cannot be read or is malformed is an error, never a
// silent fall-back to the real release downloads.
std::expected<std::vector<ComponentPin>, std::string> pins_for_this_run();

// One component as the screens show it: what will really run.
struct ComponentStatus {
  ComponentId id = ComponentId::YtDlp;
  std::string name;
  std::optional<std::string> version;  // what the program in use says (`program_version`)
  std::string license;
  std::uint64_t download_bytes = 0;  // the pin's size; 0 when not known beforehand
  bool installed = false;            // a managed build or the system's program is found
  // `components_install` can fetch it: a usable pin, or for yt-dlp the update channel.
  bool installable = false;
  std::optional<std::filesystem::path> path;  // the program in use (for FFmpeg: ffmpeg)
  std::optional<ToolSource> source;
  bool updatable = false;  // yt-dlp's update channel has a build for this machine
  bool can_rollback = false;
  std::optional<LastCheck> last_check;

  bool operator==(const ComponentStatus&) const = default;
};
// Members in this order: "id", "name", "version" (text or null), "license", "downloadBytes",
// "installed", "installable", "path" (text or null), "source" ("managed", "system" or null),
// "updatable", "canRollback", "lastCheck" (null or as `to_json(LastCheck)`).
core::Json to_json(const ComponentStatus& status);
// A JSON array of the statuses, in the list's order.
core::Json to_json(const std::vector<ComponentStatus>& statuses);

// Both components, yt-dlp then FFmpeg, always both (a component without a pin is listed by
// name). Looks at the file system and asks each program found for its version (remembered per
// program file); touches no network and cannot fail. Thread-safe.
std::vector<ComponentStatus> status_list(const ToolLocator& tools);

// The payload of a download progress event; `total` is the pin's size, not what the server
// announces.
struct ComponentProgress {
  ComponentId id = ComponentId::YtDlp;
  std::string name;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;

  bool operator==(const ComponentProgress&) const = default;
};
// Members in this order: "id", "name", "downloaded", "total".
core::Json to_json(const ComponentProgress& progress);

// Why an installation stopped: the component's name and what went wrong (a pinned build's
// download, or yt-dlp's update channel).
struct InstallFailure {
  std::string name;
  std::variant<downloads::DownloadError, UpdateError> error;

  // "{name}: {error message}", e.g. "FFmpeg: the server answered HTTP 404".
  std::string message() const;
};

// Downloads, verifies and unpacks the pinned builds of the missing components into the
// locator's components folder. Each release file is checked against its pin's exact size
// and SHA-256 digest before anything of it is used.
class ComponentInstaller {
 public:
  using FreeSpace = extractor::FreeSpace;
  using Progress = std::function<void(const ComponentProgress&)>;

  // `tools` gives the components folder and the pins; `client` is the patient client meant
  // for release downloads; `ytdlp_channel`, when given, installs a yt-dlp that has no usable
  // pin. All must outlive the installer.
  ComponentInstaller(const ToolLocator& tools, const downloads::HttpClient& client,
                     FreeSpace free_space = platform::free_space,
                     YtdlpUpdater* ytdlp_channel = nullptr);
  ComponentInstaller(const ComponentInstaller&) = delete;
  ComponentInstaller& operator=(const ComponentInstaller&) = delete;

  // Installs every component the locator does not find, yt-dlp first; the first failure ends
  // the call (components installed before it stay installed). Returns `status_list`
  // afterwards. Blocks the calling thread for the whole installation; concurrent calls are
  // serialised, and a later one skips what an earlier one installed. `progress` is called on
  // the calling thread, at most every 500 ms during a download and once at its end. A stop
  // request ends a transfer at once with `Canceled`. Thread-safe.
  std::expected<std::vector<ComponentStatus>, InstallFailure> install_missing(
      const Progress& progress, std::stop_token stop = {});

 private:
  std::expected<void, downloads::DownloadError> install(const ComponentPin& pin,
                                                        const Progress& progress,
                                                        std::stop_token stop);

  const ToolLocator& tools_;
  const downloads::HttpClient& client_;
  FreeSpace free_space_;
  YtdlpUpdater* ytdlp_channel_;
  std::mutex install_guard_;  // held for a whole install_missing call
};

}  // namespace lumeroa::extractor
