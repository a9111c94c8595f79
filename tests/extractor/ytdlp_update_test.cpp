// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/ytdlp_update.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "extractor/components.h"
#include "extractor/openpgp_key.h"
#include "extractor/tool_versions.h"
#include "fixtures/digest.h"
#include "fixtures/release_site.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::HttpClient;
using lumeroa::testing::fake_extractor;
using lumeroa::testing::read_file;
using lumeroa::testing::ReleaseSite;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestSigner;
using lumeroa::testing::write_file;

// --- reading keys and lists ---

TEST(OpenPgpKey, ReadsArmoredKeysAndTheirFingerprints) {
  // The key is generated by the fixture, so its fingerprint is known independently of the parser
  // under test.
  TestSigner signer;
  const auto key = read_armored_public_key(signer.armored_public_key());
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->fingerprint, signer.fingerprint());
  // The embedded key is yt-dlp's, whose fingerprint the build also checked.
  EXPECT_EQ(ytdlp_signing_key().fingerprint, "AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
  // Spaces are dropped and letters raised to upper case, so fingerprints written in groups compare
  // equal to the compact form.
  EXPECT_EQ(normalize_fingerprint("ac0c bbe6 848d"), "AC0CBBE6848D");

  std::string armored = signer.armored_public_key();
  // A blank line ends the armor headers. Adding 2 steps over both newlines, so body is the index
  // of the first Base64 character.
  const auto body = armored.find("\n\n") + 2;
  std::string flipped = armored;
  // Swaps in another valid Base64 character, so the text still decodes and the damage shows only
  // in the checksum. The condition guarantees a real change even if the character was already 'A'.
  flipped[body + 10] = flipped[body + 10] == 'A' ? 'B' : 'A';
  const struct {
    std::string what;
    std::string text;
  } bad[] = {
      {"no block", "hello"},
      {"no end line", armored.substr(0, armored.find("-----END"))},
      {"a changed character (armor checksum)", flipped},
      {"not Base64", armored.substr(0, body) + "!!!!\n" + armored.substr(body)},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(read_armored_public_key(c.text).has_value()) << c.what;
  }
}

// The name has to match in full: the "yt-dlp" line in the first row comes earlier and is a prefix
// of the wanted name, but its digest is not taken.
TEST(SignedDigest, FindsExactlyTheAssetsLine) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // A repeated line is accepted when both digests agree and refused when they differ, so the order
  // of lines never decides which digest is used.
  const struct {
    std::string sums;
    std::optional<std::string> digest;
  } cases[] = {
      {a + "  yt-dlp\n" + b + "  yt-dlp_linux\n", b},
      {a + " *yt-dlp_linux\r\n", a},                                    // binary marker, CRLF
      {b + "  yt-dlp_linux_aarch64\n", std::nullopt},                   // only a longer name
      {std::string(64, 'A') + "  yt-dlp_linux\n", std::nullopt},        // not lower case
      {a.substr(1) + "  yt-dlp_linux\n", std::nullopt},                 // too short
      {a + "  yt-dlp_linux\n" + b + "  yt-dlp_linux\n", std::nullopt},  // two answers
      {a + "  yt-dlp_linux\n" + a + "  yt-dlp_linux\n", a},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_digest(c.sums, "yt-dlp_linux"), c.digest) << c.sums;
  EXPECT_EQ(release_asset_for("x86_64"), "yt-dlp_linux");
  EXPECT_EQ(release_asset_for("aarch64"), "yt-dlp_linux_aarch64");
  // An unlisted machine gets no asset name at all, which the updater reports as
  // NotAvailableForPlatform.
  EXPECT_EQ(release_asset_for("riscv64"), std::nullopt);
}

// --- the update channel against a release site ---

class YtdlpUpdateTest : public ::testing::Test {
 protected:
  // Both key pairs are shared by the whole suite. Releases are published with signer_, whose key
  // the updater trusts; stranger_ only makes signatures that have to be refused.
  static void SetUpTestSuite() {
    signer_ = new TestSigner();
    stranger_ = new TestSigner();
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete stranger_;
  }

  // The read timeout makes a stalled transfer fail instead of hanging the test.
  YtdlpUpdateTest() : client_(*HttpClient::create({.read_timeout = 10s})) {
    // gpgv is all the PATH offers, unless a test adds the system's yt-dlp.
    fs::create_directories(tools_bin());
    const auto gpgv = find_on_path("gpgv", std::getenv("PATH"));
    // Without gpgv on the host no link is made, and the fixture itself still sets up.
    if (gpgv) fs::create_symlink(*gpgv, tools_bin() / "gpgv");
    site_.publish(*signer_, fake_extractor("2099.01.01"));
  }

