// SPDX-License-Identifier: GPL-3.0-or-later
// HTTP download throughput and CPU cost of our engine against curl, wget and aria2c, and of
// the download manager running 8 downloads at once against 8 parallel curl processes.
// Every client runs as a child process and is measured the same way: wall time, and the
// child's user + system CPU time from wait4. The file is served on loopback by a sendfile
// server in this process, from a RAM-backed folder when one exists. See bench/README.md.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_files.h"
#include "bench_http.h"
#include "downloads/http_engine.h"
#include "downloads/manager.h"
#include "downloads/task.h"
#include "storage/task_store.h"

// Plays three roles, chosen by the first argument. Without a role it is the parent: it makes the
// file, serves it, and starts each client as a child, its own executable included. With --engine
// or --manager it is such a child, and its exit status is how a failure reaches the parent's
// table. All clients write to the same output folder, which is therefore emptied before each
// measured batch.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumeroa;
using Clock = std::chrono::steady_clock;
using bench::have;
using bench::Measure;
using bench::run_all;
using bench::SendfileServer;

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kBigSize = 2 * kGiB;
// Eight of these add up to 2 GiB, the same amount as the one big download.
constexpr std::uint64_t kSmallSize = 256ULL << 20;
constexpr int kParallel = 8;
// An odd number, so that the element at size / 2 is the true middle of the sorted runs.
constexpr int kRepeats = 3;

// `http_throughput --manager DATA_DIR DEST_DIR URL...`: all URLs at once through the manager.
int manager_child(const fs::path& data, const fs::path& dest,
                  const std::vector<std::string>& urls) {
  fs::create_directories(data);
  auto storage = storage::open_database(data / "lumeroa.db");
  auto client = downloads::HttpClient::create({});
  if (!storage || !client) return 1;
  std::vector<std::string> ids;
  {
    // The block releases the lock before the manager, which works on the same storage, is built
    // and started.
    auto lock = (*storage)->lock();
    // The URLs may all be the same, so the index gives every task its own file name: m0.bin,
    // m1.bin and so on.
    for (std::size_t i = 0; i < urls.size(); ++i) {
      const std::string id = downloads::next_task_id();
      (void)storage::insert_task(lock.connection(),
                                 {.id = id,
                                  .url = urls[i],
                                  .source_host = "127.0.0.1",
                                  .title = "bench",
                                  .engine = "http",
                                  .format_label = "bin",
                                  .dest_dir = dest.string(),
                                  .file_name = fmt::format("m{}.bin", i)},
                                 static_cast<std::int64_t>(i + 1));
      ids.push_back(id);
    }
  }
  downloads::EventChannel events;
  std::vector<std::unique_ptr<downloads::Engine>> engines;
  engines.push_back(std::make_unique<downloads::HttpEngine>(**client));
  downloads::DownloadManager manager(
      *storage, std::move(engines),
      policy::derive_limits(policy::ResourceMode::Performance, urls.size(), 2), {}, events);
  manager.schedule();
  for (;;) {
    // Events are taken off the channel and dropped; the wait also spaces out the polls. Whether
    // the downloads are done is read from the stored tasks below.
    while (events.receive_for(std::chrono::milliseconds(20))) {
    }
    std::size_t done = 0;
    // Taken anew on each pass and released at its end, so the lock is not held while waiting for
    // events.
    auto lock = (*storage)->lock();
    for (const auto& id : ids) {
      auto task = storage::get_task(lock.connection(), id);
      if (!task) return 1;
      if (task->state == storage::TaskState::Completed) ++done;
      // One failed task ends the child with 1, and the parent then reports the whole run as
      // failed.
      if (task->state == storage::TaskState::Failed) return 1;
    }
    if (done == ids.size()) return 0;
  }
}

