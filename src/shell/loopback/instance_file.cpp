// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/loopback/instance_file.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json.h"
#include "platform/files.h"

namespace lumeroa::shell {

namespace fs = std::filesystem;

fs::path instance_file_path(const fs::path& data_dir) {
  return data_dir / "instance.json";
}

std::expected<void, std::string> write_instance_file(const fs::path& data_dir,
                                                     const InstanceInfo& info) {
  core::Json json = core::Json::object();
  json["pid"] = info.pid;
  json["port"] = info.port;
  json["token"] = info.token;
  const std::string text = json.dump() + "\n";
  // Only the running process makes this file useful: after a crash of the system it names a
  // process that is gone and is ignored, so it is not worth waiting for the disk.
  auto written = platform::write_file_atomically(instance_file_path(data_dir), text, 0600,
                                                 platform::Durability::Unsynced);
  if (!written) {
    return std::unexpected(fmt::format("cannot write {}: {}", written.error().path.string(),
                                       std::strerror(written.error().error.value())));
  }
  return {};
}

std::expected<InstanceInfo, std::string> read_instance_file(const fs::path& data_dir) {
  const fs::path path = instance_file_path(data_dir);
  std::ifstream in(path);
  if (!in) return std::unexpected(fmt::format("no instance file at {}", path.string()));
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = core::parse_json(text.str());
  const auto& json = parsed.value;
  if (!json || !json->is_object()) {
    return std::unexpected(fmt::format("the instance file {} is not readable", path.string()));
  }
  InstanceInfo info;
  try {
    info.pid = json->at("pid").get<long>();
    info.port = json->at("port").get<int>();
    info.token = json->at("token").get<std::string>();
  } catch (const core::Json::exception&) {
    return std::unexpected(fmt::format("the instance file {} is not readable", path.string()));
  }
  // A file left by a process that died without cleaning up names no running instance.
  if (info.pid <= 0 || (::kill(static_cast<pid_t>(info.pid), 0) != 0 && errno == ESRCH)) {
    return std::unexpected(fmt::format("the instance of {} is no longer running", path.string()));
  }
  return info;
}

void remove_instance_file(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(instance_file_path(data_dir), ec);
}

}  // namespace lumeroa::shell
