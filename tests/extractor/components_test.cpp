// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/components.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "extractor/archive.h"
#include "fixtures/digest.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::DownloadError;
using downloads::HttpClient;
using lumeroa::testing::read_file;
using lumeroa::testing::sha256_hex;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::TestResponse;
using lumeroa::testing::write_file;

// Builds text that repeats only after 338 bytes: the i / 13 term shifts the pattern by two letters
// every 26 bytes, so a misplaced block does not easily match. With seed 'a' it starts "aho"
// (offsets 0, 7, 14). The result depends on size and seed alone, so a test can call it again to
// get the expected content instead of keeping a copy.
std::string content_of(std::size_t size, char seed = 'a') {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + (i * 7 + i / 13) % 26);
  return out;
}

// Writes a small script and marks it executable, which is enough to count as an installed tool.
// Callers pass paths in folders they have not created, so they rely on write_file to make the
// parents.
void make_program(const fs::path& path) {
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
}

// --- archives made at test time ---

enum class EntryType { File, Folder, Symlink, Hardlink };
// One archive member for write_archive. For a folder, data is ignored.
struct Entry {
  std::string name;
  EntryType type = EntryType::File;
  std::string data;  // file content, or the target of a link
};

// Writes the entries in the given order with libarchive, duplicates included, since a repeated
// name is one of the tested cases. It returns void because the ASSERT macros leave the function
// with a plain return; a failure is recorded there, but the caller carries on. The stored flag has
// an effect for Zip only.
void write_archive(const fs::path& path, ArchiveFormat format, const std::vector<Entry>& entries,
                   bool stored = false) {
  archive* writer = archive_write_new();
  if (format == ArchiveFormat::Zip) {
    archive_write_set_format_zip(writer);
    // Without compression the file content appears byte for byte in the archive, which lets a test
    // find and alter it there.
    if (stored) archive_write_zip_set_compression_store(writer);
  } else {
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_xz(writer);
  }
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0755);
    const bool file = e.type == EntryType::File;
    // A hard link has no file type of its own: it is written as a regular entry, and the target
    // set below is what makes it a link.
    archive_entry_set_filetype(entry, e.type == EntryType::Folder    ? AE_IFDIR
                                      : e.type == EntryType::Symlink ? AE_IFLNK
                                                                     : AE_IFREG);
    if (e.type == EntryType::Symlink) archive_entry_set_symlink(entry, e.data.c_str());
    if (e.type == EntryType::Hardlink) archive_entry_set_hardlink(entry, e.data.c_str());
    // The header carries the size, so it must be set before archive_write_header. Links and
    // folders have no data after their header, hence 0, even though a link's target is held in
    // data.
    archive_entry_set_size(entry, file ? static_cast<la_int64_t>(e.data.size()) : 0);
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
    if (file) archive_write_data(writer, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the end of the archive; the file is not complete for
  // a reader before this.
  ASSERT_EQ(archive_write_close(writer), ARCHIVE_OK);
  archive_write_free(writer);
}

// The names of what a folder holds; links are marked so that they cannot pass for files.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  // Looks at one level only, and throws if the folder does not exist. A check that a listing is
  // empty therefore also shows that the folder is there.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    // The link test comes first because is_directory follows links, so a link to a folder would
    // otherwise be listed as a folder.
    names.insert(entry.is_symlink() ? name + " (link)" : entry.is_directory() ? name + "/" : name);
  }
  return names;
}

const char* format_name(ArchiveFormat format) {
  return format == ArchiveFormat::Zip ? "zip" : "tar.xz";
}

// Pins down which archive paths are chosen and what file name they yield; nullopt means the entry
// is skipped. The last folder must be exactly "bin", while the program and ".so" names match in
// any letter case. Backslashes count as separators, and absolute paths or paths with ".." are
// refused even when the rest would match.
TEST(FfmpegEntryTest, TakesOnlyTheBuildsFilesFromItsBinFolder) {
  const struct {
    std::string name;
    std::optional<std::string> file;
  } cases[] = {
      {"build/bin/ffmpeg", "ffmpeg"},
      {"bin/ffprobe", "ffprobe"},
      {"build/bin/FFMPEG", "FFMPEG"},  // letter case ignored for the choice, kept for the file
      {"build/bin/libavcodec.so.61", "libavcodec.so.61"},
      {"build/bin/libavutil.SO", "libavutil.SO"},
      {"build\\bin\\ffprobe", "ffprobe"},
      {"build/doc/ffmpeg", std::nullopt},
      {"build/BIN/ffmpeg", std::nullopt},
      {"build/bin/presets/x.so", std::nullopt},
      {"build/bin/ffplay", std::nullopt},
      {"build/bin/ffmpeg.exe", std::nullopt},
      {"build/bin/libavcodec.a", std::nullopt},
      {"ffmpeg", std::nullopt},
      {"build/bin/", std::nullopt},
      {"../bin/ffmpeg", std::nullopt},
      {"build/bin/../ffmpeg", std::nullopt},
      {"build/bin/..so", std::nullopt},
      {"/usr/bin/ffmpeg", std::nullopt},
      {"\\bin\\ffmpeg", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ffmpeg_entry_file_name(c.name), c.file);
  }
}

