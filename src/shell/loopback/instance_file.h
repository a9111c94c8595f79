// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lumeroa::shell {

// How other programs (`lumeroa invoke`, `lumeroa events`, tests) reach the running serve
// shell of a data folder: "instance.json" there, readable by its owner only since it holds
// the run's secret.
struct InstanceInfo {
  long pid = 0;
  int port = 0;
  std::string token;
};

std::filesystem::path instance_file_path(const std::filesystem::path& data_dir);

// Written to a private temporary file and renamed over the old one, so a reader never sees
// half a file.
std::expected<void, std::string> write_instance_file(const std::filesystem::path& data_dir,
                                                     const InstanceInfo& info);

// Nothing when there is no file, it cannot be parsed, or its process is gone.
std::expected<InstanceInfo, std::string> read_instance_file(const std::filesystem::path& data_dir);

void remove_instance_file(const std::filesystem::path& data_dir);

}  // namespace lumeroa::shell
