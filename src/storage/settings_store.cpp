#include "storage/settings_store.h"

#include <algorithm>

#include "storage/storage.h"

namespace lumeroa::storage {

namespace {

Result<core::Json> parse_value(std::string_view json_text) {
  auto parsed = core::parse_json(json_text);
  if (!parsed.value) return std::unexpected(StorageError::settings(parsed.error));
  return std::move(*parsed.value);
}

}  // namespace

Result<void> save_setting(Connection& db, std::string_view key, std::string_view json_text) {
  auto stmt = db.prepare(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, key);
  stmt->bind_text(2, json_text);
  return stmt->run();
}

Result<std::optional<std::string>> read_setting(Connection& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_text(1, key);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->text_at(0));
}

Result<std::string> parse_download_dir(std::string_view json_text) {
  auto value = parse_value(json_text);
  if (!value) return std::unexpected(value.error());
  if (!value->is_string()) {
    return std::unexpected(StorageError::settings("the download folder is not a JSON string"));
  }
  return value->get<std::string>();
}

Result<std::uint64_t> parse_concurrency(std::string_view json_text) {
  auto value = parse_value(json_text);
  if (!value) return std::unexpected(value.error());
  // Numbers written with a fraction or an exponent parse as floating point and are refused
  // with the negative ones; "-0" is a plain zero.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() == 0) return std::uint64_t{0};
  return std::unexpected(
      StorageError::settings("the concurrency is not a non-negative whole number"));
}

Result<ResourceMode> parse_resource_mode_setting(std::string_view json_text) {
  auto value = parse_value(json_text);
  if (!value) return std::unexpected(value.error());
  if (value->is_string()) {
    if (auto mode = parse_resource_mode(value->get<std::string>())) return *mode;
  }
  return std::unexpected(
      StorageError::settings("the resource mode is not one of eco, balanced, performance"));
}

AppSettings load_settings(Storage& storage, const std::string& default_download_dir,
                          unsigned processors) {
  constexpr std::string_view kKeys[] = {kDownloadDirKey,       kConcurrencyKey,
                                        kResourceModeKey,      kCheckYtdlpUpdatesKey,
                                        kResumeInterruptedKey, kAskBeforeQuitKey};
  std::optional<std::string> stored[std::size(kKeys)];
  {
    auto lock = storage.lock();
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
      auto text = read_setting(lock.connection(), kKeys[i]);
      if (text) stored[i] = std::move(*text);
    }
  }
  // Every problem with a stored value counts as "not stored": settings never block start-up.
  AppSettings settings;
  settings.download_dir = default_download_dir;
  if (stored[0]) {
    if (auto dir = parse_download_dir(*stored[0])) settings.download_dir = std::move(*dir);
  }
  if (stored[1]) {
    if (auto concurrency = parse_concurrency(*stored[1])) settings.concurrency = *concurrency;
  }
  if (stored[2]) {
    if (auto mode = parse_resource_mode_setting(*stored[2])) settings.resource_mode = *mode;
  }
  // A switch keeps its default unless a JSON boolean is stored.
  const auto read_flag = [](const std::optional<std::string>& text, bool& flag) {
    if (!text) return;
    const auto parsed = core::parse_json(*text);
    if (parsed.value && parsed.value->is_boolean()) flag = parsed.value->get<bool>();
  };
  read_flag(stored[3], settings.check_ytdlp_updates);
  read_flag(stored[4], settings.resume_interrupted);
  read_flag(stored[5], settings.ask_before_quit);
  settings.limits = derive_limits(settings.resource_mode, settings.concurrency, processors);
  return settings;
}

core::Json to_json(const AppSettings& settings) {
  core::Json json = core::Json::object();
  json["downloadDir"] = settings.download_dir;
  json["concurrency"] = settings.concurrency;
  json["resourceMode"] = wire_name(settings.resource_mode);
  json["limits"] = to_json(settings.limits);
  json["ranges"] = policy::ranges_json();
  json["checkYtdlpUpdates"] = settings.check_ytdlp_updates;
  json["resumeInterruptedDownloads"] = settings.resume_interrupted;
  json["askBeforeQuit"] = settings.ask_before_quit;
  return json;
}

}  // namespace lumeroa::storage