// Runs the same entries through both formats, mixing wanted files with entries whose names or
// types must keep them out.
TEST(ArchiveTest, ExtractsRegularFilesFromBinFlatIntoTheWorkFolder) {
  for (const auto format : {ArchiveFormat::Zip, ArchiveFormat::TarXz}) {
    SCOPED_TRACE(format_name(format));
    TempDir temp;
    // Several entries have an acceptable name but the wrong type: two symbolic links and a folder
    // called libswscale.so. The lower-case ffprobe link sits beside the real FFPROBE, so
    // extracting it would show up in the listing as "ffprobe (link)". ffmpeg occurs twice to
    // settle which copy wins.
    std::vector<Entry> entries{
        {"build/", EntryType::Folder},
        {"build/bin/", EntryType::Folder},
        {"build/bin/ffmpeg", EntryType::File, "old ffmpeg"},
        {"build/bin/FFPROBE", EntryType::File, "ffprobe"},
        {"build/bin/libavutil.so.59", EntryType::File, "library"},
        {"build/doc/ffmpeg", EntryType::File, "manual"},
        {"build/bin/libavutil.so", EntryType::Symlink, "libavutil.so.59"},
        {"build/bin/ffprobe", EntryType::Symlink, "/etc/passwd"},
        {"build/bin/libswscale.so", EntryType::Folder},
        {"../bin/libclimb.so", EntryType::File, "outside"},
        {"/tmp/bin/libroot.so", EntryType::File, "outside"},
        {"build/bin/ffmpeg", EntryType::File, "new ffmpeg"},
    };
    // Zip has no hard link entries, so this case exists for tar alone. The name would pass the
    // filter; only the entry being a link keeps it out.
    if (format == ArchiveFormat::TarXz) {
      entries.push_back({"build/bin/libhard.so", EntryType::Hardlink, "build/bin/ffmpeg"});
    }
    const fs::path archive = temp / "build.archive";
    write_archive(archive, format, entries);
    // The work folder sits one level below staging so that an escape is visible:
    // "../bin/libclimb.so" resolved from work would create staging/bin, which the listing of
    // staging below would show.
    const fs::path work = temp / "staging" / "work";
    fs::create_directories(work);

    const auto extracted = extract_ffmpeg_archive(archive, format, work);
    ASSERT_TRUE(extracted.has_value()) << extracted.error().message();
    EXPECT_EQ(listing(work), (std::set<std::string>{"ffmpeg", "FFPROBE", "libavutil.so.59"}));
    EXPECT_EQ(read_file(work / "ffmpeg"), "new ffmpeg") << "a later entry overwrites";
    EXPECT_EQ(read_file(work / "FFPROBE"), "ffprobe");
    // Masking with owner_exec gives none when the bit is missing, so this fails if the extracted
    // program could not be run by its owner.
    EXPECT_NE(fs::status(work / "ffmpeg").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(listing(temp / "staging"), (std::set<std::string>{"work/"}));
    EXPECT_FALSE(fs::exists("/tmp/bin/libroot.so"));
  }
}

// Covers damage found at different stages: a checksum mismatch, a truncated stream, the wrong
// format and a file that does not exist. Each must come back as an Io error rather than as a
// partial success.
TEST(ArchiveTest, UnreadableArchivesAreFileSystemErrors) {
  TempDir temp;
  const fs::path work = temp / "work";
  fs::create_directories(work);
  const fs::path archive = temp / "build.archive";

  // A stored entry whose data no longer matches its checksum.
  write_archive(archive, ArchiveFormat::Zip, {{"b/bin/ffmpeg", EntryType::File, "ABCDEFGHIJ"}},
                true);
  std::string bytes = read_file(archive);
  // Turns the E of the stored text into an x. The length stays the same, so the offsets in the zip
  // remain valid and only the checksum can reveal the change.
  bytes[bytes.find("ABCDEFGHIJ") + 4] = 'x';
  write_file(archive, bytes);
  auto extracted = extract_ffmpeg_archive(archive, ArchiveFormat::Zip, work);
  ASSERT_FALSE(extracted.has_value());
  EXPECT_TRUE(extracted.error().is<DownloadError::Io>()) << extracted.error().message();
  // Looking for "CRC" makes sure that the checksum caused the failure and not some other parsing
  // error.
  EXPECT_NE(extracted.error().message().find("CRC"), std::string::npos)
      << extracted.error().message();

  // A cut tar.xz, and files of the wrong kind.
  write_archive(archive, ArchiveFormat::TarXz,
                {{"b/bin/ffmpeg", EntryType::File, content_of(100000)}});
  bytes = read_file(archive);
  // Half of a valid tar.xz, the whole tar.xz read as a zip, and plain text read as a tar.xz. The
  // content is large so that the cut falls inside real compressed data.
  const std::pair<ArchiveFormat, std::string> broken[] = {
      {ArchiveFormat::TarXz, bytes.substr(0, bytes.size() / 2)},
      {ArchiveFormat::Zip, bytes},
      {ArchiveFormat::TarXz, "not an archive at all"},
  };
  for (const auto& [format, data] : broken) {
    SCOPED_TRACE(format_name(format));
    write_file(archive, data);
    extracted = extract_ffmpeg_archive(archive, format, work);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_TRUE(extracted.error().is<DownloadError::Io>()) << extracted.error().message();
  }

  // With no archive to open, the message is the system's own text for a missing file behind the
  // error's prefix.
  extracted = extract_ffmpeg_archive(temp / "missing", ArchiveFormat::Zip, work);
  ASSERT_FALSE(extracted.has_value());
  EXPECT_EQ(extracted.error().message(), "file system error: No such file or directory");
}

// --- the installer ---

class Recorder {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder must outlive every
  // install call that uses it.
  ComponentInstaller::Progress callback() {
    return [this](const ComponentProgress& p) {
      std::lock_guard lock(mutex_);
      events_.push_back(p);
    };
  }
  // Returns a copy made under the lock, so the caller can loop over it while further reports
  // arrive.
  std::vector<ComponentProgress> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // For tests that run several cases with one recorder, where reports of an earlier case would
  // spoil the checks of the next.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  // Mutable so that the const events() can lock it.
  mutable std::mutex mutex_;
  std::vector<ComponentProgress> events_;
};

class InstallerTest : public ::testing::Test {
 protected:
  // The ten-second read timeout bounds a stalled transfer; a test that wants a quicker one
  // replaces client_ before calling install().
  InstallerTest() : client_(*HttpClient::create({.read_timeout = 10s})) {}

  fs::path components() const { return temp_ / "components"; }
  // Where downloads and unpacking take place. Tests list it after a call to check that neither
  // success nor failure leaves anything behind.
  fs::path staging() const { return components() / ".staging"; }
  // Passed to ToolLocator as its search path, so programs a test puts here are found as the
  // system's own, whatever the machine running the tests has installed.
  fs::path system_bin() const { return temp_ / "bin"; }
  // The folder of one installed build: component folder, then the pin's tag. Tests use it both to
  // plant a build and to check where one landed.
  fs::path build_dir(const ComponentPin& pin) const {
    return components() / folder_name(pin.id) / pin.tag();
  }

  // Derives digest and size from body, so a server that sends exactly body passes verification. To
  // provoke a failure, a test serves something else or changes a field afterwards.
  static ComponentPin ytdlp_pin(const std::string& url, const std::string& body) {
    return {.id = ComponentId::YtDlp,
            .name = "yt-dlp",
            .version = "2026.08.19",
            .license = "Unlicense",
            .url = url,
            .sha256 = sha256_hex(body),
            .executable = "yt-dlp",
            .download_size = body.size(),
            .artifact = ComponentArtifact::Executable{"yt-dlp"}};
  }
  // Like ytdlp_pin, but body is a whole archive, and artifact must name the format it was written
  // in.
  static ComponentPin ffmpeg_pin(const std::string& url, const std::string& body,
                                 ComponentArtifact artifact = ComponentArtifact::TarXz{}) {
    return {.id = ComponentId::Ffmpeg,
            .name = "FFmpeg",
            .version = "n8.1",
            .license = "LGPL-3.0-or-later",
            .url = url,
            .sha256 = sha256_hex(body),
            .executable = "ffmpeg",
            .download_size = body.size(),
            .artifact = std::move(artifact)};
  }

  // Returns the bytes of an archive, ready to serve and to pin. An empty list selects a usable
  // default build; its doc entry is there to be filtered out. Each call overwrites the same file,
  // which lies outside the components folder and so does not disturb the listings.
  std::string ffmpeg_archive(ArchiveFormat format, std::vector<Entry> entries = {}) {
    if (entries.empty()) {
      entries = {{"ffmpeg-n8.1/bin/ffmpeg", EntryType::File, "ffmpeg program"},
                 {"ffmpeg-n8.1/bin/ffprobe", EntryType::File, "ffprobe program"},
                 {"ffmpeg-n8.1/bin/libavcodec.so.61", EntryType::File, content_of(50000)},
                 {"ffmpeg-n8.1/doc/ffmpeg.html", EntryType::File, "manual"}};
    }
    write_archive(temp_ / "made.archive", format, entries);
    return read_file(temp_ / "made.archive");
  }

  void install_ytdlp_build(const ComponentPin& pin) { make_program(build_dir(pin) / "yt-dlp"); }

  // Rebuilds the locator and then the installer on each call, in that order because the installer
  // is constructed from *tools_. tools_ stays set afterwards, so a test can ask it what it finds
  // after the install.
  std::expected<std::vector<ComponentStatus>, InstallFailure> install(
      std::vector<ComponentPin> pins, std::stop_token stop = {}) {
    tools_.emplace(components(), std::move(pins), system_bin().string());
    // Replaces the real disk query: it notes the path asked about and answers with whatever
    // free_space_ holds at that moment.
    installer_.emplace(*tools_, *client_, [this](const fs::path& path) {
      asked_for_ = path;
      return free_space_;
    });
    return installer_->install_missing(recorder_.callback(), stop);
  }

  // Members are destroyed in reverse order, so the installer goes before the locator, recorder and
  // client it was given, and the temporary folder goes last. Keep that order when adding members.
  TempDir temp_;
  std::unique_ptr<HttpClient> client_;
  // One and two tebibytes, far above what the test downloads need, so the space check matters only
  // to a test that changes this value. An empty optional means the space is unknown.
  std::optional<platform::DiskSpace> free_space_ = platform::DiskSpace{1ULL << 40, 1ULL << 41};
  fs::path asked_for_;
  Recorder recorder_;
  std::optional<ToolLocator> tools_;
  std::optional<ComponentInstaller> installer_;
};

// Mixes the two sources, a system yt-dlp and an FFmpeg build in the components folder, to show
// that either satisfies the installer. The server answers 404, so an unwanted request would also
// make the call fail.
TEST_F(InstallerTest, NothingIsFetchedWhenBothToolsAreFound) {
  TestHttpServer server([](const TestRequest&) { return TestResponse{.status = 404}; });
  const auto ytdlp = ytdlp_pin(server.url("/yt-dlp"), "yt");
  const auto ffmpeg = ffmpeg_pin(server.url("/ffmpeg"), "ff");
  make_program(system_bin() / "yt-dlp");  // the system's own
  make_program(build_dir(ffmpeg) / "ffmpeg");
  make_program(build_dir(ffmpeg) / "ffprobe");

  const auto installed = install({ytdlp, ffmpeg});
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(server.request_count(), 0u);
  ASSERT_EQ(installed->size(), 2u);
  EXPECT_TRUE((*installed)[0].installed);
  EXPECT_TRUE((*installed)[1].installed);
  EXPECT_TRUE(recorder_.events().empty());
}

// yt-dlp is already present as a build, so one request for the archive is the whole traffic. The
// test follows that archive through download, unpacking, lookup and clean-up.
TEST_F(InstallerTest, FetchesOnlyTheMissingComponent) {
  const std::string archive = ffmpeg_archive(ArchiveFormat::TarXz);
  TestHttpServer server([&](const TestRequest& r) {
    // No length announced: the progress total must come from the pin.
    return TestResponse{.body = r.target == "/ffmpeg" ? archive : "", .chunk = 4096};
  });
  const auto ytdlp = ytdlp_pin(server.url("/yt-dlp"), "yt");
  const auto ffmpeg = ffmpeg_pin(server.url("/ffmpeg"), archive);
  install_ytdlp_build(ytdlp);

  const auto installed = install({ytdlp, ffmpeg});
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/ffmpeg");
  // No Range header means that the download starts at the first byte.
  EXPECT_FALSE(server.requests()[0].header("Range").has_value());
  EXPECT_EQ(to_json(*installed)[1]["installed"], true);
  // The manual from the doc folder is absent, and the files lie directly in the build folder
  // without the archive's own folders.
  EXPECT_EQ(listing(build_dir(ffmpeg)),
            (std::set<std::string>{"ffmpeg", "ffprobe", "libavcodec.so.61"}));
  EXPECT_EQ(read_file(build_dir(ffmpeg) / "ffmpeg"), "ffmpeg program");
  EXPECT_EQ(tools_->locate_ffmpeg_folder(), build_dir(ffmpeg));
  EXPECT_EQ(listing(staging()), std::set<std::string>{}) << "no download or work folder left";
  // Free space must be measured where the files will go, not for the temporary or current folder.
  EXPECT_EQ(asked_for_, components());

  const auto events = recorder_.events();
  ASSERT_FALSE(events.empty());
  // No report may mention yt-dlp, and the total must equal the pinned size in each report,
  // including the early ones.
  for (const auto& event : events) {
    EXPECT_EQ(event.id, ComponentId::Ffmpeg);
    EXPECT_EQ(event.name, "FFmpeg");
    EXPECT_EQ(event.total, archive.size());
  }
  EXPECT_EQ(events.back().downloaded, archive.size());
}

TEST_F(InstallerTest, InstallsTheExecutableOfAKnownDigest) {
  // The published form of a digest: SHA-256 of "abc" in lower-case hexadecimal.
  TestHttpServer server([](const TestRequest&) { return TestResponse{.body = "abc"}; });
  auto ytdlp = ytdlp_pin(server.url("/yt-dlp"), "abc");
  // Replaces the value from sha256_hex with a published constant, so the installer's hashing is
  // checked against something other than the test helper.
  ytdlp.sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // A folder named like the executable is not an installed build, and is replaced.
  fs::create_directories(build_dir(ytdlp) / "yt-dlp");
  // The list below has no FFmpeg pin. Without these two programs the call would go on to FFmpeg
  // after yt-dlp and fail for lack of a pin.
  make_program(system_bin() / "ffmpeg");
  make_program(system_bin() / "ffprobe");
  // Confirms the starting point: a folder at the program's path does not count as installed.
  // Otherwise the install below could succeed without fetching anything.
  ToolLocator before(components(), {ytdlp}, system_bin().string());
  EXPECT_FALSE(status_list(before)[0].installed);

  const auto installed = install({ytdlp});
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(server.request_count(), 1u);
  const fs::path program = build_dir(ytdlp) / "yt-dlp";
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(read_file(program), "abc");
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(tools_->locate_ytdlp(), program);
}

// yt-dlp is handled first, so its 404 ends the call and the FFmpeg address is not requested. The
// message carries the component's name in front of the download error.
TEST_F(InstallerTest, AFailingComponentEndsTheCall) {
  TestHttpServer server([](const TestRequest&) { return TestResponse{.status = 404}; });
  const auto installed =
      install({ytdlp_pin(server.url("/yt-dlp"), "yt"), ffmpeg_pin(server.url("/ffmpeg"), "ff")});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(), "yt-dlp: the server answered HTTP 404");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/yt-dlp");
  EXPECT_EQ(listing(staging()), std::set<std::string>{});
}