// Takes the runs by value because it sorts them. Speed and CPU time are sorted separately, so the
// two medians in a row may come from different runs.
void print_row(const std::string& name, std::vector<Measure> runs, double gib) {
  // One failed run voids the row: a client that gave up early would otherwise look fast.
  if (runs.empty() ||
      !std::all_of(runs.begin(), runs.end(), [](const Measure& m) { return m.ok; })) {
    fmt::print("{:<34} {:>12}\n", name, "failed");
    return;
  }
  std::sort(runs.begin(), runs.end(),
            [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  const Measure& median = runs[runs.size() / 2];
  std::vector<double> cpu;
  for (const auto& run : runs) cpu.push_back(run.cpu);
  std::sort(cpu.begin(), cpu.end());
  // For 2 GiB in a median of 0.5 s this prints 2 * 1024 / 0.5 = 4096 MiB/s, and a median of 0.8
  // CPU seconds becomes 0.400 per GiB. After the sort the last run is the slowest, hence the worst
  // speed.
  fmt::print("{:<34} {:>10.0f} {:>10.0f} {:>14.3f}\n", name, gib * 1024 / median.seconds,
             gib * 1024 / runs.back().seconds, cpu[cpu.size() / 2] / gib);
}

}  // namespace

int main(int argc, char** argv) {
  // The child roles come first, so that a child returns before it would make files or a server of
  // its own.
  if (argc >= 4 && std::string(argv[1]) == "--engine")
    return bench::engine_download(argv[2], argv[3]);
  if (argc >= 5 && std::string(argv[1]) == "--manager") {
    return manager_child(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }

  // The process id in the name keeps two benchmarks running at once out of each other's files.
  const fs::path base =
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      fmt::format("lumeroa-bench-{}", ::getpid());
  fs::create_directories(base / "out");
  fmt::print("folder {} (files made now)\n", base.string());
  bench::make_file(base / "big.bin", kBigSize);
  // Both paths lead to the same file; /small.bin offers its first 256 MiB, so no second file has
  // to be made.
  SendfileServer server(
      {{"/big.bin", {base / "big.bin", kBigSize}}, {"/small.bin", {base / "big.bin", kSmallSize}}});
  // Resolved to the real path here, because in a child /proc/self would mean the child.
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path out = base / "out" / "file.bin";
  // Removes the whole folder, partial files too, so that no client finds leftovers to resume or
  // overwrite, and earlier output does not keep filling a RAM-backed folder.
  auto clean = [&] {
    fs::remove_all(base / "out");
    fs::create_directories(base / "out");
  };

  struct Tool {
    std::string name;
    std::vector<std::string> command;
  };
  const std::string url = server.url("/big.bin");
  std::vector<Tool> tools = {{"lumeroa HttpEngine", {self, "--engine", url, out.string()}}};
  // A tool that is not installed gets no row at all, rather than one that says failed.
  if (have("curl")) tools.push_back({"curl -o", {"curl", "-s", "-o", out.string(), url}});
  if (have("wget")) tools.push_back({"wget", {"wget", "-q", "-O", out.string(), url}});
  if (have("aria2c")) {
    // aria2c takes the name after -o relative to the folder after -d, so the path is passed in two
    // parts. Without file allocation it does not spend time reserving the space first.
    tools.push_back({"aria2c -x1",
                     {"aria2c", "-q", "-x1", "--allow-overwrite=true", "--file-allocation=none",
                      "-d", out.parent_path().string(), "-o", out.filename().string(), url}});
  }

  fmt::print(
      "\none 2 GiB file, {} runs each (MiB/s median and worst, CPU seconds per GiB median)\n",
      kRepeats);
  fmt::print("{:<34} {:>10} {:>10} {:>14}\n", "client", "MiB/s", "worst", "CPU s/GiB");
  for (const auto& tool : tools) {
    std::vector<Measure> runs;
    for (int i = 0; i < kRepeats; ++i) {
      clean();
      runs.push_back(run_all({tool.command}));
    }
    // The 2.0 is kBigSize in GiB and has to change along with it.
    print_row(tool.name, runs, 2.0);
  }

  fmt::print("\n{} downloads of 256 MiB at once, {} runs each\n", kParallel, kRepeats);
  fmt::print("{:<34} {:>10} {:>10} {:>14}\n", "client", "MiB/s", "worst", "CPU s/GiB");
  // The arguments in the order main reads them: the data folder, the output folder, then one URL
  // per download.
  std::vector<std::string> manager_command = {self, "--manager", (base / "data").string(),
                                              (base / "out").string()};
  for (int i = 0; i < kParallel; ++i) manager_command.push_back(server.url("/small.bin"));
  std::vector<Measure> manager_runs, curl_runs;
  // Manager and curl take turns within each round, so a slow spell of the machine is likelier to
  // touch both.
  for (int r = 0; r < kRepeats; ++r) {
    clean();
    // Each run starts with a new database; otherwise the tasks of earlier runs would still be in
    // it.
    fs::remove_all(base / "data");
    manager_runs.push_back(run_all({manager_command}));
    if (have("curl")) {
      // Frees the space of the manager's 2 GiB before curl writes as much again.
      clean();
      std::vector<std::vector<std::string>> curls;
      for (int i = 0; i < kParallel; ++i) {
        curls.push_back({"curl", "-s", "-o", (base / "out" / fmt::format("c{}.bin", i)).string(),
                         server.url("/small.bin")});
      }
      curl_runs.push_back(run_all(curls));
    }
  }
  // 8 * 256 MiB / 1 GiB = 2.0.
  const double total_gib = kParallel * static_cast<double>(kSmallSize) / kGiB;
  print_row("lumeroa DownloadManager", manager_runs, total_gib);
  if (!curl_runs.empty()) print_row("8 x curl -o", curl_runs, total_gib);
  fs::remove_all(base);
  return 0;
}
