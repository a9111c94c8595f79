// SPDX-License-Identifier: GPL-3.0-or-later
// Segmented downloads: our HTTP engine with 1, 4 and 8 connections against aria2c with the same
// number of connections and 1 MiB pieces, on a loopback server that holds every connection to
// 4 MiB/s (as file hosts and CDNs do), and on the uncapped loopback where one connection is
// already as fast as the machine. Each client runs as a child process measured the same way:
// wall time and user + system CPU time. See bench/README.md.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_files.h"
#include "bench_http.h"
#include "downloads/http_engine.h"

namespace {

namespace fs = std::filesystem;
using namespace lumeroa;

// Runs either as the parent, which makes one file and measures clients against two servers in
// turn, or, with --engine, as the child that performs a single download. The parent builds a
// command line for each client and connection count, runs it several times in an emptied folder
// and prints the median next to its ratio to our single connection. That ratio is why one
// connection has to be measured first in each part.
constexpr std::uint64_t kMiB = 1ULL << 20;
// At 4 MiB/s one connection needs about 32 s for this, four about 8 s and eight about 4 s, so a
// larger file would mostly lengthen the benchmark.
constexpr std::uint64_t kCappedSize = 128 * kMiB;
constexpr std::uint64_t kUncappedSize = 2048 * kMiB;
constexpr std::uint64_t kCap = 4 * kMiB;
constexpr int kRepeats = 3;

// MiB/s of the median run and its CPU seconds.
std::pair<double, double> median_of(std::vector<bench::Measure> runs, std::uint64_t size) {
  std::sort(runs.begin(), runs.end(),
            [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
  // Picked by wall time, and the CPU time is that of the same run, not a median of its own. 128
  // MiB in 32 s gives 4.0 MiB/s.
  const auto& median = runs[runs.size() / 2];
  return {static_cast<double>(size) / kMiB / median.seconds, median.cpu};
}

}  // namespace

int main(int argc, char** argv) {
  // Expects the connection count, the URL and the destination, in the order in which `ours` below
  // puts them.
  if (argc >= 5 && std::string(argv[1]) == "--engine") {
    return bench::engine_download(argv[3], argv[4],
                                  static_cast<std::uint32_t>(std::stoul(argv[2])));
  }
  const fs::path base =
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      fmt::format("lumeroa-segmented-bench-{}", ::getpid());
  fs::create_directories(base / "out");
  fmt::print("folder {} (files made now)\n", base.string());
  // One file serves both parts; the capped server offers only its first 128 MiB.
  bench::make_file(base / "file.bin", kUncappedSize);
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path out = base / "out" / "file.bin";
  const auto clean = [&] {
    fs::remove_all(base / "out");
    fs::create_directories(base / "out");
  };
  const bool aria2 = bench::have("aria2c");
  if (!aria2) fmt::print("aria2c is not installed (apt-get install aria2): ours alone\n");

  // Returns kRepeats entries even when runs fail, so median_of is never given an empty list. The
  // folder is emptied before each run so that no client meets an earlier output or partial file.
  const auto measure = [&](const std::vector<std::string>& command) {
    std::vector<bench::Measure> runs;
    for (int i = 0; i < kRepeats; ++i) {
      clean();
      runs.push_back(bench::run_all({command}));
      if (!runs.back().ok) fmt::print("  a run of {} failed\n", command.front());
    }
    return runs;
  };
  const auto ours = [&](std::uint32_t n, const std::string& url) {
    return std::vector<std::string>{self, "--engine", std::to_string(n), url, out.string()};
  };
  // -x limits the connections to one server and -s the number of pieces fetched at once, so both
  // are set to n; -k1M allows pieces as small as 1 MiB, without which fewer connections might be
  // used.
  const auto theirs = [&](std::uint32_t n, const std::string& url) {
    return std::vector<std::string>{"aria2c",
                                    "-q",
                                    fmt::format("-x{}", n),
                                    fmt::format("-s{}", n),
                                    "-k1M",
                                    "--allow-overwrite=true",
                                    "--file-allocation=none",
                                    "-d",
                                    out.parent_path().string(),
                                    "-o",
                                    out.filename().string(),
                                    url};
  };

  {
    // The cap is per connection, so n connections can together reach n times 4 MiB/s. The block
    // ends this server before the uncapped one starts.
    bench::SendfileServer capped({{"/file.bin", {base / "file.bin", kCappedSize}}}, kCap);
    const std::string url = capped.url("/file.bin");
    fmt::print("\n128 MiB, every connection held to 4 MiB/s; {} runs each, median\n", kRepeats);
    fmt::print("{:<28} {:>10} {:>10} {:>12}\n", "client", "MiB/s", "x one", "CPU s");
    // Set in the round with n = 1, which must therefore stay first in the list: the later rows
    // divide by it. 16 MiB/s with four connections against 4 MiB/s with one prints 4.00.
    double single = 0;
    for (const std::uint32_t n : {1u, 4u, 8u}) {
      const auto [rate, cpu] = median_of(measure(ours(n, url)), kCappedSize);
      if (n == 1) single = rate;
      fmt::print("{:<28} {:>10.2f} {:>10.2f} {:>12.3f}\n",
                 fmt::format("lumeroa, {} connection{}", n, n == 1 ? "" : "s"), rate, rate / single,
                 cpu);
      if (aria2) {
        const auto [their_rate, their_cpu] = median_of(measure(theirs(n, url)), kCappedSize);
        // Also divided by our own single connection, so the ratios of both clients share one base
        // and can be compared directly.
        fmt::print("{:<28} {:>10.2f} {:>10.2f} {:>12.3f}\n",
                   fmt::format("aria2c -x{0} -s{0} -k1M", n), their_rate, their_rate / single,
                   their_cpu);
      }
    }
  }
  {
    // Without a cap argument the server does not pace: it offers sendfile all that is left of the
    // range at once.
    bench::SendfileServer open({{"/file.bin", {base / "file.bin", kUncappedSize}}});
    const std::string url = open.url("/file.bin");
    fmt::print("\n2 GiB, uncapped loopback; {} runs each, median\n", kRepeats);
    fmt::print("{:<28} {:>10} {:>10} {:>12}\n", "client", "MiB/s", "x one", "CPU s");
    // A new base for this part, since the speeds from the capped server say nothing about this
    // one.
    double single = 0;
    for (const std::uint32_t n : {1u, 4u}) {
      const auto [rate, cpu] = median_of(measure(ours(n, url)), kUncappedSize);
      if (n == 1) single = rate;
      fmt::print("{:<28} {:>10.2f} {:>10.2f} {:>12.3f}\n",
                 fmt::format("lumeroa, {} connection{}", n, n == 1 ? "" : "s"), rate, rate / single,
                 cpu);
    }
  }
  // Both servers are gone by now. In /dev/shm the 2 GiB file would go on taking up memory after
  // the program ends.
  fs::remove_all(base);
  return 0;
}