TEST_F(InstallerTest, TooManyBytesStopTheTransferAtTheCrossingChunk) {
  const std::string body = content_of(10000);
  TestHttpServer server([&](const TestRequest&) {
    // One byte too many, then nothing for a long time: only a transfer that stops at once
    // ends with the integrity failure rather than waiting.
    return TestResponse{.body = body + "extra", .stall_after = body.size() + 1, .stall = 60s};
  });
  // The pin allows 10000 bytes and the server pauses for 60 seconds after 10001. An installer that
  // waited for more data would hit the client's ten-second timeout and report a network error
  // instead of the integrity failure.
  const auto installed = install({ytdlp_pin(server.url("/yt-dlp"), body)});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(),
            "yt-dlp: unsupported source: yt-dlp failed its integrity check and was discarded");
  EXPECT_EQ(listing(staging()), std::set<std::string>{});
  // The surplus byte must not reach the progress display, so no report exceeds the pinned size.
  for (const auto& event : recorder_.events()) EXPECT_LE(event.downloaded, body.size());
}

TEST_F(InstallerTest, AFileThatDiffersIsDiscardedAfterTheFinalReport) {
  const std::string body = content_of(10000);
  std::string changed = body;
  // Flips one bit and keeps the length at 10000, so the digest alone can tell the file apart. The
  // second case is one byte short instead.
  changed[5000] ^= 1;
  const std::pair<std::string, std::string> cases[] = {
      {"one changed byte", changed},
      {"one byte short", body.substr(0, body.size() - 1)},
  };
  for (const auto& [what, served] : cases) {
    SCOPED_TRACE(what);
    TestHttpServer server([&](const TestRequest&) { return TestResponse{.body = served}; });
    recorder_.clear();
    const auto installed = install({ytdlp_pin(server.url("/yt-dlp"), body)});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message(),
              "yt-dlp: unsupported source: yt-dlp failed its integrity check and was discarded");
    const auto events = recorder_.events();
    ASSERT_FALSE(events.empty());
    // The last report gives what really arrived, 10000 or 9999 bytes, while the total stays at the
    // pinned 10000.
    EXPECT_EQ(events.back().downloaded, served.size());
    EXPECT_EQ(events.back().total, body.size());
    EXPECT_EQ(listing(staging()), std::set<std::string>{});
    // A rejected file must not leave even an empty component folder behind.
    EXPECT_FALSE(fs::exists(components() / "yt-dlp"));
  }
}

