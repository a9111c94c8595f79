// SPDX-License-Identifier: GPL-3.0-or-later
// Library queries on a database of 100,000 media rows with realistic titles.
// Prints the median and the 99th percentile of each operation; see bench/README.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_library.h"
#include "storage/media_query.h"
#include "storage/media_store.h"
#include "storage/storage.h"

namespace {

using namespace lumeroa::storage;
using lumeroa::bench::kMediaRows;
using lumeroa::bench::must;
namespace fs = std::filesystem;

// Fills a fresh database, then times a table of named operations against it and prints one row for
// each. measure() reduces the samples of an operation to a Timing, and main() holds the table with
// the storage and result counter its cases share. Cases that read through query_media get a second
// pass with a write before each run. The order of the table matters: its last case needs the rows
// added by the one before.
struct Timing {
  double median_ms;
  double p99_ms;
};

// The setup runs before each sample and outside the clock; an empty function means no setup.
// iterations must be at least 1, because the percentiles index into the samples.
Timing measure(int iterations, const std::function<void(int)>& body,
               const std::function<void()>& untimed_setup) {
  std::vector<double> samples;
  samples.reserve(iterations);
  for (int i = 0; i < iterations; ++i) {
    if (untimed_setup) untimed_setup();
    const auto start = std::chrono::steady_clock::now();
    body(i);
    samples.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(samples.begin(), samples.end());
  // Cuts down to an index into the sorted samples: 300 runs give 150 and 297, while 100 runs give
  // 50 and 99, so there the 99th percentile is the slowest run.
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "lumeroa-bench";
  // This empties the folder even when it was named on the command line, so no rows of an earlier
  // run remain.
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto storage = must(open_database(dir / "lumeroa.db"));
  const auto start = std::chrono::steady_clock::now();
  lumeroa::bench::fill_library(*storage);
  fmt::print("filled {} rows in {:.1f} s\n\n", kMediaRows,
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  // Takes something from every result so that the results are used; a total of zero makes the
  // program exit with 1.
  std::size_t sink = 0;
  auto run_query = [&](MediaQuery query) {
    auto lock = storage->lock();
    sink += must(query_media(lock.connection(), query)).items.size();
  };
  struct Case {
    std::string name;
    int iterations;
    std::function<void(int)> body;
  };
  const std::vector<Case> cases = {
      {"query_media default page (limit 100)", 300, [&](int) { run_query({.limit = 100}); }},
      {"query_media two words, sort title, limit 100", 300,
       [&](int) { run_query({.search = "live concert", .sort = MediaSort::Title, .limit = 100}); }},
      {"query_media one letter 'a', limit 100", 100,
       [&](int) { run_query({.search = "a", .limit = 100}); }},
      {"query_media sort duration, limit 100", 100,
       [&](int) { run_query({.sort = MediaSort::Duration, .limit = 100}); }},
      {"media_stats", 100,
       [&](int) {
         auto lock = storage->lock();
         sink += must(media_stats(lock.connection())).count;
       }},
      {"insert_or_refresh_media new path", 300,
       [&](int i) {
         auto lock = storage->lock();
         sink +=
             must(insert_or_refresh_media(lock.connection(), {.path = fmt::format("/new/{}.mp4", i),
                                                              .title = "new clip",
                                                              .size_bytes = 5}))
                 .id;
       }},
      {"insert_or_refresh_media existing path", 300,
       [&](int i) {
         // i covers the same 0 to 299 as in the case above, so /new/0.mp4 to /new/299.mp4 are
         // already stored. Keep this case after that one, with no more iterations than it has.
         auto lock = storage->lock();
         sink +=
             must(insert_or_refresh_media(lock.connection(), {.path = fmt::format("/new/{}.mp4", i),
                                                              .title = "new clip",
                                                              .size_bytes = 6}))
                 .id;
       }},
  };
  // "after a write": every run follows a change to the table, so nothing remembered from the
  // previous run (the match count of a query) can be used.
  auto write = [&] {
    auto lock = storage->lock();
    must(set_media_missing(lock.connection(), 1, false));
  };
  fmt::print("{:<48} {:>10} {:>10} {:>14} {:>10}\n", "operation", "median ms", "p99 ms",
             "after a write", "p99 ms");
  for (const auto& c : cases) {
    const Timing t = measure(c.iterations, c.body, {});
    // The name decides which cases get the second pass, so renaming one can change that. Repeating
    // the new-path insert would find its paths already stored.
    const bool reads = c.name.starts_with("query_media");
    const Timing cold = reads ? measure(c.iterations, c.body, write) : Timing{};
    fmt::print("{:<48} {:>10.3f} {:>10.3f}", c.name, t.median_ms, t.p99_ms);
    if (reads) fmt::print(" {:>14.3f} {:>10.3f}", cold.median_ms, cold.p99_ms);
    fmt::print("\n");
  }
  // Setting the variable to any value keeps the database, but the next run on the same folder
  // still deletes it at the start.
  if (std::getenv("LUMEROA_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return sink == 0 ? 1 : 0;
}