  fs::path components() const { return temp_ / "components"; }
  fs::path tools_bin() const { return temp_ / "bin"; }
  // The version is older than those published here, so with this program in use an update is on
  // offer. Call it at any point in a test; it writes into the folder that the locator searches.
  void add_system_ytdlp() {
    write_file(tools_bin() / "yt-dlp", fake_extractor("2023.03.04"));
    fs::permissions(tools_bin() / "yt-dlp", fs::perms::owner_all);
  }

  // Rebuilds the locator and the updater, in that order because the second is built from the
  // first. What is installed on disk stays, so a second call acts like a new run of the program.
  // The machine name is fixed here and selects the asset.
  YtdlpUpdater& updater(std::string machine = "x86_64") {
    // With no pins, a managed yt-dlp can only be one that the update channel installed.
    tools_.emplace(components(), std::vector<ComponentPin>{}, tools_bin().string());
    updater_.emplace(
        *tools_, *client_,
        ReleaseChannel{site_.base(), *read_armored_public_key(signer_->armored_public_key())},
        platform::free_space, std::move(machine));
    return *updater_;
  }
  // Valid only after updater() has been called, because tools_ is empty until then.
  const ToolLocator& tools() const { return *tools_; }
  // What the yt-dlp in use says it is.
  std::string program_in_use() const {
    // Runs the program that was found, so the answer comes from the file itself and not from a
    // record. "none" means no program was found, "?" that it gave no version.
    const auto path = tools_->locate_ytdlp();
    return path ? program_version(*path, "--version").value_or("?") : "none";
  }

  // Every entry under the components folder, links with their targets and files with their
  // content; the last check's note is left out.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> entries;
    // With an error code, a components folder that does not exist yet yields an empty map instead
    // of an exception.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(components(), ec);
         it != fs::recursive_directory_iterator(); ++it) {
      // Relative keys keep the random name of the temporary folder out of the comparison.
      const auto relative = fs::relative(it->path(), components()).string();
      // A failed update writes this note as well, so including it would make every
      // before-and-after comparison differ.
      if (relative == "yt-dlp/last-check.json") continue;
      // Links are tested first because is_regular_file() follows them and would record a linked
      // file's content instead of the link.
      if (it->is_symlink()) {
        entries[relative] = "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_regular_file()) {
        entries[relative] = read_file(it->path());
      } else {
        // Folders get an entry too, so an empty one left behind by a failed install shows up as a
        // difference.
        entries[relative] = "/";
      }
    }
    return entries;
  }

  static TestSigner* signer_;
  static TestSigner* stranger_;
  // Members are destroyed in reverse order, so the updater goes before the locator, client, site
  // and folder it was set up with.
  TempDir temp_;
  ReleaseSite site_;
  std::unique_ptr<HttpClient> client_;
  std::optional<ToolLocator> tools_;
  std::optional<YtdlpUpdater> updater_;
};
TestSigner* YtdlpUpdateTest::signer_ = nullptr;
TestSigner* YtdlpUpdateTest::stranger_ = nullptr;

TEST_F(YtdlpUpdateTest, AnUpdateInstallsTheSignedBuildAndTheNextRunUsesIt) {
  add_system_ytdlp();
  auto& channel = updater();
  EXPECT_EQ(status_list(tools())[0].source, ToolSource::System);

  const auto checked = channel.check();
  ASSERT_TRUE(checked.has_value()) << checked.error().message;
  // The version is the one in use, not the one on offer: 2023.03.04 with an update available here,
  // then 2099.01.01 with none after the update.
  EXPECT_EQ(*checked, (UpdateCheck{"2023.03.04", true}));
  EXPECT_EQ(site_.asset_requests(), 0u);  // a check downloads nothing but the list

  std::vector<ComponentProgress> reports;
  const auto updated = channel.update([&](const ComponentProgress& p) { reports.push_back(p); });
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(*updated, (UpdateCheck{"2099.01.01", false}));
  ASSERT_FALSE(reports.empty());
  // The last report has to show all bytes done, so the same size is expected as both progress and
  // total.
  const auto size = fake_extractor("2099.01.01").size();
  EXPECT_EQ(reports.back(), (ComponentProgress{ComponentId::YtDlp, "yt-dlp", size, size}));

  const auto status = status_list(tools())[0];
  EXPECT_EQ(status.version, "2099.01.01");
  EXPECT_EQ(status.source, ToolSource::Managed);
  EXPECT_EQ(status.path, tools().locate_ytdlp());
  EXPECT_TRUE(status.can_rollback);  // back to the system's
  ASSERT_TRUE(status.last_check.has_value());
  EXPECT_EQ(std::get<UpdateCheck>(status.last_check->outcome), (UpdateCheck{"2099.01.01", false}));
  // Compares the installed file byte for byte with what the site published.
  EXPECT_EQ(read_file(*status.path), fake_extractor("2099.01.01"));
  // Nothing is left in the staging folder.
  EXPECT_TRUE(fs::is_empty(components() / ".staging"));

  // Up to date: only the signed list is fetched again.
  const auto again = channel.update({});
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->update_available);
  // Still the one request from the first update, so the second call stopped after reading the
  // list.
  EXPECT_EQ(site_.asset_requests(), 1u);
  EXPECT_EQ(channel.check().value(), (UpdateCheck{"2099.01.01", false}));
}

