// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/ytdlp_update.h"

#include <sys/utsname.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/wire_names.h"
#include "extractor/components.h"
#include "extractor/signature_check.h"
#include "extractor/tool_versions.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace {

namespace fs = std::filesystem;
using downloads::DownloadError;

// Made by the build from keys/yt-dlp-signing-key.asc after checking its fingerprint.
#include "extractor/ytdlp_signing_key.inc"

// Keeps a managed yt-dlp build up to date in the components folder. An update fetches the
// release's checksum list and its signature, checks the signature before parsing the list,
// downloads the build, compares its digest, runs it once, and only then renames it into place and
// moves the "previous" and "current" links. Updates, installs and rollbacks exclude one another
// through `guard_`, while a check takes no lock. Readers find the build through the links, so
// moving "current" is the step that puts a build into use. Outcomes of checks and updates, except
// busy and canceled ones, are kept in a small JSON note.
constexpr std::array<core::WireName<UpdateErrorCode>, 9> kErrorCodes{{
    {UpdateErrorCode::SignatureInvalid, "signature_invalid"},
    {UpdateErrorCode::ChecksumMismatch, "checksum_mismatch"},
    {UpdateErrorCode::Network, "network"},
    {UpdateErrorCode::DiskFull, "disk_full"},
    {UpdateErrorCode::NotAvailableForPlatform, "not_available_for_platform"},
    {UpdateErrorCode::Busy, "busy"},
    {UpdateErrorCode::UpdateFailed, "update_failed"},
    {UpdateErrorCode::NothingToRollBack, "nothing_to_roll_back"},
    {UpdateErrorCode::Canceled, "canceled"},
}};

constexpr std::string_view kSums = "SHA2-256SUMS";
constexpr std::string_view kSumsSignature = "SHA2-256SUMS.sig";
constexpr std::string_view kLastCheckFile = "last-check.json";
constexpr std::string_view kDownloadPrefix = "yt-dlp-";
constexpr std::size_t kMaxSumsBytes = 1024 * 1024;
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;
// yt-dlp's single-file builds are some tens of MB; far more than that is not a yt-dlp build.
constexpr std::uint64_t kMaxAssetBytes = 512ULL * 1024 * 1024;
constexpr std::string_view kNothingInstalled = " Nothing was installed.";

// Busy and NothingToRollBack return directly and so go without the closing sentence that the other
// messages get after the switch. `detail` is placed inside a sentence, so it should be a fragment
// without a full stop: Network with "HTTP 404" gives "yt-dlp's release site could not be reached
// (HTTP 404). Nothing was installed."
UpdateError error_of(UpdateErrorCode code, std::string_view detail = {}) {
  std::string message;
  switch (code) {
    case UpdateErrorCode::SignatureInvalid:
      message = "The update's signature does not match yt-dlp's signing key.";
      break;
    case UpdateErrorCode::ChecksumMismatch:
      message = "The downloaded yt-dlp does not match its signed checksum.";
      break;
    case UpdateErrorCode::Network:
      message = fmt::format("yt-dlp's release site could not be reached ({}).", detail);
      break;
    case UpdateErrorCode::DiskFull:
      message = "There is not enough free space for the yt-dlp update.";
      break;
    case UpdateErrorCode::NotAvailableForPlatform:
      message = fmt::format(
          "yt-dlp publishes no build for this machine ({}); update it with your system's package "
          "manager.",
          detail);
      break;
    case UpdateErrorCode::Busy:
      return {code, "A yt-dlp update is already running."};
    case UpdateErrorCode::UpdateFailed:
      message = fmt::format("The yt-dlp update failed: {}.", detail);
      break;
    case UpdateErrorCode::NothingToRollBack:
      return {code, "There is no earlier yt-dlp to go back to."};
    case UpdateErrorCode::Canceled:
      message = "The yt-dlp update was canceled.";
      break;
  }
  message += kNothingInstalled;
  return {code, std::move(message)};
}

