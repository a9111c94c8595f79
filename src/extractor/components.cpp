// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/components.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/wire_names.h"
#include "extractor/archive.h"
#include "extractor/release_download.h"
#include "extractor/tool_versions.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace {

namespace fs = std::filesystem;
using downloads::DownloadError;

// Reports on and installs the two helper programs, yt-dlp and FFmpeg, each described by a pin: the
// address, size, digest and packing of one release file. Pins come from the defaults or from a
// JSON manifest that replaces them, and the status list joins them with what the locator finds.
// Both listing and installing follow the order of this array. A missing program comes from the
// yt-dlp release channel or from its pin, whose file is downloaded into a staging folder, checked,
// unpacked and renamed into place, with one such run at a time per installer.
constexpr std::array kOrder{ComponentId::YtDlp, ComponentId::Ffmpeg};

// The ids of the pins manifest and of the screens' answers.
constexpr std::array<core::WireName<ComponentId>, 2> kComponentIds{{
    {ComponentId::YtDlp, "yt_dlp"},
    {ComponentId::Ffmpeg, "ffmpeg"},
}};
// The limit is 1,048,576 bytes; a manifest of exactly that size still passes, one byte more is
// refused.
constexpr std::uintmax_t kMaxManifestBytes = 1024 * 1024;

// Stands in for the pin's own name when no pin exists, so that statuses and failures can still
// name the program.
std::string_view display_name(ComponentId id) {
  return id == ComponentId::YtDlp ? "yt-dlp" : "FFmpeg";
}

// The pointer leads into `pins` and is valid only while that vector is unchanged. Null means that
// the program has no pin, which callers must expect.
const ComponentPin* find_pin(const std::vector<ComponentPin>& pins, ComponentId id) {
  for (const auto& pin : pins) {
    if (pin.id == id) return &pin;
  }
  return nullptr;
}

// Installed means usable by the rest of the program: the pinned build or the system's
// program, for FFmpeg both of its programs.
bool is_found(const ToolLocator& tools, ComponentId id) {
  return id == ComponentId::YtDlp ? tools.locate_ytdlp().has_value()
                                  : tools.locate_ffmpeg().has_value();
}

// Covers two cases: no pin at all, and a pin that `is_usable` turns down. The package name is kept
// apart from the shown name because the apt command needs "ffmpeg" in lower case.
DownloadError not_pinned(ComponentId id, std::string_view name) {
  const std::string_view package = id == ComponentId::YtDlp ? "yt-dlp" : "ffmpeg";
  return DownloadError::Unsupported{fmt::format(
      "no verified {} build is pinned for this system; install it with your package manager "
      "(apt install {})",
      name, package)};
}

// Serves both a download that runs past the pinned size and a finished one whose size or digest
// differs, so the user reads the same sentence for each.
DownloadError integrity_failure(const ComponentPin& pin) {
  return DownloadError::Unsupported{pin.name + " failed its integrity check and was discarded"};
}

// The release file is the program itself: copied, made executable and forced to disk.
std::expected<void, DownloadError> copy_executable(const fs::path& download, const fs::path& work,
                                                   const std::string& file) {
  // The name is joined to the work folder below, so a name with folder pieces could put the file
  // somewhere else.
  if (!is_plain_file_name(file)) {
    return std::unexpected(DownloadError::Io{fmt::format("\"{}\" is not a plain file name", file)});
  }
  const fs::path target = work / file;
  // Adds up to 0755: 0700 for the owner, 0050 for the group, 0005 for others. It is set explicitly
  // after the copy, so the result does not depend on the mode of the downloaded file.
  constexpr auto kMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  std::error_code ec;
  fs::copy_file(download, target, fs::copy_options::overwrite_existing, ec);
  // Runs only after a successful copy, so that `ec` still holds the copy's error when the shared
  // test below reads it.
  if (!ec) fs::permissions(target, kMode, ec);
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));
  if (auto synced = platform::sync_path(target); !synced) {
    return std::unexpected(DownloadError::from_file_error(synced.error()));
  }
  return {};
}

