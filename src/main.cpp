// Until the application has its windows and command bridge, `lumeroa` opens (creating and
// migrating) the database in the data folder and reports where everything is.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/folders.h"
#include "platform/system.h"
#include "storage/settings_store.h"
#include "storage/storage.h"

namespace {

constexpr std::string_view kUsage =
    "usage: lumeroa [--data-dir DIR]\n"
    "Opens the Lumeroa Media database in the data folder and prints where it is.\n";

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace lumeroa;

  std::optional<fs::path> data_override;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_override = argv[++i];
    } else if (arg.starts_with("--data-dir=")) {
      data_override = std::string(arg.substr(11));
    } else if (arg == "--help" || arg == "-h") {
      fmt::print("{}", kUsage);
      return 0;
    } else {
      fmt::print(stderr, "lumeroa: unknown argument '{}'\n{}", arg, kUsage);
      return 2;
    }
  }

  const auto env = platform::Environment::from_process();
  auto data_dir = platform::data_dir(env, data_override);
  if (!data_dir) {
    fmt::print(stderr, "lumeroa: {}\n", data_dir.error());
    return 1;
  }
  std::error_code ec;
  fs::create_directories(*data_dir, ec);
  if (ec) {
    fmt::print(stderr, "lumeroa: cannot create the data folder {}: {}\n", data_dir->string(),
               ec.message());
    return 1;
  }
  const fs::path db_path = *data_dir / "lumeroa.db";
  auto storage = storage::open_database(db_path);
  if (!storage) {
    fmt::print(stderr, "lumeroa: {}\n", storage.error().message());
    return 1;
  }
  auto download_dir = platform::default_download_dir(env);
  if (!download_dir) {
    fmt::print(stderr, "lumeroa: {}\n", download_dir.error());
    return 1;
  }
  const auto settings =
      storage::load_settings(**storage, download_dir->string(), platform::cpu_count());
  fmt::print("Lumeroa Media\n  data folder:     {}\n  database:        {}\n  settings:        {}\n",
             data_dir->string(), db_path.string(), storage::to_json(settings).dump());
  return 0;
}