// The rule is free >= 3 * size + 200 MiB. For FFmpeg, 3 * 70835150 = 212505450, plus 209715200
// gives 422220650: that amount passes and one byte less fails. The message shows only the tripled
// size as needed, without the margin.
TEST_F(InstallerTest, NeedsThreeTimesTheSizeAndTwoHundredMebibytesFree) {
  TestHttpServer server([](const TestRequest&) { return TestResponse{.body = "small"}; });
  // Marks the cases that pass the space check. They go on to download "small", which does not
  // match the pin made for "x", so reaching the integrity failure proves that the space was
  // accepted.
  const std::string integrity = "failed its integrity check";
  const struct {
    ComponentId id;
    std::uint64_t size;
    std::optional<std::uint64_t> free;
    std::string message;  // a part of the message
  } cases[] = {
      {ComponentId::Ffmpeg, 70835150, 422220650, integrity},
      {ComponentId::Ffmpeg, 70835150, 422220649,
       "FFmpeg: not enough free space (212505450 bytes needed, 422220649 available)"},
      {ComponentId::YtDlp, 17840399, 263236397, integrity},
      {ComponentId::YtDlp, 17840399, 263236396,
       "yt-dlp: not enough free space (53521197 bytes needed, 263236396 available)"},
      {ComponentId::YtDlp, 17840399, std::nullopt, integrity},  // unknown: go on
      {ComponentId::YtDlp, UINT64_MAX / 2, UINT64_MAX - 1,
       "(18446744073709551615 bytes needed, 18446744073709551614 available)"},
  };
  // In the last row three times the size does not fit in 64 bits. The sum must stay at the maximum
  // rather than wrap to a small number, so even a disk with one byte less than that maximum is
  // refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Provides the component that is not under test, so that the call deals with the pinned one.
    // For an FFmpeg case ffprobe is present too, but without ffmpeg it does not make the component
    // usable.
    make_program(system_bin() / (c.id == ComponentId::YtDlp ? "ffmpeg" : "yt-dlp"));
    make_program(system_bin() / "ffprobe");
    auto pin = c.id == ComponentId::YtDlp ? ytdlp_pin(server.url("/"), "x")
                                          : ffmpeg_pin(server.url("/"), "x");
    pin.download_size = c.size;
    free_space_ = c.free ? std::optional(platform::DiskSpace{*c.free, *c.free}) : std::nullopt;
    const auto installed = install({pin});
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().message().find(c.message), std::string::npos)
        << installed.error().message();
    // The next case may test the other component, which must then be missing again.
    fs::remove_all(system_bin());
  }
}