// Turns the verified release file D into the build's files in the work folder W.
std::expected<void, DownloadError> unpack(const ComponentArtifact& artifact,
                                          const fs::path& download, const fs::path& work) {
  // There is one handler per artifact kind and no catch-all, so a new kind does not compile until
  // it gets its own way of unpacking.
  return std::visit(core::Overloaded{
                        [&](const ComponentArtifact::Executable& executable) {
                          return copy_executable(download, work, executable.file);
                        },
                        [&](const ComponentArtifact::Zip&) {
                          return extract_ffmpeg_archive(download, ArchiveFormat::Zip, work);
                        },
                        [&](const ComponentArtifact::TarXz&) {
                          return extract_ffmpeg_archive(download, ArchiveFormat::TarXz, work);
                        },
                    },
                    artifact.kind());
}

// The files whose presence proves the build complete: FFmpeg is only used with its ffprobe.
std::vector<std::string> required_files(const ComponentPin& pin) {
  // For an FFmpeg pin whose executable is "ffmpeg" this gives "ffmpeg" and "ffprobe"; for yt-dlp
  // it is the pinned executable alone.
  std::vector<std::string> files{pin.executable};
  if (pin.id == ComponentId::Ffmpeg) files.emplace_back("ffprobe");
  return files;
}

// --- the manifest ---

std::expected<std::string, std::string> text_member(const core::Json& object, const char* key) {
  // `object` must already be known to be a JSON object. An absent key and a value of another type
  // give the same message; empty text is accepted here.
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::unexpected(fmt::format("\"{}\" must be text", key));
  }
  return found->get<std::string>();
}

// Errors carry the prefix "artifact", so a missing kind reads: "artifact": "kind" must be text.
// The prefix tells the inner member from one of the pin itself.
std::expected<ComponentArtifact, std::string> parse_artifact(const core::Json& object) {
  const auto found = object.find("artifact");
  if (found == object.end() || !found->is_object()) {
    return std::unexpected(std::string("\"artifact\" must be an object"));
  }
  const auto kind = text_member(*found, "kind");
  if (!kind) return std::unexpected("\"artifact\": " + kind.error());
  if (*kind == "zip") return ComponentArtifact::Zip{};
  if (*kind == "tar.xz") return ComponentArtifact::TarXz{};
  if (*kind != "executable") {
    return std::unexpected(fmt::format("\"artifact\": unknown kind \"{}\"", *kind));
  }
  // Only an executable needs a file name, because the archives bring their own; a "file" beside
  // "zip" or "tar.xz" is ignored.
  auto file = text_member(*found, "file");
  if (!file) return std::unexpected("\"artifact\": " + file.error());
  if (!is_plain_file_name(*file)) {
    return std::unexpected(std::string("\"artifact\": \"file\" must be a plain file name"));
  }
  return ComponentArtifact::Executable{std::move(*file)};
}

// Stops at the first member that is wrong and describes only that one; the caller adds the entry's
// index and the manifest's path.
std::expected<ComponentPin, std::string> parse_pin(const core::Json& object) {
  if (!object.is_object()) return std::unexpected(std::string("not an object"));
  ComponentPin pin;
  const auto id = text_member(object, "id");
  if (!id) return std::unexpected(id.error());
  const auto known = core::parse_wire(kComponentIds, *id);
  if (!known) return std::unexpected(fmt::format("unknown id \"{}\"", *id));
  pin.id = *known;
  // Pairs each text member with the field it fills. All six are required, and a further required
  // text member needs only another pair here.
  const std::pair<const char*, std::string*> texts[] = {
      {"name", &pin.name}, {"version", &pin.version}, {"license", &pin.license},
      {"url", &pin.url},   {"sha256", &pin.sha256},   {"executable", &pin.executable},
  };
  for (const auto& [key, target] : texts) {
    auto value = text_member(object, key);
    if (!value) return std::unexpected(value.error());
    *target = std::move(*value);
  }
  // `install` later looks for this name directly inside the build's folder, so it must be a single
  // piece.
  if (!is_plain_file_name(pin.executable)) {
    return std::unexpected(std::string("\"executable\" must be a plain file name"));
  }
  const auto size = object.find("downloadBytes");
  // Negative numbers, fractions and quoted numbers are refused, so the conversion below cannot
  // wrap a negative value into a huge size.
  if (size == object.end() || !size->is_number_unsigned()) {
    return std::unexpected(std::string("\"downloadBytes\" must be a non-negative integer"));
  }
  pin.download_size = size->get<std::uint64_t>();
  auto artifact = parse_artifact(object);
  if (!artifact) return std::unexpected(artifact.error());
  pin.artifact = std::move(*artifact);
  return pin;
}

}  // namespace

