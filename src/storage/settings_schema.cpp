// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/settings_schema.h"

#include <algorithm>

#include "storage/settings_store.h"

namespace lumeroa::storage {

namespace {

// Keeps one constant table of settings, and the functions below work from its entries, so a new
// row is listed, checked, read and described without code of its own. A caller looks up a spec by
// name, then passes it on with a value: `check_value` judges a new value, `read_value` a stored
// text, and both share `is_choice` and `whole_number` so that they agree on what a value of each
// type is. `schema_json` turns the whole table into JSON. Nothing here changes at run time. The
// arrays of choices must stay static, because the table holds only spans over them.
constexpr std::string_view kResourceModes[] = {"eco", "balanced", "performance"};
constexpr std::string_view kThemes[] = {"dark", "light", "system"};
constexpr std::string_view kDensities[] = {"comfortable", "compact"};
constexpr std::string_view kAccents[] = {"blue", "teal", "violet", "amber"};
constexpr std::string_view kPasteBehaviours[] = {"analyze", "fill"};
// These are words, not numbers: a JSON `1080` fails `is_choice`, and only the string "1080"
// passes.
constexpr std::string_view kVideoQualities[] = {"best", "1080", "720", "480"};
constexpr std::string_view kAudioFormats[] = {"mp3", "m4a", "original"};

// The two bits joined: 1 | 2 = 3.
constexpr unsigned kEveryWindow = kMainWindow | kBrowserWindow;

// Leaves `settable` true and `applies` false. A boolean that must be pushed into the running
// services is therefore written out in full in the table, as the `kWriteTagsSetting` entry is.
constexpr SettingSpec flag(std::string_view name, std::string_view key, bool default_flag,
                           unsigned windows = kMainWindow) {
  return {.name = name,
          .key = key,
          .type = SettingType::Boolean,
          .default_flag = default_flag,
          .windows = windows};
}

// `choices` must view an array that outlives the table, since only the span is kept. Nothing
// checks that `default_choice` is among them; a default outside the list would be a value that
// `check_value` itself refuses.
constexpr SettingSpec choice(std::string_view name, std::string_view key,
                             std::span<const std::string_view> choices,
                             std::string_view default_choice, unsigned windows = kMainWindow) {
  return {.name = name,
          .key = key,
          .type = SettingType::Choice,
          .choices = choices,
          .default_choice = default_choice,
          .windows = windows};
}

// The browser window's pages show the download folder (its sheet saves there) and follow the
// look and Eco mode; everything else only the main window shows.
constexpr SettingSpec kSettings[] = {
    {.name = kDownloadDirSetting,
     .key = kDownloadDirKey,
     .type = SettingType::Text,
     .windows = kEveryWindow,
     .settable = false},
    {.name = kConcurrencySetting,
     .key = kConcurrencyKey,
     .type = SettingType::Integer,
     .default_number = policy::kDefaultConcurrency,
     .range = policy::kConcurrencyRange,
     .applies = true},
    {.name = kResourceModeSetting,
     .key = kResourceModeKey,
     .type = SettingType::Choice,
     .choices = kResourceModes,
     .default_choice = "balanced",
     .windows = kEveryWindow,
     .applies = true},
    flag(kCheckYtdlpUpdatesSetting, kCheckYtdlpUpdatesKey, true),
    flag(kResumeInterruptedSetting, kResumeInterruptedKey, true),
    flag(kAskBeforeQuitSetting, kAskBeforeQuitKey, true),
    choice("theme", "theme", kThemes, "dark", kEveryWindow),
    flag("reduceMotion", "reduce_motion", false, kEveryWindow),
    choice("density", "density", kDensities, "comfortable", kEveryWindow),
    choice("accent", "accent", kAccents, "blue", kEveryWindow),
    // Pushed like the limits, so that the download manager can follow it while it runs.
    {.name = kSpeedLimitSetting,
     .key = kSpeedLimitKey,
     .type = SettingType::Integer,
     .default_number = 0,
     .range = kSpeedLimitRange,
     .applies = true},
    flag("detectCopiedLinks", "detect_copied_links", true),
    choice("pasteBehaviour", "paste_behaviour", kPasteBehaviours, "analyze"),
    choice("defaultVideoQuality", "default_video_quality", kVideoQualities, "best"),
    choice("defaultAudioFormat", "default_audio_format", kAudioFormats, "mp3"),
    flag("subfolderPerSource", "subfolder_per_source", false),
    // Pushed to the download manager, which hands it to every run it starts.
    {.name = kWriteTagsSetting,
     .key = "write_tags",
     .type = SettingType::Boolean,
     .default_flag = true,
     .windows = kMainWindow,
     .applies = true},
    // Pushed to the download manager: each run started after a change uses it.
    {.name = kConnectionsSetting,
     .key = "connections_per_download",
     .type = SettingType::Integer,
     .default_number = kDefaultConnections,
     .range = kConnectionsRange,
     .windows = kMainWindow,
     .applies = true},
    flag("launchAtStartup", "launch_at_startup", false),
    flag("closeToTray", "close_to_tray", false),
    flag("notifications", "notifications", true),
};

// For `kPasteBehaviours` the text is "`analyze`, `fill`"; an empty span gives an empty text.
std::string quoted_list(std::span<const std::string_view> choices) {
  std::string text;
  for (const std::string_view choice : choices) {
    // The backquotes make `text` non-empty after the first pass, so the separator goes before each
    // choice but the first.
    if (!text.empty()) text += ", ";
    text += "`" + std::string(choice) + "`";
  }
  return text;
}

// The match is exact, with case: for the theme "dark" passes and "Dark" does not.
bool is_choice(const SettingSpec& spec, const core::Json& value) {
  // Must come before `get_ref`, which throws when the value holds another type.
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::ranges::find(spec.choices, std::string_view(text)) != spec.choices.end();
}

// A whole number that is not negative ("-0" is a plain zero); numbers written with a fraction
// or an exponent parse as floating point and are none.
std::optional<std::uint64_t> whole_number(const core::Json& value) {
  // The parser stores a number without a minus sign as unsigned, so the full 64-bit range passes
  // here without going through a signed type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Reached by signed values: -5 ends as nothing, while a signed 0 or 7 built in code is accepted
  // like its unsigned twin.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

// These words go out in the `type` member of `schema_json`, so changing one changes what the
// readers of the schema see.
std::string_view type_name(SettingType type) {
  switch (type) {
    case SettingType::Boolean:
      return "boolean";
    case SettingType::Integer:
      return "integer";
    case SettingType::Choice:
      return "choice";
    case SettingType::Text:
      return "text";
  }
  // Reached only by a value outside the enumerators; the switch has no default label, so that a
  // compiler can warn about a new type without a case.
  return "text";
}

}  // namespace

// The span views static storage and stays valid for the whole run.
std::span<const SettingSpec> setting_specs() {
  return kSettings;
}

// A linear search by the public `name`, not by the `key` of the stored row: "reduceMotion" is
// found, "reduce_motion" is not. The pointer leads into the constant table, so the caller neither
// frees it nor has to copy the spec.
const SettingSpec* find_setting(std::string_view name) {
  const auto found = std::ranges::find(kSettings, name, &SettingSpec::name);
  return found == std::end(kSettings) ? nullptr : &*found;
}

// `default_text` matters for text settings alone. A caller that leaves it out gets an empty string
// for those and the table's own default for the other types.
core::Json default_value(const SettingSpec& spec, std::string_view default_text) {
  switch (spec.type) {
    case SettingType::Boolean:
      return spec.default_flag;
    case SettingType::Integer:
      return spec.default_number;
    case SettingType::Choice:
      return std::string(spec.default_choice);
    case SettingType::Text:
      return std::string(default_text);
  }
  return nullptr;
}

// The sentence quotes the setting's name in backquotes and takes its limits from the spec, so a
// changed range or list shows up in the message without an edit here.
std::optional<std::string> check_value(const SettingSpec& spec, const core::Json& value) {
  const std::string name = "`" + std::string(spec.name) + "`";
  // Comes before the type check, so even a well-formed string is refused for such a setting.
  if (!spec.settable) {
    return name +
           " cannot be set directly: the folder is chosen with settings_pick_download_dir, "
           "which checks that it can be written";
  }
  switch (spec.type) {
    case SettingType::Boolean:
      if (value.is_boolean()) return std::nullopt;
      return name + " must be `true` or `false`";
    case SettingType::Integer: {
      const auto number = whole_number(value);
      // Both ends pass. For `kConnectionsSetting`, 1 and 16 are accepted, while 0 and 17 are
      // refused with "must be a whole number from 1 to 16"; 4.0 is refused too, because it parses
      // as floating point.
      if (number && *number >= spec.range.min && *number <= spec.range.max) return std::nullopt;
      return name + " must be a whole number from " + std::to_string(spec.range.min) + " to " +
             std::to_string(spec.range.max);
    }
    case SettingType::Choice:
      if (is_choice(spec, value)) return std::nullopt;
      return name + " must be one of " + quoted_list(spec.choices);
    case SettingType::Text:
      if (value.is_string()) return std::nullopt;
      return name + " must be text";
  }
  return name + " cannot be set";
}

// Checks the type but neither `settable` nor the range, so a download folder can be read although
// `check_value` refuses to set it.
Result<core::Json> read_value(const SettingSpec& spec, std::string_view json_text) {
  auto parsed = core::parse_json(json_text);
  // Text that is not JSON stops here with the parser's reason, before the setting's type plays a
  // part.
  if (!parsed.value) return std::unexpected(StorageError::settings(parsed.error));
  const core::Json& value = *parsed.value;
  const std::string name(spec.name);
  switch (spec.type) {
    case SettingType::Boolean:
      if (value.is_boolean()) return value;
      return std::unexpected(StorageError::settings(name + " is not true or false"));
    case SettingType::Integer:
      // Builds the number anew as unsigned, so a stored "-0" comes back as plain 0. A stored 64
      // for `kConnectionsSetting` is returned as 64, though its range ends at 16.
      if (const auto number = whole_number(value)) return core::Json(*number);
      return std::unexpected(StorageError::settings(name + " is not a non-negative whole number"));
    case SettingType::Choice:
      if (is_choice(spec, value)) return value;
      return std::unexpected(StorageError::settings(name + " is not one of the values it takes"));
    case SettingType::Text:
      if (value.is_string()) return value;
      return std::unexpected(StorageError::settings(name + " is not a JSON string"));
  }
  return std::unexpected(StorageError::settings(name + " has no known type"));
}

// `default_download_dir` reaches every text entry as its default, which suits a table whose only
// text setting is the download folder.
core::Json schema_json(std::string_view default_download_dir) {
  core::Json schema = core::Json::object();
  for (const SettingSpec& spec : kSettings) {
    // Pairs that each begin with a string make the JSON library build an object here rather than
    // an array.
    core::Json entry = {{"type", type_name(spec.type)},
                        {"default", default_value(spec, default_download_dir)}};
    // Limits appear on integers only; for other types `range` is just the unused {0, 0}.
    if (spec.type == SettingType::Integer) {
      entry["min"] = spec.range.min;
      entry["max"] = spec.range.max;
    }
    if (spec.type == SettingType::Choice) {
      core::Json values = core::Json::array();
      // Keeps the order of the array, which is the order the screens offer.
      for (const std::string_view choice : spec.choices) values.push_back(choice);
      entry["values"] = std::move(values);
    }
    core::Json windows = core::Json::array();
    // Each bit is tested by itself, so `kEveryWindow` yields both names and a new window bit needs
    // its own line here.
    if (spec.windows & kMainWindow) windows.push_back("main");
    if (spec.windows & kBrowserWindow) windows.push_back("browser");
    entry["windows"] = std::move(windows);
    entry["settable"] = spec.settable;
    schema[std::string(spec.name)] = std::move(entry);
  }
  return schema;
}

}  // namespace lumeroa::storage
