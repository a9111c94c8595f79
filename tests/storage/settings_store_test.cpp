// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/settings_store.h"

#include "storage_fixture.h"

namespace lumeroa::storage {
namespace {

using SettingsStore = StorageTest;

// The expected JSON texts below spell this path out, so a change here must be made there too.
const std::string kDefaultDir = "/home/ann/Videos/Lumeroa";

TEST_F(SettingsStore, EmptyTableGivesDefaultsOnOneProcessor) {
  // The test never calls db(), so the fixture holds no lock when load_settings takes it. With one
  // processor the derived limits come out at one conversion and one ffmpeg thread, beside three
  // downloads from the default concurrency.
  const AppSettings settings = load_settings(*storage_, kDefaultDir, 1);
  core::Json json = to_json(settings);
  // This is a copy, because the next line removes the member from the object. The rest can then be
  // compared as one text, in which the order of members counts too.
  const core::Json schema = json["schema"];
  json.erase("schema");
  // The members the screens have always read keep their places; the others follow.
  EXPECT_EQ(
      json.dump(),
      R"({"downloadDir":"/home/ann/Videos/Lumeroa","concurrency":3,"resourceMode":"balanced",)"
      R"("limits":{"maxDownloads":3,"maxConversions":1,"ffmpegThreads":1,)"
      R"("concurrentFragments":2,"progressInterval":1000,"thumbnailPx":360,)"
      R"("childPriority":"normal","reducedMotion":false},)"
      R"("ranges":{"concurrency":{"min":1,"max":8}},"checkYtdlpUpdates":true,)"
      R"("resumeInterruptedDownloads":true,"askBeforeQuit":true,"theme":"dark",)"
      R"("reduceMotion":false,"density":"comfortable","accent":"blue","speedLimit":0,)"
      R"("detectCopiedLinks":true,"pasteBehaviour":"analyze","defaultVideoQuality":"best",)"
      R"("defaultAudioFormat":"mp3","subfolderPerSource":false,"writeTags":true,)"
      R"("connectionsPerDownload":4,)"
      R"("launchAtStartup":false,)"
      R"("closeToTray":false,"notifications":true})");
  // The table, one entry per setting, each kind with what it declares.
  ASSERT_EQ(schema.size(), setting_specs().size());
  // The entries are compared as text, so the order of their members matters. A number declares min
  // and max, a choice lists its values, and text and booleans have neither. The folder is marked
  // as not settable, which agrees with the refusal tested further down.
  EXPECT_EQ(schema["downloadDir"].dump(),
            R"({"type":"text","default":"/home/ann/Videos/Lumeroa","windows":["main","browser"],)"
            R"("settable":false})");
  EXPECT_EQ(schema["speedLimit"].dump(),
            R"({"type":"integer","default":0,"min":0,"max":1048576,"windows":["main"],)"
            R"("settable":true})");
  EXPECT_EQ(schema["theme"].dump(),
            R"({"type":"choice","default":"dark","values":["dark","light","system"],)"
            R"("windows":["main","browser"],"settable":true})");
  EXPECT_EQ(schema["notifications"].dump(),
            R"({"type":"boolean","default":true,"windows":["main"],"settable":true})");
  // These bounds must agree with the ranges member in the text above, which gives the same 1 and
  // 8.
  EXPECT_EQ(schema["concurrency"]["min"], 1);
  EXPECT_EQ(schema["concurrency"]["max"], 8);
}

TEST_F(SettingsStore, StoredValuesAreReadAndBadOnesFallBackSilently) {
  // A row states the complete expected result, not just the setting it stores. The two flags
  // default to true, so rows about other settings can leave them out.
  struct Case {
    const char* key;
    const char* stored;
    std::string dir;
    std::uint64_t concurrency;
    ResourceMode mode;
    bool check_updates = true;
    bool resume = true;
  };
  // Stored values are JSON texts: spaces around one are fine, but a second value after it, a
  // missing quote or a bare word gives the default. Type counts as well, so 4.0 and "4" in quotes
  // are no whole number. Range does not: 20 and 0 come back as stored, although the table allows 1
  // to 8. The long number fits no 64-bit integer and falls back to 3.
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
    // Clearing the table keeps a value from an earlier case out of this one. The call goes through
    // db(), which takes the lock again after the reset in the previous round.
    exec("DELETE FROM settings");
    // The text is stored without a check, which is what lets the bad values reach load_settings.
    ASSERT_TRUE(save_setting(db(), c.key, c.stored));
    lock_.reset();  // load_settings takes the lock itself
    const AppSettings settings = load_settings(*storage_, kDefaultDir, 4);
    EXPECT_EQ(settings.download_dir, c.dir) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.concurrency, c.concurrency) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.resource_mode, c.mode) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.check_ytdlp_updates, c.check_updates) << c.key << "=" << c.stored;
    EXPECT_EQ(settings.resume_interrupted, c.resume) << c.key << "=" << c.stored;
    // The limits must follow from the values in effect after any fallback. For a stored "turbo"
    // that means balanced and 3, and for a stored 20 it means 20, not a clamped 8.
    EXPECT_EQ(settings.limits, derive_limits(c.mode, c.concurrency, 4));
  }
}

