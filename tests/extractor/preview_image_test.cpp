// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/preview_image.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/digest.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumeroa::testing::read_file;
using lumeroa::testing::sha256_hex;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::TestResponse;
using lumeroa::testing::write_file;

// Checks how preview pictures are recognised by their leading bytes and how PreviewCache fetches,
// keeps, reuses and prunes them on disk. The cache tests share a fixture with a temporary folder,
// an HTTP client and a loopback server; a test sets a route, fetches its url and then looks at the
// result and the folder. Route data is shared between the test and the server's handler, so it is
// used under the fixture's mutex.
const std::string kPng("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
// Has no zero byte, so a plain literal is enough. The PNG sample needs its explicit length of 16:
// read as a C string it would end after the 8 bytes before its first zero.
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg-data";

// With the error code, a folder that does not exist gives an empty set instead of an exception.
// Names starting with a dot are listed too, so leftover temporary files show up.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The refused samples are near misses: signatures cut short, a wrong GIF version, a RIFF container
// holding WAVE instead of WEBP, and markup, including SVG.
TEST(SniffImage, KnowsTheFourPictureTypesAndNothingElse) {
  const struct {
    std::string bytes;
    std::optional<std::string_view> extension;
  } cases[] = {
      {kPng, "png"},
      {kJpeg, "jpg"},
      {"GIF87a...", "gif"},
      {"GIF89a...", "gif"},
      {std::string("RIFF\x24\x00\x00\x00WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), std::nullopt},
      {"RIFF1234WEB", std::nullopt},  // cut short
      {"\x89PNG\r\n", std::nullopt},
      {"\xFF\xD8", std::nullopt},
      {"GIF88a", std::nullopt},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", std::nullopt},
      {"<?xml version=\"1.0\"?><svg/>", std::nullopt},
      {"<!DOCTYPE html><html>Not found</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(sniff_image_extension(c.bytes), c.extension);
  }
}

// A loopback site whose answers the test sets per path; "/silent" never answers until the
// test ends.
class PreviewCacheTest : public ::testing::Test {
 protected:
  // Runs before any member is destroyed, so a handler still waiting on "/silent" is let go before
  // the server is torn down.
  ~PreviewCacheTest() override {
    {
      // Setting the flag under the lock keeps a handler from missing the wake-up between testing
      // the flag and going to sleep.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
  }

  void serve(const std::string& path, TestResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
  }

  // Makes a new object over the same folder at each call, so a test that calls it twice sees what
  // carries over from one cache object to the next.
  PreviewCache cache(std::chrono::milliseconds deadline = 10s) {
    return PreviewCache(folder_, *client_, deadline);
  }

  TempDir temp_;
  fs::path folder_ = temp_ / "previews";
  std::unique_ptr<downloads::HttpClient> client_ = *downloads::HttpClient::create({});
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  std::map<std::string, TestResponse> routes_;
  // Declared last and so destroyed first: the handler uses the mutex, the condition variable and
  // the routes, which must outlive the server.
  TestHttpServer server_{[this](const TestRequest& request) {
    std::unique_lock lock(mutex_);
    if (request.target == "/silent") {
      // Waiting gives up the mutex, so serve() and other requests can go on while this one hangs.
      wake_.wait(lock, [this] { return released_; });
      return TestResponse{.status = 204};
    }
    auto found = routes_.find(request.target);
    if (found == routes_.end()) return TestResponse{.status = 404};
    return found->second;
  }};
};

TEST_F(PreviewCacheTest, KeepsOnlyPicturesOfAcceptableSize) {
  // The signature plus filler comes to exactly kMaxImageBytes, the largest size kept; one byte
  // more must be refused. The chunked variant announces no length, so there the excess shows only
  // while reading.
  const std::string just_fits = kPng + std::string(PreviewCache::kMaxImageBytes - kPng.size(), 'x');
  // Several refused bodies begin with a valid PNG signature, so the bytes alone do not decide: one
  // comes with status 404, and one announces 1016 bytes but closes after 100.
  const struct {
    std::string path;
    TestResponse response;
    std::optional<std::string> extension;  // nothing: no copy
  } cases[] = {
      {"/a.png", {.headers = {{"Content-Type", "image/png"}}, .body = kPng}, "png"},
      // The content decides, whatever the headers say.
      {"/photo", {.headers = {{"Content-Type", "text/plain"}}, .body = kJpeg}, "jpg"},
      {"/fits.png", {.body = just_fits}, "png"},
      {"/over.png", {.body = just_fits + "x"}, std::nullopt},
      {"/over-chunked.png", {.body = just_fits + "x", .chunked = true}, std::nullopt},
      {"/error.png",
       {.headers = {{"Content-Type", "text/html"}}, .body = "<html>gone</html>"},
       std::nullopt},
      {"/logo.svg",
       {.headers = {{"Content-Type", "image/svg+xml"}},
        .body = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>"},
       std::nullopt},
      {"/missing.png", {.status = 404, .body = kPng}, std::nullopt},
      {"/cut.png",
       {.headers = {{"Content-Length", std::to_string(kPng.size() + 1000)}},
        .body = kPng + std::string(1000, 'x'),
        .close_after = 100},
       std::nullopt},
  };
  std::set<std::string> expected_files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    serve(c.path, c.response);
    const std::string url = server_.url(c.path);
    const auto kept = cache().fetch(url, {});
    if (!c.extension) {
      EXPECT_EQ(kept, std::nullopt);
      continue;
    }
    ASSERT_TRUE(kept.has_value());
    // The name is the SHA-256 of the url in hex plus the extension found from the content, so
    // "/photo", sent as text/plain, ends in .jpg.
    EXPECT_EQ(*kept, folder_ / (sha256_hex(url) + "." + *c.extension));
    EXPECT_TRUE(read_file(*kept) == c.response.body);
    struct stat info {};
    ASSERT_EQ(::stat(kept->c_str(), &info), 0);
    // The mask strips the file type bits from the mode and leaves the permissions: read and write
    // for the owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    expected_files.insert(kept->filename().string());
  }
  // Nothing else, and no temporary file, is left behind.
  EXPECT_EQ(names_in(folder_), expected_files);
}

TEST_F(PreviewCacheTest, AKeptCopyIsAnsweredWithoutARequestAndCountsAsUsed) {
  serve("/t.png", {.body = kPng});
  const std::string url = server_.url("/t.png");
  const auto first = cache().fetch(url, {});
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(server_.request_count(), 1u);

  const auto long_ago = fs::file_time_type::clock::now() - 20 * 24h;
  // Backdates the copy by 20 days so that the refresh on the next fetch can be told from the time
  // of the first write.
  fs::last_write_time(*first, long_ago);
  serve("/t.png", {.status = 404});  // a request now would find nothing
  const auto second = cache().fetch(url, {});
  EXPECT_EQ(second, first);
  EXPECT_EQ(server_.request_count(), 1u);
  // A hit must move the file time forward, since pruning goes by that time to tell which copies
  // are in use.
  EXPECT_GT(fs::last_write_time(*first), long_ago + 24h);
}

TEST_F(PreviewCacheTest, AStalledOrSilentServerCostsNoMoreThanTheDeadline) {
  serve(
      "/stall.png",
      {.body = kPng + std::string(5000, 'x'), .stall_after = 100, .stall = std::chrono::hours(1)});
  const struct {
    std::string path;
    std::chrono::milliseconds deadline;
    std::optional<std::chrono::milliseconds> stop_after;  // the caller gives up
  } cases[] = {
      {"/stall.png", 300ms, std::nullopt},
      {"/silent", 300ms, std::nullopt},
      {"/silent", 60s, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::stop_source caller;
    // Declared after the stop source, so it is joined before the source it refers to is destroyed.
    std::jthread give_up;
    if (c.stop_after) {
      give_up = std::jthread([&caller, after = *c.stop_after] {
        std::this_thread::sleep_for(after);
        caller.request_stop();
      });
    }
    const auto started = std::chrono::steady_clock::now();
    // In the last case the deadline is 60 s, so only the caller's stop after 300 ms can bring the
    // fetch back within the 5 s allowed below.
    const auto kept = cache(c.deadline).fetch(server_.url(c.path), caller.get_token());
    EXPECT_EQ(kept, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // The stalled answer had already sent 100 bytes with a valid signature; not even a partial file
  // of it may remain.
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(PreviewCacheTest, PruningDropsLeftoversOldCopiesAndAllButTheMostRecentlyUsed) {
  const auto now = fs::file_time_type::clock::now();
  // The time is set after writing, because writing would itself reset it to the present.
  const auto make = [&](const std::string& name, fs::file_time_type used) {
    write_file(folder_ / name, "p");
    fs::last_write_time(folder_ / name, used);
  };
  // Copies used a minute apart, the newest first: the last two are over the cap.
  for (std::size_t i = 0; i < PreviewCache::kMaxFiles + 2; ++i) {
    make("copy-" + std::to_string(i) + ".png", now - std::chrono::minutes(i));
  }
  make("unused.jpg", now - PreviewCache::kUnusedFor - 1h);
  // Its time is the present, so neither age nor the cap explains its removal; the name has to mark
  // it as a leftover.
  make(".abc.png.4242", now);  // an interrupted write
  const auto before = cache().bytes();
  // Every file holds one byte, so the total equals the number of files: kMaxFiles + 2 copies, the
  // unused one and the leftover.
  EXPECT_EQ(before, PreviewCache::kMaxFiles + 4);

  cache().prune();
  const auto names = names_in(folder_);
  EXPECT_EQ(names.size(), PreviewCache::kMaxFiles);
  EXPECT_TRUE(names.contains("copy-0.png"));
  // Checks both sides of the limit: numbering starts at 0, so kMaxFiles - 1 is the oldest copy
  // kept and kMaxFiles the newest one dropped.
  EXPECT_TRUE(names.contains("copy-" + std::to_string(PreviewCache::kMaxFiles - 1) + ".png"));
  EXPECT_FALSE(names.contains("copy-" + std::to_string(PreviewCache::kMaxFiles) + ".png"));
  EXPECT_FALSE(names.contains("unused.jpg"));
  EXPECT_FALSE(names.contains(".abc.png.4242"));

  EXPECT_EQ(cache().clear(), PreviewCache::kMaxFiles);
  EXPECT_TRUE(names_in(folder_).empty());
  EXPECT_EQ(cache().bytes(), 0u);
}

}  // namespace
}  // namespace lumeroa::extractor