// Reads the same table that `parse_pin` uses, so an id written to the screens is also the one a
// manifest must use.
std::string_view json_id(ComponentId id) {
  return core::wire_of(kComponentIds, id);
}

// All or nothing: one bad entry fails the whole manifest, and no shortened list is returned. An
// empty array is valid and gives an empty list.
std::expected<std::vector<ComponentPin>, std::string> load_pins_manifest(const fs::path& path) {
  // Gives every failure the manifest's path, and entry errors their zero-based index: a wrong id
  // in the first entry reads as the path, then "entry 0: unknown id", then the id in quotes.
  const auto failed = [&](std::string_view what) {
    return std::unexpected(fmt::format("component manifest {}: {}", path.string(), what));
  };
  std::error_code ec;
  // The size is asked for before reading, so an oversized file is never loaded into memory. A
  // missing file also ends here, with the system's message.
  const auto size = fs::file_size(path, ec);
  if (ec) return failed(ec.message());
  if (size > kMaxManifestBytes) return failed("the file is too large");
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed open sets the fail bit without the end-of-file bit, so it is told apart here from an
  // empty file.
  if (!in && !in.eof()) return failed("the file cannot be read");

  const auto parsed = core::parse_json(text);
  if (!parsed.value) return failed(parsed.error);
  if (!parsed.value->is_array()) return failed("not a JSON array");
  std::vector<ComponentPin> pins;
  for (std::size_t i = 0; i < parsed.value->size(); ++i) {
    auto pin = parse_pin((*parsed.value)[i]);
    if (!pin) return failed(fmt::format("entry {}: {}", i, pin.error()));
    // `find_pin` returns the first match, so a second entry for the same program would otherwise
    // be ignored without a word.
    if (find_pin(pins, pin->id) != nullptr) {
      return failed(fmt::format("entry {}: \"{}\" is listed twice", i, json_id(pin->id)));
    }
    pins.push_back(std::move(*pin));
  }
  return pins;
}

// An unset and an empty variable both mean the default pins. A named manifest replaces them
// entirely, and if it fails to load, the error goes to the caller with no return to the defaults.
std::expected<std::vector<ComponentPin>, std::string> pins_for_this_run() {
  const char* manifest = std::getenv(kComponentsManifestVariable);
  if (manifest == nullptr || *manifest == '\0') return default_pins();
  return load_pins_manifest(manifest);
}

// Every key is present in each answer; an unknown version, path, source or last check is written
// as null, not left out.
core::Json to_json(const ComponentStatus& status) {
  core::Json out = core::Json::object();
  out["id"] = json_id(status.id);
  out["name"] = status.name;
  out["version"] = core::json_or_null(status.version);
  out["license"] = status.license;
  out["downloadBytes"] = status.download_bytes;
  out["installed"] = status.installed;
  out["installable"] = status.installable;
  // Both branches are spelled out as `core::Json` because the conditional operator needs a common
  // type for text and null.
  out["path"] = status.path ? core::Json(status.path->string()) : core::Json(nullptr);
  out["source"] = status.source
                      ? core::Json(status.source == ToolSource::Managed ? "managed" : "system")
                      : core::Json(nullptr);
  out["updatable"] = status.updatable;
  out["canRollback"] = status.can_rollback;
  out["lastCheck"] = status.last_check ? to_json(*status.last_check) : core::Json(nullptr);
  return out;
}