TEST_F(YtdlpUpdateTest, NothingChangesWhenTheReleaseCannotBeTrusted) {
  add_system_ytdlp();
  ASSERT_TRUE(updater().update({}).has_value());  // a managed build that must stay as it is
  // A newer release than the installed one, so each case has something to install and must refuse
  // it for its own reason.
  site_.publish(*signer_, fake_extractor("2100.02.02"));
  const auto before = snapshot();
  // Kept so that a case can alter the genuine list, or have the stranger sign exactly the same
  // text.
  const std::string sums = site_.served("SHA2-256SUMS");
  const std::string good_asset = fake_extractor("2100.02.02");

  // Each row breaks one thing. The extra line in the list leaves the asset's own digest correct,
  // so only the signature can catch it; the stranger's signature covers the right text, so only
  // the key is wrong.
  const struct {
    std::string what;
    std::function<void()> tamper;
    UpdateErrorCode code;
  } cases[] = {
      {"an asset changed after signing",
       [&] { site_.replace("yt-dlp_linux", good_asset + "# one more line\n"); },
       UpdateErrorCode::ChecksumMismatch},
      {"a list changed after signing",
       [&] { site_.replace("SHA2-256SUMS", sums + std::string(64, 'f') + "  extra\n"); },
       UpdateErrorCode::SignatureInvalid},
      {"a list signed by another key",
       [&] { site_.replace("SHA2-256SUMS.sig", stranger_->sign(sums)); },
       UpdateErrorCode::SignatureInvalid},
      {"no signature at all", [&] { site_.replace("SHA2-256SUMS.sig", "not a signature"); },
       UpdateErrorCode::SignatureInvalid},
      {"a connection dropped in the asset", [&] { site_.cut_assets_after(40); },
       UpdateErrorCode::Network},
      {"no build for this machine",
       [&] { site_.replace("yt-dlp_linux", good_asset); },  // the machine is the problem
       UpdateErrorCode::NotAvailableForPlatform},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous row: the cut is lifted, and publishing again restores the asset, the
    // list and its signature together.
    site_.cut_assets_after(std::nullopt);
    site_.publish(*signer_, good_asset);
    c.tamper();
    // A new updater for each row, since the machine name can only be given when it is built.
    auto& channel =
        updater(c.code == UpdateErrorCode::NotAvailableForPlatform ? "riscv64" : "x86_64");
    const auto updated = channel.update({});
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error().code, c.code);
    EXPECT_TRUE(updated.error().message.ends_with("Nothing was installed."))
        << updated.error().message;
    // Covers links as well as files: neither "current" nor any build may have changed, and no
    // partial download may remain.
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(program_in_use(), "2099.01.01");
    // The failure is the last check's result.
    const auto last = read_last_check(components());
    ASSERT_TRUE(last.has_value());
    // The error is read back from disk and compared whole, so both code and message have to
    // survive being stored.
    EXPECT_EQ(std::get<UpdateError>(last->outcome), updated.error());
  }
  site_.cut_assets_after(std::nullopt);
  site_.publish(*signer_, good_asset);
  // The same release installs once it is intact, so the refusals above left nothing behind that
  // blocks a later update.
  EXPECT_EQ(updater().update({}).value(), (UpdateCheck{"2100.02.02", false}));

  // The sentence the screens show for a bad signature.
  site_.replace("SHA2-256SUMS.sig", stranger_->sign(sums));
  // check() verifies the signature too, so a bad list is refused before any download is attempted.
  EXPECT_EQ(updater().check().error(),
            (UpdateError{UpdateErrorCode::SignatureInvalid,
                         "The update's signature does not match yt-dlp's signing key. Nothing "
                         "was installed."}));
}

