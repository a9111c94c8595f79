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
      R"("childPriority":"normal","reducedMotion":false}})");
}

TEST_F(SettingsStore, StoredValuesAreReadAndBadOnesFallBackSilently) {
  struct Case {
    const char* key;
    const char* stored;
    std::string dir;
    std::uint64_t concurrency;
    ResourceMode mode;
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
  };
  for (const auto& c : cases) {
    exec("DELETE FROM settings");
    ASSERT_TRUE(save_setting(db(), c.key, c.stored));
    lock_.reset();  // load_settings takes the lock itself
    const AppSettings settings = load_settings(*storage_, kDefaultDir, 4);
    EXPECT_EQ(settings.download_dir, c.dir) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.concurrency, c.concurrency) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.resource_mode, c.mode) << c.key << "=" << c.stored;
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

TEST(DeriveLimits, FollowsTheModeTable) {
  using std::chrono::milliseconds;
  struct Case {
    ResourceMode mode;
    std::uint64_t concurrency;
    unsigned processors;
    ResourceLimits expected;
  };
  const auto below = ChildPriority::BelowNormal;
  const auto normal = ChildPriority::Normal;
  const Case cases[] = {
      {ResourceMode::Balanced, 5, 8, {milliseconds(1000), 3, 1, 4, 2, 360, normal, false}},
      {ResourceMode::Performance, 5, 8, {milliseconds(1000), 5, 2, 8, 4, 480, normal, false}},
      {ResourceMode::Eco, 5, 8, {milliseconds(2000), 1, 1, 1, 1, 240, below, true}},
      {ResourceMode::Eco, 1, 1, {milliseconds(2000), 1, 1, 1, 1, 240, below, true}},
      {ResourceMode::Balanced, 20, 8, {milliseconds(1000), 3, 1, 4, 2, 360, normal, false}},
      {ResourceMode::Performance, 20, 8, {milliseconds(1000), 8, 2, 8, 4, 480, normal, false}},
      {ResourceMode::Balanced, 0, 1, {milliseconds(1000), 1, 1, 1, 2, 360, normal, false}},
      {ResourceMode::Balanced, 2, 3, {milliseconds(1000), 2, 1, 1, 2, 360, normal, false}},
      {ResourceMode::Performance, 0, 0, {milliseconds(1000), 1, 1, 1, 4, 480, normal, false}},
      {ResourceMode::Performance, 3, 1, {milliseconds(1000), 3, 1, 1, 4, 480, normal, false}},
      {ResourceMode::Performance, 3, 2, {milliseconds(1000), 3, 2, 2, 4, 480, normal, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derive_limits(c.mode, c.concurrency, c.processors), c.expected)
        << wire_name(c.mode) << " c=" << c.concurrency << " p=" << c.processors;
  }
}

TEST(DeriveLimits, JsonMembersInOrder) {
  EXPECT_EQ(to_json(derive_limits(ResourceMode::Eco, 3, 4)).dump(),
            R"({"maxDownloads":1,"maxConversions":1,"ffmpegThreads":1,"concurrentFragments":1,)"
            R"("progressInterval":2000,"thumbnailPx":240,"childPriority":"below_normal",)"
            R"("reducedMotion":true})");
}

}  // namespace
}  // namespace lumeroa::storage