TEST_F(InstallerTest, AStalledTransferFailsAsANetworkErrorAndTheNextStartsOver) {
  const std::string body = content_of(10000);
  // Atomic because the test changes it while the server's handler may be reading it.
  std::atomic<bool> stall{true};
  TestHttpServer server([&](const TestRequest&) {
    if (stall) return TestResponse{.body = body, .stall_after = 3000, .stall = 30s};
    return TestResponse{.body = body};
  });
  // Must come before install(), which hands *client_ to the installer. With a one-second timeout
  // the 30-second stall after 3000 bytes soon becomes a network error.
  client_ = *HttpClient::create({.read_timeout = 1s});
  const auto pin = ytdlp_pin(server.url("/yt-dlp"), body);
  make_program(system_bin() / "ffmpeg");
  make_program(system_bin() / "ffprobe");

  auto installed = install({pin});
  ASSERT_FALSE(installed.has_value());
  // The failure holds a variant; std::get throws if it is not a DownloadError, which also fails
  // the test.
  EXPECT_TRUE(std::get<DownloadError>(installed.error().error).is<DownloadError::Network>())
      << installed.error().message();
  EXPECT_EQ(listing(staging()), std::set<std::string>{});

  stall = false;
  installed = install({pin});
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  ASSERT_EQ(server.requests().size(), 2u);
  // The 3000 bytes of the first attempt were discarded, so the second request asks for the whole
  // file and not for a continuation.
  EXPECT_FALSE(server.requests()[1].header("Range").has_value());
  EXPECT_EQ(read_file(build_dir(pin) / "yt-dlp"), body);
}

