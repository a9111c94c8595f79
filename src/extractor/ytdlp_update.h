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

#include "core/json.h"
#include "downloads/http_client.h"
#include "extractor/openpgp_key.h"
#include "extractor/release_download.h"
#include "extractor/tool_locator.h"

namespace lumeroa::extractor {

struct ComponentProgress;

// The update channel: yt-dlp's own releases, trusted only through the SHA2-256SUMS file that
// each release publishes with a detached signature by yt-dlp's signing key.
inline constexpr std::string_view kDefaultYtdlpReleases =
    "https://github.com/yt-dlp/yt-dlp/releases";
// For tests only: a base replacing the releases address (plain http allowed, e.g. a loopback
// server laid out like the release site), and a file holding an armored public key that
// replaces the embedded signing key as the trust anchor.
inline constexpr const char* kYtdlpReleasesVariable = "LUMEROA_YTDLP_RELEASES";
inline constexpr const char* kYtdlpKeyringVariable = "LUMEROA_YTDLP_KEYRING";

// yt-dlp's signing key as built into the program (its fingerprint is checked by the build).
PublicKey ytdlp_signing_key();

struct ReleaseChannel {
  std::string base;  // files are fetched from {base}/latest/download/{name}
  PublicKey key;     // the only key whose signature is accepted
};
// The default channel, or the test overrides when they are set. A keyring file that cannot be
// read or holds no usable key is an error, never a silent fall-back to the real key.
std::expected<ReleaseChannel, std::string> release_channel_for_this_run();

// The release asset built for a machine (`uname -m`): "yt-dlp_linux" for x86_64,
// "yt-dlp_linux_aarch64" for aarch64; nothing for any other.
std::optional<std::string_view> release_asset_for(std::string_view machine);
std::string this_machine();

// The digest that a "sha256sum"-style list ("<64 hex>  <name>", the name optionally after "*")
// gives for `asset`: 64 lower-case hexadecimal characters, or nothing when the list has no
// well-formed line for exactly that name (or names it twice with different digests).
std::optional<std::string> signed_digest(std::string_view sums, std::string_view asset);

enum class UpdateErrorCode {
  SignatureInvalid,
  ChecksumMismatch,
  Network,
  DiskFull,
  NotAvailableForPlatform,
  Busy,
  UpdateFailed,
  NothingToRollBack,
  Canceled,
};
// "signature_invalid", "checksum_mismatch", "network", "disk_full",
// "not_available_for_platform", "busy", "update_failed", "nothing_to_roll_back", "canceled":
// the codes the screens receive.
std::string_view wire_name(UpdateErrorCode code);

struct UpdateError {
  UpdateErrorCode code = UpdateErrorCode::UpdateFailed;
  std::string message;  // a sentence for the user

  bool operator==(const UpdateError&) const = default;
};

// What a check found: the version in use (what the program says), and whether the signed
// latest build differs from the managed build in use (always true while the system's program
// or a pinned build is used: the channel's build then replaces it).
struct UpdateCheck {
  std::optional<std::string> current;
  bool update_available = false;

  bool operator==(const UpdateCheck&) const = default;
};
// {"current": text or null, "updateAvailable": bool}
core::Json to_json(const UpdateCheck& check);

// The last check's outcome, kept across runs in C/yt-dlp/last-check.json.
struct LastCheck {
  std::int64_t at_ms = 0;  // milliseconds since 1970 (UTC)
  std::variant<UpdateCheck, UpdateError> outcome;

  bool operator==(const LastCheck&) const = default;
};
// {"at", "updateAvailable", "current"} or {"at", "error": {"code", "message"}}
core::Json to_json(const LastCheck& check);
std::optional<LastCheck> read_last_check(const std::filesystem::path& components_dir);

// Whether a rollback has somewhere to go: a previous managed build, or (from the only managed
// build) the system's program.
bool can_roll_back(const ToolLocator& tools);

// Checks for, installs and rolls back yt-dlp builds from the release channel. Installs land in
// the components folder beside earlier ones and take effect by one atomic link change; the
// build in use before is kept for one rollback. Thread-safe; one update or rollback at a time.
class YtdlpUpdater {
 public:
  using Progress = std::function<void(const ComponentProgress&)>;

  // `tools` gives the components folder and PATH; `client` is the patient client meant for
  // release downloads. Both must outlive the updater.
  YtdlpUpdater(const ToolLocator& tools, const downloads::HttpClient& client,
               ReleaseChannel channel, FreeSpace free_space = platform::free_space,
               std::string machine = this_machine());
  YtdlpUpdater(const YtdlpUpdater&) = delete;
  YtdlpUpdater& operator=(const YtdlpUpdater&) = delete;

  // Whether the channel has a build for this machine.
  bool available() const { return asset_.has_value(); }

  // Fetches and verifies the signed list, and compares. Downloads nothing else. Recorded as
  // the last check, failures too.
  std::expected<UpdateCheck, UpdateError> check(std::stop_token stop = {});
  // Installs the latest signed build unless it is the one in use ("up to date": nothing is
  // downloaded). `Busy` while another update or rollback runs. Recorded as the last check.
  std::expected<UpdateCheck, UpdateError> update(const Progress& progress,
                                                 std::stop_token stop = {});
  // The same, but waits for a running update instead of failing (installing a missing yt-dlp).
  std::expected<UpdateCheck, UpdateError> install(const Progress& progress,
                                                  std::stop_token stop = {});
  // Goes back to the previous managed build (which then is the only one), or from the only
  // managed build to the system's program. `Busy` while an update runs.
  std::expected<void, UpdateError> rollback();

 private:
  struct Latest {
    std::string sha256;
  };
  std::expected<Latest, UpdateError> fetch_latest(std::stop_token stop) const;
  std::expected<UpdateCheck, UpdateError> update_locked(const Progress& progress,
                                                        std::stop_token stop);
  std::expected<UpdateCheck, UpdateError> recorded(std::expected<UpdateCheck, UpdateError> result);
  std::string url_of(std::string_view name) const;

  const ToolLocator& tools_;
  const downloads::HttpClient& client_;
  ReleaseChannel channel_;
  FreeSpace free_space_;
  std::optional<std::string> asset_;
  std::string machine_;
  std::mutex guard_;  // held for a whole update or rollback
};

}  // namespace lumeroa::extractor
