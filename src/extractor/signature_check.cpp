// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/signature_check.h"

#include <fcntl.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "extractor/tool_locator.h"
#include "platform/child_process.h"
#include "platform/fd.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;
using platform::ChildProcess;

namespace {

// With "--status-fd 1" the status lines arrive on standard output, and this prefix tells them from
// any other text there.
constexpr std::string_view kStatusPrefix = "[GNUPG:] ";

// A private folder that is removed with everything in it when the object goes.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, std::string> create() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X in place, so after the call `pattern` holds the real folder name
    // that is returned below.
    std::string pattern = (base / "lumeroa-verify-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {  // mkdtemp makes it 0700
      return std::unexpected(
          fmt::format("no private temporary folder: {}",
                      std::error_code(errno, std::generic_category()).message()));
    }
    return PrivateFolder(fs::path(pattern));
  }
  // The exchange leaves the source with an empty path, which its destructor skips. Without that,
  // moving the object out of `create` would delete the folder while the new owner still needs it.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor;
    // the failure is ignored.
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// O_EXCL makes the call fail when the name already exists, so the bytes never go into an earlier
// file. Errors give only the file name, not the whole path.
std::expected<void, std::string> write_private(const fs::path& path, std::string_view bytes) {
  platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(path.filename().string() + " cannot be written");
  if (auto written = platform::write_all(fd.get(), bytes); !written) {
    return std::unexpected(path.filename().string() + ": " + written.error().message());
  }
  return {};
}

// Splits at spaces without producing empty fields: "A  B" gives "A" and "B". The results are views
// into `line`, so its text must outlive them.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const auto space = line.find(' ');
    if (space != 0) fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return fields;
}

// Reads gpgv's status lines: exactly one signature, and it is good and valid, by `fingerprint`.
std::expected<void, std::string> judge_status(std::string_view status,
                                              std::string_view fingerprint) {
  int signatures = 0;
  int valid = 0;
  bool good = false;
  std::string signer;
  while (!status.empty()) {
    const auto end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    // A last line without a line end has to empty `status` here: npos + 1 wraps to 0, and the same
    // line would be read again without end.
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);
    if (!line.starts_with(kStatusPrefix)) continue;
    const auto fields = fields_of(line.substr(kStatusPrefix.size()));
    if (fields.empty()) continue;
    const std::string_view keyword = fields.front();
    if (keyword == "NEWSIG") {
      ++signatures;
    } else if (keyword == "GOODSIG") {
      good = true;
    } else if (keyword == "VALIDSIG") {
      // The keyword counts as a field, so a line with all ten arguments has 11. A shorter one
      // lacks the primary fingerprint, and the first argument, the signing key's own, is taken
      // instead.
      ++valid;
      // The last field is the primary key's fingerprint (the signing key may be a subkey).
      signer = fields.size() >= 11 ? std::string(fields.back())
                                   : std::string(fields.size() > 1 ? fields[1] : "");
    } else if (keyword == "BADSIG" || keyword == "ERRSIG" || keyword == "EXPSIG" ||
               keyword == "EXPKEYSIG" || keyword == "REVKEYSIG" || keyword == "NO_PUBKEY") {
      return std::unexpected(fmt::format("gpgv reported {}", keyword));
    }
  }
  // Empty output ends here too, with a count of 0.
  if (signatures != 1)
    return std::unexpected(fmt::format("{} signatures instead of one", signatures));
  if (!good || valid != 1) return std::unexpected("no good signature");
  // Only the signer is normalized, so `fingerprint` must already be in the form
  // `normalize_fingerprint` returns.
  if (normalize_fingerprint(signer) != fingerprint) {
    return std::unexpected(fmt::format("signed by {}, not by the trusted key", signer));
  }
  return {};
}

}  // namespace

// Writes the key, data and signature into a private folder, runs gpgv on them and judges its
// status lines. Failures with `invalid` false mean the check could not be carried out; `invalid`
// true means gpgv ran to its end and its result was not accepted.
std::expected<void, SignatureFailure> check_detached_signature(const PublicKey& key,
                                                               std::string_view data,
                                                               std::string_view signature,
                                                               std::string_view path_value,
                                                               std::stop_token stop) {
  const auto unavailable = [](std::string detail) {
    return std::unexpected(SignatureFailure{.invalid = false, .detail = std::move(detail)});
  };
  const auto gpgv = find_on_path("gpgv", path_value);
  if (!gpgv) return unavailable("gpgv (GnuPG) is not installed");
  // This object must live until gpgv has finished, since its destructor removes the files gpgv
  // reads. Every early return cleans up the same way.
  auto folder = PrivateFolder::create();
  if (!folder) return unavailable(folder.error());
  const fs::path keyring = folder->path() / "trusted.gpg";
  const fs::path data_file = folder->path() / "data";
  const fs::path signature_file = folder->path() / "data.sig";
  for (const auto& [path, bytes] :
       {std::pair{keyring, std::string_view(key.packets)}, std::pair{data_file, data},
        std::pair{signature_file, signature}}) {
    if (auto written = write_private(path, bytes); !written) return unavailable(written.error());
  }

  // --homedir keeps gpgv away from the user's keyrings and options; --keyring with a path
  // names our one key as the only trusted one.
  auto child = ChildProcess::spawn(
      {gpgv->string(), "--homedir", folder->path().string(), "--status-fd", "1", "--keyring",
       keyring.string(), signature_file.string(), data_file.string()},
      {.capture_stdout = true, .capture_stderr = true});
  if (!child) return unavailable("gpgv cannot be started: " + child.error().message());
  constexpr auto kLimit = std::chrono::seconds(30);
  // One deadline covers both reading and waiting, so together they get 30 seconds, not 30 each.
  const auto deadline = ChildProcess::Clock::now() + kLimit;
  // Output is read before the wait because a child blocked on a full pipe would never exit.
  const auto output = (*child)->read(256 * 1024, deadline, stop);
  const auto exit = (*child)->wait(deadline, stop);
  if (!exit) return unavailable("gpgv did not finish");
  if (output.end != platform::ReadEnd::Complete) return unavailable("gpgv's output was not read");

  // The status lines are judged before the exit code so that the detail can name the cause, such
  // as "gpgv reported BADSIG", instead of a bare number.
  const auto judged = judge_status(output.out, key.fingerprint);
  if (!judged) return std::unexpected(SignatureFailure{.invalid = true, .detail = judged.error()});
  // Accepted status lines are not enough: gpgv must also exit with success.
  if (!exit->success()) {
    return std::unexpected(SignatureFailure{
        .invalid = true, .detail = fmt::format("gpgv exited with {}", exit->code)});
  }
  return {};
}

}  // namespace lumeroa::extractor
