// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/commands/settings_commands.h"
#include "app/event_bus.h"
#include "downloads/manager.h"
#include "fixtures/temp_dir.h"
#include "storage/settings_schema.h"
#include "storage/storage.h"

namespace lumeroa::app {
namespace {

using core::Json;

// The settings commands over a database file that outlives the program: `restart` ends the
// running one (commands, download manager, database connection) and starts another on the
// same file, as the next start of the application would.
class SettingsSet : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.subscribe([this](const BusEvent& event) { events_.push_back(event); });
    start();
  }

  void start() {
    auto opened = storage::open_database(temp_ / "lumeroa.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    storage_ = std::move(*opened);
    manager_ = std::make_unique<downloads::DownloadManager>(
        storage_, std::vector<std::unique_ptr<downloads::Engine>>{},
        policy::ResourceLimits{.max_downloads = 0}, downloads::RetryPolicy{}, channel_);
    CommandContext context{.storage = storage_,
                           .manager = manager_.get(),
                           .events = &channel_,
                           .default_download_dir = (temp_ / "dl").string(),
                           .bus = &bus_,
                           .data_dir = temp_.path(),
                           .autostart_entry = temp_ / "config" / "autostart" / "lumeroa.desktop"};
    context.platform.pick_folder = [this] {
      return std::expected<std::optional<std::filesystem::path>, CommandError>(picked_);
    };
    table_ = std::make_unique<CommandTable>();
    register_settings_commands(*table_, context);
  }

  void restart() {
    table_.reset();
    manager_.reset();
    storage_.reset();
    start();
  }

  Reply call(std::string_view name, const Json& args) { return table_->dispatch(name, args); }
  Reply set(std::string_view key, const Json& value) {
    return call("settings_set", {{"key", key}, {"value", value}});
  }
  Json get() { return call("settings_get", Json::object()).body; }

  lumeroa::testing::TempDir temp_;
  EventBus bus_;
  std::vector<BusEvent> events_;  // emitted on the calling thread
  downloads::EventChannel channel_;
  std::shared_ptr<storage::Storage> storage_;
  std::unique_ptr<downloads::DownloadManager> manager_;
  std::unique_ptr<CommandTable> table_;
  std::optional<std::filesystem::path> picked_;
};

struct Case {
  const char* key;
  Json valid;                 // not the default, so that a value that was never stored shows
  std::vector<Json> refused;  // values of the wrong type, and out of range or not a choice
  std::string refusal;        // the sentence of every refusal
};

const std::string kOnOff = " must be `true` or `false`";

const Case kCases[] = {
    {"concurrency", 6, {"6", 9, 0, -1, 2.5}, "`concurrency` must be a whole number from 1 to 8"},
    {"resourceMode",
     "eco",
     {1, "turbo", "ECO"},
     "`resourceMode` must be one of `eco`, `balanced`, `performance`"},
    {"checkYtdlpUpdates", false, {"false"}, "`checkYtdlpUpdates`" + kOnOff},
    {"resumeInterruptedDownloads", false, {0}, "`resumeInterruptedDownloads`" + kOnOff},
    {"askBeforeQuit", false, {"no"}, "`askBeforeQuit`" + kOnOff},
    {"theme", "light", {true, "neon"}, "`theme` must be one of `dark`, `light`, `system`"},
    {"reduceMotion", true, {"true"}, "`reduceMotion`" + kOnOff},
    {"density", "compact", {2, "tiny"}, "`density` must be one of `comfortable`, `compact`"},
    {"accent",
     "violet",
     {nullptr, "red"},
     "`accent` must be one of `blue`, `teal`, `violet`, `amber`"},
    {"speedLimit",
     5120,
     {"5120", 1048577, -1, 10.5},
     "`speedLimit` must be a whole number from 0 to 1048576"},
    {"detectCopiedLinks", false, {Json::array()}, "`detectCopiedLinks`" + kOnOff},
    {"pasteBehaviour",
     "fill",
     {false, "paste"},
     "`pasteBehaviour` must be one of `analyze`, `fill`"},
    {"defaultVideoQuality",
     "720",
     {720, "2160"},
     "`defaultVideoQuality` must be one of `best`, `1080`, `720`, `480`"},
    {"defaultAudioFormat",
     "m4a",
     {Json::object(), "flac"},
     "`defaultAudioFormat` must be one of `mp3`, `m4a`, `original`"},
    {"subfolderPerSource", true, {1}, "`subfolderPerSource`" + kOnOff},
    {"writeTags", false, {"no"}, "`writeTags`" + kOnOff},
    {"connectionsPerDownload",
     8,
     {0, 17, "8", 2.5},
     "`connectionsPerDownload` must be a whole number from 1 to 16"},
    {"launchAtStartup", true, {"yes"}, "`launchAtStartup`" + kOnOff},
    {"closeToTray", true, {nullptr}, "`closeToTray`" + kOnOff},
    {"notifications", false, {1.0}, "`notifications`" + kOnOff},
};

TEST_F(SettingsSet, EverySettingIsStoredShownAndKeptAcrossARestart) {
  // Every setting the table lets settings_set change has its case here.
  std::set<std::string> covered;
  for (const Case& c : kCases) covered.insert(c.key);
  for (const storage::SettingSpec& spec : storage::setting_specs()) {
    EXPECT_EQ(covered.contains(std::string(spec.name)), spec.settable) << spec.name;
  }

  const Json defaults = get();
  for (const Case& c : kCases) {
    ASSERT_NE(defaults[c.key], c.valid) << c.key << " needs a value that is not its default";
    const Reply reply = set(c.key, c.valid);
    ASSERT_EQ(reply.kind, Reply::Kind::Ok) << c.key << ": " << reply.body.dump() << reply.text;
    EXPECT_EQ(reply.body[c.key], c.valid) << c.key;
    EXPECT_EQ(get()[c.key], c.valid) << c.key;
  }

  for (const Case& c : kCases) {
    for (const Json& bad : c.refused) {
      const Reply reply = set(c.key, bad);
      ASSERT_EQ(reply.kind, Reply::Kind::Error) << c.key << "=" << bad.dump();
      EXPECT_EQ(reply.body["code"], "invalid_setting") << c.key << "=" << bad.dump();
      EXPECT_EQ(reply.body["message"], c.refusal) << c.key << "=" << bad.dump();
    }
    EXPECT_EQ(get()[c.key], c.valid) << c.key << " after its refusals";
  }

  restart();
  const Json after = get();
  for (const Case& c : kCases) EXPECT_EQ(after[c.key], c.valid) << c.key;
  // The members settings_get always had are still there, besides the table.
  for (const char* member : {"downloadDir", "limits", "ranges", "schema"}) {
    EXPECT_TRUE(after.contains(member)) << member;
  }
  EXPECT_EQ(after["limits"]["maxDownloads"], 1);  // Eco, as stored
}

TEST_F(SettingsSet, UnknownAndUnsettableKeysAreRefusedAndChangeNothing) {
  const Json before = get();
  const struct {
    const char* key;
    Json value;
    std::string message;
  } cases[] = {
      {"foo", true, "unknown setting `foo`"},
      {"hardwareAcceleration", true, "unknown setting `hardwareAcceleration`"},
      {"thumbnailQuality", "high", "unknown setting `thumbnailQuality`"},
      {"language", "en", "unknown setting `language`"},
      {"speed_limit", 5, "unknown setting `speed_limit`"},  // the row's key is not its name
      {"downloadDir", (temp_ / "elsewhere").string(),
       "`downloadDir` cannot be set directly: the folder is chosen with "
       "settings_pick_download_dir, which checks that it can be written"},
  };
  for (const auto& c : cases) {
    const Reply reply = set(c.key, c.value);
    ASSERT_EQ(reply.kind, Reply::Kind::Error) << c.key;
    EXPECT_EQ(reply.body, (CommandError{"invalid_setting", c.message}.to_json())) << c.key;
  }
  // A call without a key at all is not one the command can read.
  EXPECT_EQ(call("settings_set", {{"value", 1}}).kind, Reply::Kind::InvalidArgs);
  EXPECT_EQ(get(), before);
  EXPECT_TRUE(events_.empty());
}

TEST_F(SettingsSet, EveryChangeIsAnnouncedToEveryWindowWithTheWholeSettings) {
  const auto last_change = [&]() -> Json {
    EXPECT_FALSE(events_.empty());
    if (events_.empty()) return nullptr;
    const BusEvent& event = events_.back();
    EXPECT_EQ(event.name, kSettingsChangedEvent);
    // The main window and both of the browser window's own pages receive it.
    EXPECT_TRUE(event_reaches(event.target, "main", "main"));
    EXPECT_TRUE(event_reaches(event.target, "browser", "browser-ui"));
    EXPECT_TRUE(event_reaches(event.target, "browser", "browser-overlay"));
    return Json::parse(event.payload);
  };

  const Reply themed = set("theme", "light");
  ASSERT_EQ(themed.kind, Reply::Kind::Ok);
  EXPECT_EQ(last_change(), themed.body);
  EXPECT_EQ(last_change()["theme"], "light");

  // The older commands take the same path: stored, pushed into the manager, announced.
  ASSERT_EQ(call("settings_set_resource_mode", {{"mode", "performance"}}).kind, Reply::Kind::Ok);
  EXPECT_EQ(last_change()["resourceMode"], "performance");
  EXPECT_EQ(manager_->limits().max_downloads, 3u);  // performance with the default 3
  ASSERT_EQ(call("settings_set_concurrency", {{"value", 12u}}).kind, Reply::Kind::Ok);
  EXPECT_EQ(last_change()["concurrency"], 8);  // clamped, as that command always did
  EXPECT_EQ(manager_->limits().max_downloads, 8u);
  ASSERT_EQ(call("settings_set_ask_before_quit", {{"enabled", false}}).kind, Reply::Kind::Ok);
  EXPECT_EQ(last_change()["askBeforeQuit"], false);
  EXPECT_EQ(last_change()["theme"], "light");  // the whole settings, not the one changed

  const auto folder = temp_ / "chosen";
  std::filesystem::create_directories(folder);
  picked_ = folder;
  ASSERT_EQ(call("settings_pick_download_dir", Json::object()).kind, Reply::Kind::Ok);
  EXPECT_EQ(last_change()["downloadDir"], folder.string());
  EXPECT_EQ(events_.size(), 5u);

  // Nothing changed, nothing said: a refusal and a closed folder dialog.
  set("theme", "neon");
  picked_.reset();
  call("settings_pick_download_dir", Json::object());
  EXPECT_EQ(events_.size(), 5u);
}

}  // namespace
}  // namespace lumeroa::app