TEST_F(InstallerTest, UnpacksBothArchiveKinds) {
  for (const auto format : {ArchiveFormat::Zip, ArchiveFormat::TarXz}) {
    SCOPED_TRACE(format_name(format));
    // Removes the build of the previous round; otherwise the second format could be reported as
    // installed without being unpacked.
    fs::remove_all(components());
    const std::string archive = ffmpeg_archive(format);
    TestHttpServer server([&](const TestRequest&) { return TestResponse{.body = archive}; });
    make_program(system_bin() / "yt-dlp");
    // Both branches are wrapped in ComponentArtifact because Zip and TarXz are different types and
    // the conditional needs a common one.
    const auto pin =
        ffmpeg_pin(server.url("/ffmpeg"), archive,
                   format == ArchiveFormat::Zip ? ComponentArtifact(ComponentArtifact::Zip{})
                                                : ComponentArtifact(ComponentArtifact::TarXz{}));
    const auto installed = install({pin});
    ASSERT_TRUE(installed.has_value()) << installed.error().message();
    EXPECT_EQ(listing(build_dir(pin)),
              (std::set<std::string>{"ffmpeg", "ffprobe", "libavcodec.so.61"}));
    EXPECT_EQ(read_file(build_dir(pin) / "libavcodec.so.61"), content_of(50000));
  }
}

// Extraction accepts program names in any letter case, but the installer then requires exactly
// "ffmpeg" and "ffprobe". The cases are a name in capitals, a program outside bin, and a symbolic
// link in place of a program, which extraction skips.
TEST_F(InstallerTest, AnArchiveWithoutTheExactProgramNamesInstallsNothingUsable) {
  const struct {
    std::vector<Entry> entries;
    std::string message;
    std::set<std::string> files;  // what the build's folder holds afterwards
  } cases[] = {
      {{{"b/bin/FFMPEG", EntryType::File, "x"}, {"b/bin/ffprobe", EntryType::File, "x"}},
       "FFmpeg: file system error: ffmpeg was not found in the archive",
       {"FFMPEG", "ffprobe"}},
      {{{"b/ffmpeg", EntryType::File, "x"}, {"b/bin/ffprobe", EntryType::File, "x"}},
       "FFmpeg: file system error: ffmpeg was not found in the archive",
       {"ffprobe"}},
      {{{"b/bin/ffmpeg", EntryType::File, "x"}, {"b/bin/ffprobe", EntryType::Symlink, "ffmpeg"}},
       "FFmpeg: file system error: ffprobe was not found in the archive",
       {"ffmpeg"}},
  };
  make_program(system_bin() / "yt-dlp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string archive = ffmpeg_archive(ArchiveFormat::TarXz, c.entries);
    TestHttpServer server([&](const TestRequest&) { return TestResponse{.body = archive}; });
    const auto pin = ffmpeg_pin(server.url("/ffmpeg"), archive);
    const auto installed = install({pin});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message(), c.message);
    // The unpacked files do stay in the build folder after the failure. What matters is that the
    // locator does not take such an incomplete build for a usable FFmpeg.
    EXPECT_EQ(listing(build_dir(pin)), c.files);
    EXPECT_FALSE(tools_->locate_ffmpeg().has_value());
  }
}

// The body goes out in 20 chunks of 1000 bytes at a 20 ms pace, roughly 0.4 seconds, which gives
// the second call time to arrive while the first is still downloading.
TEST_F(InstallerTest, ConcurrentCallsAreSerialised) {
  const std::string body = content_of(20000);
  TestHttpServer server(
      [&](const TestRequest&) { return TestResponse{.body = body, .chunk = 1000, .pace = 20ms}; });
  make_program(system_bin() / "ffmpeg");
  make_program(system_bin() / "ffprobe");
  // install() is not used here because it replaces the installer on each call, while both threads
  // must share one for its serialisation to be tested.
  tools_.emplace(components(), std::vector{ytdlp_pin(server.url("/yt-dlp"), body)},
                 system_bin().string());
  ComponentInstaller installer(*tools_, *client_);

  std::expected<std::vector<ComponentStatus>, InstallFailure> results[2];
  {
    // Each thread writes its own element of results, and both are joined at the end of this block,
    // so the loop below reads finished values.
    std::jthread first([&] { results[0] = installer.install_missing(recorder_.callback()); });
    std::jthread second([&] { results[1] = installer.install_missing(recorder_.callback()); });
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE((*result)[0].installed);
  }
  // The call that had to wait finds the component installed by the other one and succeeds without
  // a second request.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(InstallerTest, WithoutAVerifiedPinNothingIsFetched) {
  TestHttpServer server([](const TestRequest&) { return TestResponse{.body = "yt"}; });
  auto unverified = ytdlp_pin(server.url("/yt-dlp"), "yt");
  // A pin with neither digest nor size cannot be checked, so it must be refused before any
  // request, with advice on the package manager instead.
  unverified.sha256.clear();
  unverified.download_size = 0;
  auto installed = install({unverified});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(),
            "yt-dlp: unsupported source: no verified yt-dlp build is pinned for this system; "
            "install it with your package manager (apt install yt-dlp)");

  // The built-in table, and a table without the component at all, say the same.
  make_program(system_bin() / "yt-dlp");
  // yt-dlp now comes from the system, so the failure moves on to FFmpeg.
  for (auto pins : {default_pins(), std::vector<ComponentPin>{}}) {
    installed = install(pins);
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().message(),
              "FFmpeg: unsupported source: no verified FFmpeg build is pinned for this system; "
              "install it with your package manager (apt install ffmpeg)");
  }
  EXPECT_EQ(server.request_count(), 0u);

  // The stop is requested before the call starts, and this time the pin is complete, so "canceled"
  // is the only reason left to fail. The system folder is removed because with yt-dlp present
  // there would be nothing to cancel for it.
  std::stop_source stop;
  stop.request_stop();
  fs::remove_all(system_bin());
  installed = install({ytdlp_pin(server.url("/yt-dlp"), "yt")}, stop.get_token());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(), "yt-dlp: canceled");
  EXPECT_EQ(server.request_count(), 0u);
}