// The generic handler at the end catches every kind not named above it, so a new kind of download
// error becomes UpdateFailed with its own message until it gets a case here.
UpdateError error_of(const DownloadError& error) {
  return std::visit(
      core::Overloaded{
          [&](const DownloadError::Network& network) {
            return error_of(UpdateErrorCode::Network, network.message);
          },
          [&](const DownloadError::Http& http) {
            return error_of(UpdateErrorCode::Network, fmt::format("HTTP {}", http.status));
          },
          [&](const DownloadError::DiskFull&) { return error_of(UpdateErrorCode::DiskFull); },
          [&](const DownloadError::InsufficientSpace&) {
            return error_of(UpdateErrorCode::DiskFull);
          },
          [&](const DownloadError::Canceled&) { return error_of(UpdateErrorCode::Canceled); },
          [&](const DownloadError::Unsupported&) {
            return error_of(UpdateErrorCode::ChecksumMismatch);  // larger than any build
          },
          [&](const auto&) { return error_of(UpdateErrorCode::UpdateFailed, error.message()); },
      },
      error.kind());
}

UpdateError file_error(const std::error_code& ec) {
  return error_of(DownloadError::from_file_error(ec));
}

bool is_lower_hex_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A small response kept in memory; larger than `cap` fails.
class SmallBody final : public downloads::HttpHandler {
 public:
  explicit SmallBody(std::size_t cap) : cap_(cap) {}
  bool on_head(const downloads::HttpResponseHead& head) override {
    // The status is stored before the answer is given, so fetch_small can still report a refused
    // response as, say, HTTP 404 instead of as a broken transfer.
    status_ = head.status;
    return status_ >= 200 && status_ <= 299;
  }
  bool on_body(std::string_view chunk) override {
    // Checked before appending, so the body never grows past the cap: with a cap of 65536 and
    // 65000 bytes held, a chunk of 600 is refused whole, and `too_large_` tells fetch_small why.
    if (body_.size() + chunk.size() > cap_) {
      too_large_ = true;
      return false;
    }
    body_.append(chunk);
    return true;
  }
  std::uint16_t status_ = 0;
  bool too_large_ = false;
  std::string body_;

 private:
  std::size_t cap_;
};

std::expected<std::string, UpdateError> fetch_small(const downloads::HttpClient& client,
                                                    const std::string& url, std::size_t cap,
                                                    std::stop_token stop) {
  SmallBody body(cap);
  const auto ended = client.get(url, {}, body, stop);
  // The handler's own findings are looked at before `ended`, since a transfer that the handler
  // refused would otherwise be reported by how it ended and not by why. A status of 0 means that
  // no response head came, so that case falls through to the transport error or the cancellation.
  if (body.status_ != 0 && (body.status_ < 200 || body.status_ > 299)) {
    return std::unexpected(error_of(DownloadError::Http{body.status_}));
  }
  if (body.too_large_) {
    return std::unexpected(error_of(UpdateErrorCode::SignatureInvalid));  // not a release's list
  }
  if (!ended) return std::unexpected(error_of(DownloadError::Network{ended.error().message}));
  if (*ended == downloads::HttpEnd::Canceled) {
    return std::unexpected(error_of(UpdateErrorCode::Canceled));
  }
  return std::move(body.body_);
}

// Points `link` in `folder` at `tag` by renaming a fresh link over it: readers see the old
// target or the new one, never none.
std::expected<void, std::error_code> set_link(const fs::path& folder, std::string_view link,
                                              const std::string& tag) {
  const fs::path fresh = folder / fmt::format(".{}.new", link);
  std::error_code ec;
  // A leftover from an interrupted run would make creating the link fail, so it goes first. The
  // link holds only the tag, a relative name, so it still works when the components folder is
  // moved.
  fs::remove(fresh, ec);
  fs::create_directory_symlink(tag, fresh, ec);
  if (!ec) fs::rename(fresh, folder / link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return std::unexpected(ec);
  }
  return {};
}

// Removes the channel's builds that neither link names (pinned builds have no record and are
// left alone), and what an interrupted update left in the staging folder.
void prune(const fs::path& components_dir) {
  const fs::path folder = components_dir / folder_name(ComponentId::YtDlp);
  const auto current = managed_build(components_dir, kCurrentBuildLink);
  const auto previous = managed_build(components_dir, kPreviousBuildLink);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The link test must come first because is_directory follows links. Without it, "current"
    // itself would look like a folder with a record whose name is no build's tag, and the link
    // would be deleted.
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    if ((current && current->tag == name) || (previous && previous->tag == name)) continue;
    if (!fs::exists(entry.path() / kBuildRecord, ec)) continue;
    fs::remove_all(entry.path(), ec);
  }
  (void)platform::sync_path(folder);
}