TEST_F(YtdlpUpdateTest, RollbackGoesBackOneBuildThenToTheSystemsProgram) {
  auto& channel = updater();
  // Nothing is installed yet and the tools folder holds no yt-dlp, so there is neither an earlier
  // build nor a system program.
  EXPECT_EQ(channel.rollback().error().code, UpdateErrorCode::NothingToRollBack);
  ASSERT_TRUE(channel.update({}).has_value());
  // The only managed build, and no system program to go back to.
  EXPECT_FALSE(can_roll_back(tools()));
  EXPECT_EQ(channel.rollback().error().code, UpdateErrorCode::NothingToRollBack);

  site_.publish(*signer_, fake_extractor("2100.02.02"));
  ASSERT_TRUE(channel.update({}).has_value());
  EXPECT_EQ(program_in_use(), "2100.02.02");
  EXPECT_TRUE(can_roll_back(tools()));
  ASSERT_TRUE(channel.rollback().has_value());
  EXPECT_EQ(program_in_use(), "2099.01.01");
  // The build rolled back from is gone; one build remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(components() / "yt-dlp"), {}),
            3);  // the build, "current" and the last check
  // A rollback cannot be undone by another one: 2100.02.02 was deleted, and 2099.01.01 has no
  // build before it.
  EXPECT_EQ(channel.rollback().error().code, UpdateErrorCode::NothingToRollBack);

  // The locator was built before this program existed and still finds it, so the search happens at
  // the time of the call.
  add_system_ytdlp();
  ASSERT_TRUE(channel.rollback().has_value());
  EXPECT_EQ(tools().ytdlp_source(), ToolSource::System);
  EXPECT_EQ(program_in_use(), "2023.03.04");
  // With the system's program in use there is no managed build left to leave.
  EXPECT_FALSE(can_roll_back(tools()));
}

TEST_F(YtdlpUpdateTest, TwoUpdatesAtOnceOneRunsTheOtherIsBusy) {
  auto& channel = updater();
  // Held assets stop the first update in the middle of its download, which keeps it running for as
  // long as the test needs.
  site_.hold_assets();
  // Written by the thread and read only after join(), so it needs no lock.
  std::expected<UpdateCheck, UpdateError> first;
  std::thread running([&] { first = channel.update({}); });
  while (site_.held_requests() == 0) std::this_thread::sleep_for(5ms);
  // Has to return at once: if it waited for its turn, the test would hang, because the assets are
  // released only further down.
  const auto second = channel.update({});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, UpdateErrorCode::Busy);
  EXPECT_EQ(channel.rollback().error().code, UpdateErrorCode::Busy);
  // Must come before join(), since the running update cannot finish while its download is held.
  site_.release_assets();
  running.join();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(site_.asset_requests(), 1u);
  // The busy answer did not replace the last check's result.
  EXPECT_TRUE(std::holds_alternative<UpdateCheck>(read_last_check(components())->outcome));
}

TEST_F(YtdlpUpdateTest, InstallingAMissingExtractorUsesTheChannel) {
  auto& channel = updater();
  // updater() has to run first, as above, because tools() refers to the locator it creates.
  ComponentInstaller installer(tools(), *client_, platform::free_space, &channel);
  // With both programs on PATH, yt-dlp is the only component missing, so the installer's work goes
  // through the channel alone.
  write_file(tools_bin() / "ffmpeg", "#!/bin/sh\n");
  write_file(tools_bin() / "ffprobe", "#!/bin/sh\n");
  fs::permissions(tools_bin() / "ffmpeg", fs::perms::owner_all);
  fs::permissions(tools_bin() / "ffprobe", fs::perms::owner_all);
  const auto installed = installer.install_missing({});
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ((*installed)[0].source, ToolSource::Managed);
  EXPECT_EQ((*installed)[0].version, "2099.01.01");

  // A failure is reported with the channel's sentence.
  fs::remove_all(components());
  // Wrong in both key and text. The components folder was removed just before, so yt-dlp is
  // missing again and the installer has to ask the channel.
  site_.replace("SHA2-256SUMS.sig", stranger_->sign("other"));
  const auto refused = installer.install_missing({});
  ASSERT_FALSE(refused.has_value());
  // The installer puts the component's name in front and passes on the channel's sentence
  // unchanged.
  EXPECT_EQ(refused.error().message(),
            "yt-dlp: The update's signature does not match yt-dlp's signing key. Nothing was "
            "installed.");
}

}  // namespace
}  // namespace lumeroa::extractor