// --- status and JSON ---

TEST_F(InstallerTest, StatusListsBothComponentsAlways) {
  // The version shown is what the program in use says, never a pin's.
  write_file(system_bin() / "yt-dlp", "#!/bin/sh\n[ \"$1\" = --version ] && echo 2023.03.04\n");
  // The status is found by running the program with --version, so the script must be executable;
  // it prints 2023.03.04 for that argument alone.
  fs::permissions(system_bin() / "yt-dlp", fs::perms::owner_all);
  make_program(system_bin() / "ffmpeg");  // without ffprobe: FFmpeg is not usable
  auto ffmpeg = ffmpeg_pin("https://example.invalid/ffmpeg", "ff");
  ffmpeg.download_size = 70835150;
  // Whether a release asset exists depends on the machine running the test, so the expectation is
  // computed instead of fixed.
  const bool channel = release_asset_for(this_machine()).has_value();

  // The table holds just the FFmpeg pin. yt-dlp is still listed, with an empty licence and a size
  // of 0, because those values would come from a pin.
  const auto json =
      to_json(status_list(ToolLocator(components(), {ffmpeg}, system_bin().string())));
  EXPECT_EQ(core::json_text(json[0]),
            core::json_text(core::Json{{"id", "yt_dlp"},
                                       {"name", "yt-dlp"},
                                       {"version", "2023.03.04"},
                                       {"license", ""},
                                       {"downloadBytes", 0},
                                       {"installed", true},
                                       {"installable", channel},
                                       {"path", (system_bin() / "yt-dlp").string()},
                                       {"source", "system"},
                                       {"updatable", channel},
                                       {"canRollback", false},
                                       {"lastCheck", nullptr}}));
  // Comparing the text rather than the values also fixes the order of the members and that absent
  // values are written as null. FFmpeg is installable through its pin, but ffmpeg without ffprobe
  // leaves it not installed, with no path or source.
  EXPECT_EQ(core::json_text(json[1]),
            R"({"id":"ffmpeg","name":"FFmpeg","version":null,"license":"LGPL-3.0-or-later",)"
            R"("downloadBytes":70835150,"installed":false,"installable":true,"path":null,)"
            R"("source":null,"updatable":false,"canRollback":false,"lastCheck":null})");

  // The empty search path and the absence of any build leave nothing to find, so this shows what a
  // fresh system reports with the built-in table.
  const auto defaults = status_list(ToolLocator(components(), default_pins(), ""));
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[0].name, "yt-dlp");
  EXPECT_EQ(defaults[1].name, "FFmpeg");
  for (const auto& status : defaults) {
    EXPECT_FALSE(status.installed || status.path || status.version || status.source);
  }
  // Without a pin, yt-dlp still installs through its signed release channel; FFmpeg cannot.
  EXPECT_EQ(defaults[0].installable, channel);
  EXPECT_FALSE(defaults[1].installable);

  EXPECT_EQ(core::json_text(to_json(ComponentProgress{ComponentId::Ffmpeg, "FFmpeg", 5, 9})),
            R"({"id":"ffmpeg","name":"FFmpeg","downloaded":5,"total":9})");
}

// --- the manifest ---

class ManifestTest : public ::testing::Test {
 protected:
  // Overwrites the previous manifest and returns its path, so the call can stand directly as an
  // argument. Path and content stay valid until the next call.
  fs::path write(const std::string& text) {
    write_file(temp_ / "pins.json", text);
    return temp_ / "pins.json";
  }
  TempDir temp_;
};

// A valid table shared by two tests. Its yt-dlp entry has an empty digest and size 0: the loader
// accepts that, and it is the installer that refuses to fetch without a verified pin.
constexpr const char* kManifest = R"([
  {"id": "yt_dlp", "name": "yt-dlp", "version": "1", "license": "U", "url": "http://h/y",
   "sha256": "", "executable": "yt-dlp", "downloadBytes": 0,
   "artifact": {"kind": "executable", "file": "yt-dlp"}},
  {"id": "ffmpeg", "name": "FFmpeg", "version": "2", "license": "L", "url": "http://h/f",
   "sha256": "abc", "executable": "ffmpeg", "downloadBytes": 12,
   "artifact": {"kind": "tar.xz"}}
])";

