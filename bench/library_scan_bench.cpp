// SPDX-License-Identifier: GPL-3.0-or-later
// Library scans of a full download folder (50,000 entries: 49,490 files in 510 folders, about
// 3,100 of them media, up to three folders deep) and the registration of 10,000 finished
// downloads. Prints the median of several runs of each; see bench/README.md.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_library.h"
#include "library/library_service.h"
#include "storage/media_store.h"

namespace {

namespace fs = std::filesystem;
using namespace lumeroa;
using Clock = std::chrono::steady_clock;

// Together with the root this gives 511 folders. File i goes into folder i % 511, so the first 434
// folders get 97 files each and the other 77 get 96.
constexpr int kTopFolders = 10;
constexpr int kSubFolders = 10;     // in each top folder
constexpr int kSubSubFolders = 4;   // in each sub folder: 10 + 100 + 400 = 510 folders
constexpr int kFiles = 49'490;      // with the folders, exactly the walk's 50,000 entries
// Files 0, 16, 32 and so on up to 49,488 are media, 3,094 in all.
constexpr int kMediaEvery = 16;     // one file in 16 is media
constexpr int kDownloads = 10'000;  // registered one by one
constexpr int kFirstScanRuns = 5;
constexpr int kRescanRuns = 7;
constexpr int kRegisterRuns = 3;

// make_tree steps through this list with a counter of its own, so the 3,094 media files split
// evenly, 442 to each of the seven extensions.
const char* const kMediaExtensions[] = {"mp4", "webm", "mkv", "m4a", "mp3", "opus", "MP4"};
// make_tree indexes this list with a literal `i % 7`, so that number has to follow when the list
// changes length.
const char* const kOtherExtensions[] = {"txt", "jpg", "srt", "nfo", "json", "part", "png"};

void touch(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "data";
}

// The files are spread over the root and every folder in turn, so each folder holds about a
// hundred entries, as a sorted download folder would.
std::vector<fs::path> make_tree(const fs::path& root) {
  std::vector<fs::path> folders = {root};
  for (int a = 0; a < kTopFolders; ++a) {
    const fs::path top = root / fmt::format("Channel {:02}", a);
    folders.push_back(top);
    for (int b = 0; b < kSubFolders; ++b) {
      const fs::path sub = top / fmt::format("Season {:02}", b);
      folders.push_back(sub);
      for (int c = 0; c < kSubSubFolders; ++c) folders.push_back(sub / fmt::format("Disc {}", c));
    }
  }
  // The folders have to exist before the files are written, because opening an ofstream does not
  // create missing parents.
  for (const auto& folder : folders) fs::create_directories(folder);
  int media = 0;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path& folder = folders[static_cast<std::size_t>(i) % folders.size()];
    if (i % kMediaEvery == 0) {
      touch(folder / fmt::format("Artist {} - Track {:05}.{}", i % 97, i,
                                 kMediaExtensions[media++ % std::size(kMediaExtensions)]));
    } else {
      touch(folder / fmt::format("file {:05}.{}", i, kOtherExtensions[i % 7]));
    }
  }
  return folders;
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty. With
// the odd run counts used here the index is the true middle: 7 samples give index 3.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double time_ms(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A failed scan ends the process, so its time never reaches a median. std::exit does not unwind
// main, so the bench folder stays on disk.
library::ScanReport must_scan(library::LibraryService& service, const fs::path& folder) {
  auto report = service.scan(folder);
  if (!report) {
    fmt::print(stderr, "scan failed: {}\n", report.error().message());
    std::exit(1);
  }
  return *report;
}

// A fresh, empty library in `dir` (the previous run's database removed).
std::unique_ptr<library::LibraryService> fresh_library(const fs::path& dir, int& changes) {
  // SQLite keeps the -wal and -shm files beside the database, and they belong to it, so the three
  // go together. fs::remove returns false for a missing file instead of throwing, so the first run
  // passes here too.
  for (const char* name : {"lumeroa.db", "lumeroa.db-wal", "lumeroa.db-shm"}) {
    fs::remove(dir / name);
  }
  auto storage = bench::must(storage::open_database(dir / "lumeroa.db"));
  // The callback holds a reference to `changes`, so the counter has to outlive the service. main
  // declares it before the service and therefore destroys it afterwards.
  return std::make_unique<library::LibraryService>(std::move(storage), dir / "thumbnails",
                                                   [&changes] { ++changes; });
}

std::uint64_t row_count(library::LibraryService& service) {
  // The lock is held until the list has been read and counted, since the connection is reached
  // through it.
  auto lock = service.storage().lock();
  return bench::must(storage::list_media_presence(lock.connection())).size();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "lumeroa-scan-bench";
  // Leftovers of an earlier run would add entries to the walk and upset the counts.
  fs::remove_all(dir);
  const fs::path downloads = dir / "downloads";
  // This folder lies beside `downloads`, not inside it, so the scans do not find these files and
  // only register_download can add them.
  const fs::path finished = dir / "finished";
  fs::create_directories(finished);
  const auto made = Clock::now();
  const auto folders = make_tree(downloads);
  for (int i = 0; i < kDownloads; ++i) touch(finished / fmt::format("Download {:05}.mp4", i));
  fmt::print("made {} files in {} folders and {} downloads in {:.1f} s\n\n", kFiles,
             folders.size() - 1, kDownloads,
             std::chrono::duration<double>(Clock::now() - made).count());

  int changes = 0;
  std::vector<double> first;
  std::unique_ptr<library::LibraryService> service;
  library::ScanReport report;
  // Opening the database stays outside the timed part. The service of the last run is kept,
  // already filled, for the rescans below.
  for (int run = 0; run < kFirstScanRuns; ++run) {
    service = fresh_library(dir, changes);
    first.push_back(time_ms([&] { report = must_scan(*service, downloads); }));
  }
  // Read now because the rescans overwrite `report`. The row check after registering builds on
  // this number.
  const std::uint64_t media = report.added;

  std::vector<double> rescan;
  for (int run = 0; run < kRescanRuns; ++run) {
    rescan.push_back(time_ms([&] { report = must_scan(*service, downloads); }));
    // A rescan that found changes did different work from the one being measured, so the whole
    // bench fails instead of printing its time.
    if (report.changed()) {
      fmt::print(stderr, "a rescan of an unchanged folder reported changes\n");
      return 1;
    }
  }

  std::vector<double> registering;
  for (int run = 0; run < kRegisterRuns; ++run) {
    // Each run needs a new library, otherwise the second would register downloads that the first
    // had already stored.
    service = fresh_library(dir, changes);
    must_scan(*service, downloads);  // registered into a library that already has the folder
    registering.push_back(time_ms([&] {
      for (int i = 0; i < kDownloads; ++i) {
        service->register_download(finished / fmt::format("Download {:05}.mp4", i),
                                   fmt::format("task-{}", i), "https://example.com/watch",
                                   "example.com");
      }
    }));
    // Downloads that failed, or that shared a row with another, leave the count short of the
    // scanned media plus 10,000.
    if (row_count(*service) != media + kDownloads) {
      fmt::print(stderr, "not every download was registered\n");
      return 1;
    }
  }

  fmt::print("{:<52} {:>10}\n", "operation", "median ms");
  fmt::print("{:<52} {:>10.1f}\n",
             fmt::format("first scan into an empty library ({} media added)", media),
             median(first));
  fmt::print("{:<52} {:>10.1f}\n", "rescan, nothing changed", median(rescan));
  // A median of 500 ms, for example, would be 500 * 1000 / 10,000 = 50 us for one download.
  fmt::print("{:<52} {:>10.1f}  ({:.1f} us each)\n",
             fmt::format("register_download x {}", kDownloads), median(registering),
             median(registering) * 1000.0 / kDownloads);

  // The service owns the open database, so it goes before the folder that holds it is deleted.
  service.reset();
  if (std::getenv("LUMEROA_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