TEST_F(SettingsStore, NewSettingsAreReadByTheirTypeAndFallBackToTheirDefault) {
  // The key is the name in the settings table and the name is the one in the JSON output. Holding
  // the expected value as JSON lets strings, booleans and numbers share one table. Note the pair
  // for 720: in quotes it is a known choice, while the bare number has the wrong type and gives
  // "best".
  const struct {
    const char* key;
    const char* stored;
    const char* name;
    core::Json shown;
  } cases[] = {
      {"theme", R"("light")", "theme", "light"},
      {"theme", R"("neon")", "theme", "dark"},
      {"theme", R"("Light")", "theme", "dark"},
      {"reduce_motion", "true", "reduceMotion", true},
      {"reduce_motion", "1", "reduceMotion", false},
      {"density", R"("compact")", "density", "compact"},
      {"accent", R"("amber")", "accent", "amber"},
      {"accent", "{}", "accent", "blue"},
      {"default_video_quality", R"("720")", "defaultVideoQuality", "720"},
      {"default_video_quality", "720", "defaultVideoQuality", "best"},
      {"notifications", "false", "notifications", false},
      {"speed_limit", "5120", "speedLimit", 5120},
      {"speed_limit", "-1", "speedLimit", 0},
      {"speed_limit", "1.5", "speedLimit", 0},
      // Read as stored, like the concurrency: whoever caps the speed clamps it.
      {"speed_limit", "2000000", "speedLimit", 2000000},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM settings");
    ASSERT_TRUE(save_setting(db(), c.key, c.stored));
    // Without this, load_settings would ask for a lock that the fixture still holds.
    lock_.reset();
    const AppSettings settings = load_settings(*storage_, kDefaultDir, 4);
    EXPECT_EQ(to_json(settings)[c.name], c.shown) << c.key << "=" << c.stored;
    // The name is a C string, so it is wrapped to compare characters and not addresses. For the
    // speed the field itself is checked too, since other code may read it without going through
    // JSON.
    if (std::string_view(c.name) == "speedLimit") {
      EXPECT_EQ(core::Json(settings.speed_limit), c.shown) << c.stored;
    }
  }
}

TEST_F(SettingsStore, ValuesAreCheckedAgainstTheTableWithASentenceNamingTheSetting) {
  // Looks the setting up by its JSON name and returns the refusal sentence, or nothing if the
  // value is accepted. An unknown name would also return nothing and look like acceptance, so the
  // EXPECT reports it separately.
  const auto refusal = [](std::string_view name, const char* value) {
    const SettingSpec* spec = find_setting(name);
    EXPECT_NE(spec, nullptr) << name;
    return spec ? check_value(*spec, core::Json::parse(value)) : std::nullopt;
  };
  // The bounds and choices in these sentences repeat those in the table, so a changed range or a
  // new theme has to be carried over here.
  const std::string speed = "`speedLimit` must be a whole number from 0 to 1048576";
  const std::string theme = "`theme` must be one of `dark`, `light`, `system`";
  const std::string motion = "`reduceMotion` must be `true` or `false`";
  // Both ends of the speed range are accepted and the next number outward is refused. The form of
  // a number matters: 1e3 is a whole amount but parses as a floating-point value, so it is
  // refused, while -0 passes. A concurrency of 0 is refused here even though loading takes it as
  // stored.
  const struct {
    const char* name;
    const char* value;
    std::optional<std::string> refused;
  } cases[] = {
      {"speedLimit", "0", std::nullopt},
      {"speedLimit", "1048576", std::nullopt},
      {"speedLimit", "-0", std::nullopt},
      {"speedLimit", "1048577", speed},
      {"speedLimit", "-1", speed},
      {"speedLimit", "10.5", speed},
      {"speedLimit", "1e3", speed},
      {"speedLimit", R"("1024")", speed},
      {"concurrency", "8", std::nullopt},
      {"concurrency", "0", "`concurrency` must be a whole number from 1 to 8"},
      {"theme", R"("system")", std::nullopt},
      {"theme", R"("Dark")", theme},
      {"theme", "null", theme},
      {"reduceMotion", "false", std::nullopt},
      {"reduceMotion", "0", motion},
      {"reduceMotion", R"("true")", motion},
      {"downloadDir", R"("/tmp")",
       "`downloadDir` cannot be set directly: the folder is chosen with "
       "settings_pick_download_dir, which checks that it can be written"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.name, c.value), c.refused) << c.name << "=" << c.value;
  }
  // Names must match completely: an unknown one and a known one with an extra character both find
  // nothing.
  EXPECT_EQ(find_setting("hardwareAcceleration"), nullptr);
  EXPECT_EQ(find_setting("theme_"), nullptr);
}

TEST_F(SettingsStore, SaveReplacesAndReadErrorsCarryTheReason) {
  ASSERT_TRUE(save_setting(db(), "concurrency", "2"));
  ASSERT_TRUE(save_setting(db(), "concurrency", "6"));
  // The star unwraps the result of the read and leaves an optional, which is empty if the key has
  // no row. A failed read and an absent setting are therefore different outcomes.
  EXPECT_EQ(*read_setting(db(), "concurrency"), "6");
  EXPECT_EQ(*read_setting(db(), "resource_mode"), std::nullopt);
  // The first text is not JSON at all; the second is valid JSON of the wrong type. Both must fail
  // in the same way.
  for (const char* stored : {"nope", R"("4")"}) {
    // Here the error reaches the caller with its reason, whereas load_settings turns the same kind
    // of stored value into the default without a word.
    auto bad = read_value(*find_setting("concurrency"), stored);
    ASSERT_FALSE(bad.has_value()) << stored;
    EXPECT_EQ(bad.error().kind(), StorageError::Kind::Settings);
    EXPECT_TRUE(bad.error().message().starts_with("invalid settings value: "))
        << bad.error().message();
  }
}

}  // namespace
}  // namespace lumeroa::storage