// Compares whole pins in file order, so a member that is read wrongly or swapped with its
// neighbour shows up. The separate zip manifest covers the third artifact kind.
TEST_F(ManifestTest, ReadsAllMembersOfEveryPin) {
  const auto pins = load_pins_manifest(write(kManifest));
  ASSERT_TRUE(pins.has_value()) << pins.error();
  EXPECT_EQ(*pins, (std::vector<ComponentPin>{
                       {ComponentId::YtDlp, "yt-dlp", "1", "U", "http://h/y", "", "yt-dlp", 0,
                        ComponentArtifact::Executable{"yt-dlp"}},
                       {ComponentId::Ffmpeg, "FFmpeg", "2", "L", "http://h/f", "abc", "ffmpeg", 12,
                        ComponentArtifact::TarXz{}},
                   }));
  const auto zip = load_pins_manifest(write(
      R"([{"id": "ffmpeg", "name": "F", "version": "", "license": "", "url": "", "sha256": "",
          "executable": "ffmpeg", "downloadBytes": 1, "artifact": {"kind": "zip"}}])"));
  ASSERT_TRUE(zip.has_value()) << zip.error();
  EXPECT_EQ(zip->at(0).artifact, ComponentArtifact(ComponentArtifact::Zip{}));
}

TEST_F(ManifestTest, RefusesMalformedManifests) {
  // The members that are the same in the cases below, ending in a comma so that the rest can
  // follow. It leaves out "executable", so a case that does not add it tests the missing member.
  const std::string entry =
      R"("name": "F", "version": "", "license": "", "url": "", "sha256": "", )";
  // Each text breaks one rule. Entries are counted from 0, so a repeated id in the second place is
  // reported as entry 1. File names with a path in them are refused for both "executable" and an
  // artifact's "file".
  const struct {
    std::string text;
    std::string error;  // a part of the message
  } cases[] = {
      {"[", "pins.json: "},
      {R"({"id": "ffmpeg"})", "not a JSON array"},
      {"[1]", "entry 0: not an object"},
      {R"([{"id": "vlc", )" + entry +
           R"("executable": "v", "downloadBytes": 1, "artifact": {"kind": "zip"}}])",
       "unknown id"},
      {R"([{"id": "ffmpeg", )" + entry + R"("downloadBytes": 1, "artifact": {"kind": "zip"}}])",
       "\"executable\" must be text"},
      {R"([{"id": "ffmpeg", )" + entry +
           R"("executable": "../ffmpeg", "downloadBytes": 1, "artifact": {"kind": "zip"}}])",
       "plain file name"},
      {R"([{"id": "ffmpeg", )" + entry +
           R"("executable": "ffmpeg", "downloadBytes": -1, "artifact": {"kind": "zip"}}])",
       "\"downloadBytes\" must be a non-negative integer"},
      {R"([{"id": "ffmpeg", )" + entry +
           R"("executable": "ffmpeg", "downloadBytes": 1, "artifact": {"kind": "rar"}}])",
       "unknown kind"},
      {R"([{"id": "yt_dlp", )" + entry +
           R"("executable": "y", "downloadBytes": 1, "artifact": {"kind": "executable",
              "file": "/usr/bin/y"}}])",
       "plain file name"},
      {R"([{"id": "ffmpeg", )" + entry +
           R"("executable": "ffmpeg", "downloadBytes": 1, "artifact": {"kind": "zip"}},
           {"id": "ffmpeg", )" +
           entry + R"("executable": "ffmpeg", "downloadBytes": 1, "artifact": {"kind": "zip"}}])",
       "entry 1: \"ffmpeg\" is listed twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto pins = load_pins_manifest(write(c.text));
    ASSERT_FALSE(pins.has_value());
    EXPECT_NE(pins.error().find(c.error), std::string::npos) << pins.error();
  }
  // A manifest that does not exist is an error too, not an empty table.
  EXPECT_FALSE(load_pins_manifest(temp_ / "missing.json").has_value());
}

// The variable belongs to the whole process, so the test clears it before checking the default and
// again at the end, to keep its value from reaching later tests.
TEST_F(ManifestTest, TheEnvironmentChoosesTheTableOfTheRun) {
  ::unsetenv(kComponentsManifestVariable);
  EXPECT_EQ(pins_for_this_run(), default_pins());

  ::setenv(kComponentsManifestVariable, write(kManifest).c_str(), 1);
  const auto pins = pins_for_this_run();
  ASSERT_TRUE(pins.has_value()) << pins.error();
  // This address occurs only in the test manifest, which shows that the file replaced the built-in
  // table.
  EXPECT_EQ(pins->at(1).url, "http://h/f");

  // A manifest that cannot be read never falls back to the real release downloads.
  ::setenv(kComponentsManifestVariable, (temp_ / "missing.json").c_str(), 1);
  const auto missing = pins_for_this_run();
  ASSERT_FALSE(missing.has_value());
  // The error must name the file, so that a mistyped path in the variable can be recognised.
  EXPECT_NE(missing.error().find("missing.json"), std::string::npos) << missing.error();
  ::unsetenv(kComponentsManifestVariable);
}

}  // namespace
}  // namespace lumeroa::extractor
