#include "storage/settings_store.h"

#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

using SettingsStore = StorageTest;

const std::string kDefaultDir = "/home/ann/Videos/Lumeroa";

TEST_F(SettingsStore, EmptyTableGivesDefaultsOnOneProcessor) {
  const AppSettings settings = load_settings(*storage_, kDefaultDir, 1);
  EXPECT_EQ(
      to_json(settings).dump(),
      R"({"downloadDir":"/home/ann/Videos/Lumeroa","concurrency":3,"resourceMode":"balanced",)"
      R"("limits":{"maxDownloads":3,"maxConversions":1,"ffmpegThreads":1,)"
      R"("concurrentFragments":2,"progressInterval":1000,"thumbnailPx":360,)"
      R"("childPriority":"normal","reducedMotion":false},)"
      R"("ranges":{"concurrency":{"min":1,"max":8}},"checkYtdlpUpdates":true,)"
      R"("resumeInterruptedDownloads":true,"askBeforeQuit":true})");
}

TEST_F(SettingsStore, StoredValuesAreReadAndBadOnesFallBackSilently) {
  struct Case {
    const char* key;
    const char* stored;
    std::string dir;
    std::uint64_t concurrency;
    ResourceMode mode;
    bool check_updates = true;
    bool resume = true;
  };
  const Case cases[] = {
      {"download_dir", R"("/data/My \"Films\"")", "/data/My \"Films\"", 3, ResourceMode::Balanced},
      {"download_dir", R"(  "/spaced"  )", "/spaced", 3, ResourceMode::Balanced},
      {"download_dir", R"("/unterminated)", kDefaultDir, 3, ResourceMode::Balanced},
      {"download_dir", "42", kDefaultDir, 3, ResourceMode::Balanced},
      {"download_dir", R"("/a" "/b")", kDefaultDir, 3, ResourceMode::Balanced},
      {"concurrency", "5", kDefaultDir, 5, ResourceMode::Balanced},
      {"concurrency", "20", kDefaultDir, 20, ResourceMode::Balanced},
      {"concurrency", "0", kDefaultDir, 0, ResourceMode::Balanced},
      {"concurrency", "-1", kDefaultDir, 3, ResourceMode::Balanced},
      {"concurrency", "2.5", kDefaultDir, 3, ResourceMode::Balanced},
      {"concurrency", "4.0", kDefaultDir, 3, ResourceMode::Balanced},
      {"concurrency", R"("abc")", kDefaultDir, 3, ResourceMode::Balanced},
      {"concurrency", R"("4")", kDefaultDir, 3, ResourceMode::Balanced},
      {"concurrency", "99999999999999999999999", kDefaultDir, 3, ResourceMode::Balanced},
      {"resource_mode", R"("eco")", kDefaultDir, 3, ResourceMode::Eco},
      {"resource_mode", R"("performance")", kDefaultDir, 3, ResourceMode::Performance},
      {"resource_mode", R"("turbo")", kDefaultDir, 3, ResourceMode::Balanced},
      {"resource_mode", R"("ECO")", kDefaultDir, 3, ResourceMode::Balanced},
      {"resource_mode", "eco", kDefaultDir, 3, ResourceMode::Balanced},
      {"check_ytdlp_updates", "false", kDefaultDir, 3, ResourceMode::Balanced, false},
      {"check_ytdlp_updates", "true", kDefaultDir, 3, ResourceMode::Balanced, true},
      {"check_ytdlp_updates", "0", kDefaultDir, 3, ResourceMode::Balanced, true},
      {"check_ytdlp_updates", R"("false")", kDefaultDir, 3, ResourceMode::Balanced, true},
      {"resume_interrupted_downloads", "false", kDefaultDir, 3, ResourceMode::Balanced, true,
       false},
      {"resume_interrupted_downloads", "null", kDefaultDir, 3, ResourceMode::Balanced, true, true},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM settings");
    ASSERT_TRUE(save_setting(db(), c.key, c.stored));
    lock_.reset();  // load_settings takes the lock itself
    const AppSettings settings = load_settings(*storage_, kDefaultDir, 4);
    EXPECT_EQ(settings.download_dir, c.dir) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.concurrency, c.concurrency) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.resource_mode, c.mode) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.check_ytdlp_updates, c.check_updates) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.resume_interrupted, c.resume) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.limits, derive_limits(c.mode, c.concurrency, 4));
  }
}

TEST_F(SettingsStore, SaveReplacesAndParseErrorsCarryTheReason) {
  ASSERT_TRUE(save_setting(db(), "concurrency", "2"));
  ASSERT_TRUE(save_setting(db(), "concurrency", "6"));
  EXPECT_EQ(*read_setting(db(), "concurrency"), "6");
  EXPECT_EQ(*read_setting(db(), "resource_mode"), std::nullopt);
  auto bad = parse_concurrency("nope");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), StorageError::Kind::Settings);
  EXPECT_TRUE(bad.error().message().starts_with("invalid settings value: "))
      << bad.error().message();
}

}  // namespace
}  // namespace lumeroa::storage