core::Json to_json(const std::vector<ComponentStatus>& statuses) {
  core::Json out = core::Json::array();
  for (const auto& status : statuses) out.push_back(to_json(status));
  return out;
}

// Gives one entry per program in `kOrder`, found or not. A program without a pin keeps its display
// name and is not installable through a pin.
std::vector<ComponentStatus> status_list(const ToolLocator& tools) {
  const bool channel = release_asset_for(this_machine()).has_value();
  std::vector<ComponentStatus> list;
  for (const ComponentId id : kOrder) {
    ComponentStatus status{.id = id, .name = std::string(display_name(id))};
    const ComponentPin* pin = find_pin(tools.pins(), id);
    if (pin != nullptr) {
      status.name = pin->name;
      status.license = pin->license;
      status.download_bytes = pin->download_size;
      status.installable = is_usable(*pin);
    }
    if (id == ComponentId::YtDlp) {
      status.path = tools.locate_ytdlp();
      status.source = tools.ytdlp_source();
      if (status.path) status.version = program_version(*status.path, "--version");
      // Either way of installing is enough: with no usable pin but a release asset for this
      // machine, yt-dlp is still installable. FFmpeg has no such channel and depends on its pin
      // alone.
      status.installable = status.installable || channel;
      status.updatable = channel;
      status.can_rollback = can_roll_back(tools);
      status.last_check = read_last_check(tools.components_dir());
    } else if (auto ffmpeg = tools.locate_ffmpeg()) {
      status.path = ffmpeg->ffmpeg;
      status.source = ffmpeg->source;
      // FFmpeg takes its version option with a single dash, unlike yt-dlp above.
      status.version = program_version(ffmpeg->ffmpeg, "-version");
    }
    // Derived from the path, so it must stay after both branches that may set one.
    status.installed = status.path.has_value();
    list.push_back(std::move(status));
  }
  return list;
}

core::Json to_json(const ComponentProgress& progress) {
  core::Json out = core::Json::object();
  out["id"] = json_id(progress.id);
  out["name"] = progress.name;
  out["downloaded"] = progress.downloaded;
  out["total"] = progress.total;
  return out;
}

// The error is one of two types, from a pinned install or from the yt-dlp channel; the program's
// name goes in front of either text.
std::string InstallFailure::message() const {
  return name + ": " +
         std::visit(core::Overloaded{
                        [](const DownloadError& e) { return e.message(); },
                        [](const UpdateError& e) { return e.message; },
                    },
                    error);
}

// `ytdlp_channel` may be null; yt-dlp can then come only from its pin.
ComponentInstaller::ComponentInstaller(const ToolLocator& tools,
                                       const downloads::HttpClient& client, FreeSpace free_space,
                                       YtdlpUpdater* ytdlp_channel)
    : tools_(tools),
      client_(client),
      free_space_(std::move(free_space)),
      ytdlp_channel_(ytdlp_channel) {}