void clear_staging(const fs::path& staging) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    if (entry.path().filename().string().starts_with(kDownloadPrefix)) {
      fs::remove_all(entry.path(), ec);
    }
  }
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The length is passed along because binary packets can contain zero bytes, at which a string
// built from the bare pointer would end.
PublicKey ytdlp_signing_key() {
  return {std::string(reinterpret_cast<const char*>(kYtdlpSigningKeyPackets),
                      sizeof kYtdlpSigningKeyPackets),
          std::string(kYtdlpSigningKeyFingerprint)};
}

std::expected<ReleaseChannel, std::string> release_channel_for_this_run() {
  ReleaseChannel channel{std::string(kDefaultYtdlpReleases), ytdlp_signing_key()};
  if (const char* base = std::getenv(kYtdlpReleasesVariable); base != nullptr && *base != '\0') {
    channel.base = base;
  }
  while (channel.base.ends_with('/')) channel.base.pop_back();
  if (const char* keyring = std::getenv(kYtdlpKeyringVariable);
      keyring != nullptr && *keyring != '\0') {
    // Once a keyring is named, a file that cannot be read or parsed is an error; falling back to
    // the built-in key would hide that the chosen key is not in use.
    std::ifstream in(keyring, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("{}: the file cannot be read", keyring));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto key = read_armored_public_key(text);
    if (!key) return std::unexpected(fmt::format("{}: {}", keyring, key.error()));
    channel.key = std::move(*key);
  }
  return channel;
}

std::optional<std::string_view> release_asset_for(std::string_view machine) {
  if (machine == "x86_64") return "yt-dlp_linux";
  if (machine == "aarch64") return "yt-dlp_linux_aarch64";
  return std::nullopt;
}

