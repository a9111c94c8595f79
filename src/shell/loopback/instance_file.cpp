#include "shell/loopback/instance_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/json.h"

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
  const fs::path target = instance_file_path(data_dir);
  const fs::path temporary = data_dir / fmt::format(".instance.json.{}", ::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", temporary.string(), std::strerror(errno)));
  }
  // The mode of an existing file is not changed by open; make sure it is private.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string_view left = text;
  while (ok && !left.empty()) {
    const ssize_t put = ::write(fd, left.data(), left.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0)
      ok = false;
    else
      left.remove_prefix(static_cast<std::size_t>(put));
  }
  const int error = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string reason = std::strerror(ok ? errno : error);
    ::unlink(temporary.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", target.string(), reason));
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