// Stops at the first failure. Programs installed before it stay, and a repeated call skips them
// because they are found. With nothing missing, a stop request has no effect and the list is
// returned.
std::expected<std::vector<ComponentStatus>, InstallFailure> ComponentInstaller::install_missing(
    const Progress& progress, std::stop_token stop) {
  // Held through the downloads as well, since two runs of the same pin would write to the same
  // staging paths.
  std::lock_guard lock(install_guard_);
  for (const ComponentId id : kOrder) {
    // Looked up again under the guard: an earlier call may have installed it meanwhile.
    if (is_found(tools_, id)) continue;
    const ComponentPin* pin = find_pin(tools_.pins(), id);
    const std::string name = pin != nullptr ? pin->name : std::string(display_name(id));
    if (stop.stop_requested()) {
      return std::unexpected(InstallFailure{name, DownloadError::Canceled{}});
    }
    // A usable pin takes precedence over the channel. With neither, yt-dlp ends in the "not
    // pinned" error, here when it has no pin and inside `install` when its pin is not usable.
    if (id == ComponentId::YtDlp && (pin == nullptr || !is_usable(*pin)) &&
        ytdlp_channel_ != nullptr && ytdlp_channel_->available()) {
      // No pinned build: the newest signed release is the verified build to install.
      auto installed = ytdlp_channel_->install(progress, stop);
      if (!installed) return std::unexpected(InstallFailure{name, std::move(installed.error())});
      continue;
    }
    if (pin == nullptr) return std::unexpected(InstallFailure{name, not_pinned(id, name)});
    std::expected<void, DownloadError> installed;
    try {
      installed = install(*pin, progress, stop);
    } catch (const std::exception& e) {
      // Out of memory and the like: no exception leaves the installer.
      installed = std::unexpected(DownloadError::Io{e.what()});
    }
    if (!installed) return std::unexpected(InstallFailure{name, std::move(installed.error())});
  }
  // Looked up afresh, so the answer shows the new paths and versions.
  return status_list(tools_);
}

// Expects the caller to hold `install_guard_`, because the staging names depend only on the pin's
// tag.
std::expected<void, DownloadError> ComponentInstaller::install(const ComponentPin& pin,
                                                               const Progress& progress,
                                                               std::stop_token stop) {
  // Without a published digest nothing could be checked, so nothing is fetched.
  if (!is_usable(pin)) return std::unexpected(not_pinned(pin.id, pin.name));

  const fs::path& root = tools_.components_dir();
  // Staging lies under the same root as the final folders, because a rename cannot move a folder
  // to another file system.
  const fs::path staging = root / ".staging";
  const std::string tag = pin.tag();
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));

  // Download: no Range, a release file is always fetched from its first byte.
  const fs::path download = staging / (tag + ".download");
  // The pinned size serves as both expected size and upper limit, so a longer response fails with
  // the integrity error.
  const ReleaseDownload release{.url = pin.url,
                                .target = download,
                                .space_folder = root,
                                .exact_size = pin.download_size,
                                .max_size = pin.download_size,
                                .too_long = integrity_failure(pin)};
  const auto received = fetch_release_file(
      client_, release, free_space_,
      [&](std::uint64_t downloaded, std::uint64_t total) {
        // The caller may pass an empty callback, which must not be called.
        if (progress) progress({pin.id, pin.name, downloaded, total});
      },
      stop);
  if (!received) return std::unexpected(received.error());
  // Both must match before anything is unpacked. The digest is compared as it stands, with no
  // change of letter case.
  if (received->size != pin.download_size || received->sha256 != pin.sha256) {
    fs::remove(download, ec);
    return std::unexpected(integrity_failure(pin));
  }

  // Unpack into a fresh work folder. On failure D and W stay; the next attempt starts over.
  const fs::path work = staging / tag;
  // Files left by an interrupted attempt would otherwise end up in the new build.
  fs::remove_all(work, ec);
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));
  if (auto unpacked = unpack(pin.artifact, download, work); !unpacked) return unpacked;
  fs::remove(download, ec);

  // Only this rename makes the build appear installed.
  const fs::path folder = root / folder_name(pin.id);
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));
  const fs::path final_dir = folder / tag;
  // A folder cannot be renamed onto one that has contents, so an earlier build with the same tag
  // has to go first.
  fs::remove_all(final_dir, ec);
  fs::rename(work, final_dir, ec);
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));
  (void)platform::sync_path(folder);  // durability only; the rename itself has happened

  for (const std::string& file : required_files(pin)) {
    std::error_code type_ec;
    // The overload with an error code does not throw: an absent file simply gives false and leads
    // to the message below, for example when an FFmpeg archive has no ffprobe in a "bin" folder.
    if (!fs::is_regular_file(final_dir / file, type_ec)) {
      return std::unexpected(DownloadError::Io{file + " was not found in the archive"});
    }
  }
  return {};
}

}  // namespace lumeroa::extractor