std::string this_machine() {
  utsname name{};
  // No asset is listed for "unknown", so a failed call ends as NotAvailableForPlatform and not as
  // a guess at some build.
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

// A line is a digest, one or more spaces, an optional "*" and the file name. Names are compared
// whole, so "yt-dlp_linux" does not pick up the line of "yt-dlp_linux_aarch64". Lines that do not
// fit are skipped, and the same digest listed twice is accepted.
std::optional<std::string> signed_digest(std::string_view sums, std::string_view asset) {
  std::optional<std::string> found;
  while (!sums.empty()) {
    const auto end = sums.find('\n');
    std::string_view line = sums.substr(0, end);
    sums = end == std::string_view::npos ? std::string_view() : sums.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view digest = line.substr(0, space);
    std::string_view name = line.substr(space);
    while (name.starts_with(' ')) name.remove_prefix(1);
    if (name.starts_with('*')) name.remove_prefix(1);
    if (name != asset || !is_lower_hex_digest(digest)) continue;
    if (found && *found != digest) return std::nullopt;  // two digests: trust neither
    found = std::string(digest);
  }
  return found;
}

// These names are also written to the last-check note and parsed back from it with the same table.
// Renaming one makes read_last_check return nothing for a note that still holds the old name.
std::string_view wire_name(UpdateErrorCode code) {
  return core::wire_of(kErrorCodes, code);
}

core::Json to_json(const UpdateCheck& check) {
  core::Json out = core::Json::object();
  out["current"] = core::json_or_null(check.current);
  out["updateAvailable"] = check.update_available;
  return out;
}

core::Json to_json(const LastCheck& check) {
  core::Json out = core::Json::object();
  out["at"] = check.at_ms;
  std::visit(core::Overloaded{
                 [&](const UpdateCheck& found) {
                   out["updateAvailable"] = found.update_available;
                   out["current"] = core::json_or_null(found.current);
                 },
                 [&](const UpdateError& error) {
                   out["error"] = {{"code", wire_name(error.code)}, {"message", error.message}};
                 },
             },
             check.outcome);
  return out;
}

std::optional<LastCheck> read_last_check(const fs::path& components_dir) {
  const auto json =
      read_small_json(components_dir / folder_name(ComponentId::YtDlp) / kLastCheckFile);
  if (!json || !json->is_object()) return std::nullopt;
  const auto at = json->find("at");
  if (at == json->end() || !at->is_number_integer()) return std::nullopt;
  LastCheck check{.at_ms = at->get<std::int64_t>()};
  // The presence of "error" decides which of the two outcomes the note holds. A malformed error or
  // an unknown code discards the whole note, so a failed check is not mistaken for a successful
  // one.
  if (const auto error = json->find("error"); error != json->end()) {
    if (!error->is_object()) return std::nullopt;
    const auto code = error->find("code");
    const auto message = error->find("message");
    if (code == error->end() || !code->is_string() || message == error->end() ||
        !message->is_string()) {
      return std::nullopt;
    }
    const auto parsed = core::parse_wire(kErrorCodes, code->get<std::string>());
    if (!parsed) return std::nullopt;
    check.outcome = UpdateError{*parsed, message->get<std::string>()};
    return check;
  }
  const auto available = json->find("updateAvailable");
  const auto current = json->find("current");
  if (available == json->end() || !available->is_boolean()) return std::nullopt;
  UpdateCheck found{.update_available = available->get<bool>()};
  // A null or missing "current" is accepted, since the check may have found no yt-dlp or got no
  // version from it; the field then stays empty.
  if (current != json->end() && current->is_string()) found.current = current->get<std::string>();
  check.outcome = found;
  return check;
}

// Mirrors the two branches of rollback(), so a change to one needs the same change in the other.
// Going back from a first managed build works only when PATH offers a yt-dlp, since there is no
// earlier build to link to.
bool can_roll_back(const ToolLocator& tools) {
  const fs::path& root = tools.components_dir();
  if (managed_build(root, kPreviousBuildLink)) return true;
  return managed_build(root, kCurrentBuildLink) && tools.system_ytdlp();
}

YtdlpUpdater::YtdlpUpdater(const ToolLocator& tools, const downloads::HttpClient& client,
                           ReleaseChannel channel, FreeSpace free_space, std::string machine)
    : tools_(tools),
      client_(client),
      channel_(std::move(channel)),
      free_space_(std::move(free_space)),
      machine_(std::move(machine)) {
  if (auto asset = release_asset_for(machine_)) asset_ = std::string(*asset);
}

// The list, its signature and the build are fetched by separate requests for "latest". If a new
// release appears between them, the signature or the digest no longer fits, and the update fails
// instead of mixing two releases.
std::string YtdlpUpdater::url_of(std::string_view name) const {
  return fmt::format("{}/latest/download/{}", channel_.base, name);
}

std::expected<YtdlpUpdater::Latest, UpdateError> YtdlpUpdater::fetch_latest(
    std::stop_token stop) const {
  if (!asset_) return std::unexpected(error_of(UpdateErrorCode::NotAvailableForPlatform, machine_));
  auto sums = fetch_small(client_, url_of(kSums), kMaxSumsBytes, stop);
  if (!sums) return std::unexpected(sums.error());
  auto signature = fetch_small(client_, url_of(kSumsSignature), kMaxSignatureBytes, stop);
  if (!signature) return std::unexpected(signature.error());
  // Nothing of the list is read before its signature is known to be good.
  if (auto good =
          check_detached_signature(channel_.key, *sums, *signature, tools_.search_path(), stop);
      !good) {
    // A stop can also surface as a failed check, so it is looked at first; otherwise canceling
    // could be reported, and recorded, as a bad signature.
    if (stop.stop_requested()) return std::unexpected(error_of(UpdateErrorCode::Canceled));
    return std::unexpected(
        good.error().invalid ? error_of(UpdateErrorCode::SignatureInvalid)
                             : error_of(UpdateErrorCode::UpdateFailed,
                                        "the signature cannot be checked: " + good.error().detail));
  }
  auto digest = signed_digest(*sums, *asset_);
  if (!digest) {
    return std::unexpected(error_of(UpdateErrorCode::NotAvailableForPlatform, machine_));
  }
  return Latest{std::move(*digest)};
}

std::expected<UpdateCheck, UpdateError> YtdlpUpdater::recorded(
    std::expected<UpdateCheck, UpdateError> result) {
  // Neither outcome says anything about the release, so the note of the last real result is kept.
  if (!result && (result.error().code == UpdateErrorCode::Busy ||
                  result.error().code == UpdateErrorCode::Canceled)) {
    return result;
  }
  LastCheck last{.at_ms = now_ms()};
  if (result) {
    last.outcome = *result;
  } else {
    last.outcome = result.error();
  }
  const fs::path folder = tools_.components_dir() / folder_name(ComponentId::YtDlp);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Only a note for the screens: a failure to keep it changes nothing else.
  (void)platform::write_file_atomically(folder / kLastCheckFile, to_json(last).dump(), 0644,
                                        platform::Durability::Unsynced);
  return result;
}

std::expected<UpdateCheck, UpdateError> YtdlpUpdater::check(std::stop_token stop) {
  auto latest = fetch_latest(stop);
  if (!latest) return recorded(std::unexpected(latest.error()));
  const auto in_use = tools_.locate_ytdlp();
  UpdateCheck check;
  if (in_use) check.current = program_version(*in_use, "--version", stop);
  const auto managed = managed_build(tools_.components_dir(), kCurrentBuildLink);
  // Only the managed build's digest is compared. With nothing but a system yt-dlp in use, an
  // update is therefore offered even if that program has the newest version. A managed build whose
  // record gave no digest counts as outdated too, because an empty text never equals the release's
  // 64 characters.
  check.update_available = !managed || managed->sha256 != latest->sha256;
  return recorded(check);
}

std::expected<UpdateCheck, UpdateError> YtdlpUpdater::update(const Progress& progress,
                                                             std::stop_token stop) {
  // A second caller gets Busy at once instead of waiting, and leaves the last-check note
  // untouched.
  std::unique_lock lock(guard_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(error_of(UpdateErrorCode::Busy));
  return recorded(update_locked(progress, stop));
}

std::expected<UpdateCheck, UpdateError> YtdlpUpdater::install(const Progress& progress,
                                                              std::stop_token stop) {
  // Waits for a running update where update() would answer Busy. That is why the link is tested
  // only after the lock is held: if the other run succeeded, its build is reported and nothing is
  // downloaded again.
  std::lock_guard lock(guard_);
  // An update that ran meanwhile may have installed it.
  if (managed_build(tools_.components_dir(), kCurrentBuildLink)) {
    return UpdateCheck{program_version(*tools_.locate_ytdlp(), "--version", stop), false};
  }
  return recorded(update_locked(progress, stop));
}

// Call with `guard_` held. The staging folder is emptied and the links are moved here, so a second
// run alongside would delete this one's download.
std::expected<UpdateCheck, UpdateError> YtdlpUpdater::update_locked(const Progress& progress,
                                                                    std::stop_token stop) {
  auto latest = fetch_latest(stop);
  if (!latest) return std::unexpected(latest.error());
  const fs::path& root = tools_.components_dir();
  const auto current = managed_build(root, kCurrentBuildLink);
  if (current && current->sha256 == latest->sha256) {
    return UpdateCheck{program_version(current->program, "--version", stop), false};
  }

  const fs::path folder = root / folder_name(ComponentId::YtDlp);
  const fs::path staging = root / ".staging";
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (!ec) fs::create_directories(folder, ec);
  if (ec) return std::unexpected(file_error(ec));
  clear_staging(staging);  // what a killed update left

  // A digest that starts with "0123456789abcdef" gives that text as the tag, the same rule as
  // ComponentPin::tag(). The download and the work folder both get the "yt-dlp-" prefix, by which
  // clear_staging finds them after an interrupted run.
  const std::string tag = latest->sha256.substr(0, 16);
  const fs::path download = staging / fmt::format("{}{}.download", kDownloadPrefix, tag);
  const ReleaseDownload release{.url = url_of(*asset_),
                                .target = download,
                                .space_folder = root,
                                .max_size = kMaxAssetBytes,
                                .space_factor = 2,
                                .too_long = DownloadError::Unsupported{"larger than any build"}};
  const auto received = fetch_release_file(
      client_, release, free_space_,
      [&](std::uint64_t downloaded, std::uint64_t total) {
        if (progress) progress({ComponentId::YtDlp, "yt-dlp", downloaded, total});
      },
      stop);
  if (!received) return std::unexpected(error_of(received.error()));
  // This ties the file to the signature: the signature covers only the list, and the list names
  // this digest. `fail` is not defined yet, so the download is removed here directly.
  if (received->sha256 != latest->sha256) {
    fs::remove(download, ec);
    return std::unexpected(error_of(UpdateErrorCode::ChecksumMismatch));
  }

  // The work folder becomes the build's folder by one rename; until then nothing points at it.
  const fs::path work = staging / fmt::format("{}{}", kDownloadPrefix, tag);
  const auto fail = [&](UpdateError error) {
    std::error_code ignored;
    fs::remove(download, ignored);
    fs::remove_all(work, ignored);
    return std::unexpected(std::move(error));
  };
  fs::create_directories(work, ec);
  const fs::path program = work / kYtdlpExecutable;
  if (!ec) fs::rename(download, program, ec);
  if (!ec) {
    fs::permissions(program,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  if (ec) return fail(file_error(ec));
  // The build is run while still in the staging folder, so one that cannot run on this machine is
  // dropped before a link names it. This also supplies the version for the record.
  const auto version = program_version(program, "--version", stop);
  // program_version returns nothing both after a stop and for a program that fails, so the stop is
  // tested first to tell the two apart.
  if (stop.stop_requested()) return fail(error_of(UpdateErrorCode::Canceled));
  if (!version)
    return fail(error_of(UpdateErrorCode::UpdateFailed, "the new build does not run here"));
  core::Json record = {{"sha256", latest->sha256}, {"version", *version}, {"asset", *asset_}};
  if (auto written = platform::write_file_atomically(work / kBuildRecord, record.dump(), 0644);
      !written) {
    return fail(file_error(written.error().error));
  }
  if (auto synced = platform::sync_path(work); !synced) return fail(file_error(synced.error()));

  const fs::path final_dir = folder / tag;
  fs::remove_all(final_dir, ec);  // a build of the same digest left by an earlier run
  // A rename cannot replace a folder that still has entries, so a failed removal above shows up
  // here as the error.
  fs::rename(work, final_dir, ec);
  if (ec) return fail(file_error(ec));
  (void)platform::sync_path(folder);

  // "previous" first: a crash between the two link changes leaves both naming the old build,
  // which is still a working state.
  if (current) {
    if (auto linked = set_link(folder, kPreviousBuildLink, current->tag); !linked) {
      return std::unexpected(file_error(linked.error()));
    }
  } else {
    // Without a working current build there is nothing to go back to, so an old "previous" link
    // must not survive and offer a rollback to some unrelated build.
    fs::remove(folder / kPreviousBuildLink, ec);
  }
  if (auto linked = set_link(folder, kCurrentBuildLink, tag); !linked) {
    return std::unexpected(file_error(linked.error()));
  }
  // Runs last because it deletes recorded builds that neither link names; before the links were
  // moved, that would include the new build.
  prune(root);
  return UpdateCheck{*version, false};
}

std::expected<void, UpdateError> YtdlpUpdater::rollback() {
  std::unique_lock lock(guard_, std::try_to_lock);
  if (!lock.owns_lock()) return std::unexpected(error_of(UpdateErrorCode::Busy));
  const fs::path& root = tools_.components_dir();
  const fs::path folder = root / folder_name(ComponentId::YtDlp);
  std::error_code ec;
  // The build being left is not kept: once "current" names the earlier build and "previous" is
  // gone, prune deletes the newer one. A second rollback can then only lead away from managed
  // builds, through the branch below.
  if (const auto previous = managed_build(root, kPreviousBuildLink)) {
    if (auto linked = set_link(folder, kCurrentBuildLink, previous->tag); !linked) {
      return std::unexpected(file_error(linked.error()));
    }
    fs::remove(folder / kPreviousBuildLink, ec);
  } else if (managed_build(root, kCurrentBuildLink) && tools_.system_ytdlp()) {
    // With the link gone, locate_ytdlp goes on to the pinned build and then to PATH. The system
    // program is required beforehand so that this step does not leave the user without a yt-dlp.
    fs::remove(folder / kCurrentBuildLink, ec);
    if (ec) return std::unexpected(file_error(ec));
  } else {
    return std::unexpected(error_of(UpdateErrorCode::NothingToRollBack));
  }
  prune(root);
  return {};
}

}  // namespace lumeroa::extractor
