// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of `lumeroa serve` on a heavy user's database (100,000 media rows, 10,000 tasks):
// the time from starting the program to the first answered `settings_get`, and the resident
// memory once it is idle. See bench/README.md.

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_library.h"
#include "shell/loopback/instance_file.h"
#include "storage/connection.h"
#include "storage/task_store.h"

namespace {

namespace fs = std::filesystem;
using namespace lumeroa;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 10'000;
constexpr int kRuns = 10;

// Mostly finished tasks, as a long-used queue has them; some failed, paused or cut off
// mid-download, which the start-up recovery has to look at.
void fill_tasks(storage::Storage& storage, const fs::path& downloads) {
  auto lock = storage.lock();
  auto transaction = bench::must(storage::Transaction::begin(lock.connection()));
  for (int i = 0; i < kTasks; ++i) {
    const std::string id = fmt::format("task-{:05}", i);
    bench::must(storage::insert_task(lock.connection(),
                                     {.id = id,
                                      .url = fmt::format("https://media.example.org/{}.mp4", i),
                                      .source_host = "media.example.org",
                                      .title = fmt::format("Clip {}", i),
                                      .engine = "http",
                                      .format_label = "MP4",
                                      .dest_dir = downloads.string(),
                                      .file_name = fmt::format("Clip {}.mp4", i)},
                                     i + 1));
  }
  bench::must(
      lock->exec("UPDATE tasks SET supports_resume = 1, state = CASE "
                 "WHEN position % 100 < 94 THEN 'completed' WHEN position % 100 < 97 THEN 'failed' "
                 "WHEN position % 100 < 99 THEN 'paused' ELSE 'downloading' END"));
  bench::must(transaction.commit());
  bench::must(lock->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
}

std::size_t resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
  }
  return 0;
}

// Whether the instance answers `settings_get` with 200, as `lumeroa invoke` asks it.
bool answers_settings(const shell::InstanceInfo& instance) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return false;
  // Appending to a list keeps its head, so the one pointer owns both lines.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, ("Authorization: Bearer " + instance.token).c_str()),
      curl_slist_free_all);
  if (!headers || !curl_slist_append(headers.get(), "Content-Type: application/json")) return false;
  CURL* e = easy.get();
  const std::string url = fmt::format("http://127.0.0.1:{}/api/invoke/settings_get", instance.port);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(
      e, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  long status = 0;
  return curl_easy_perform(e) == CURLE_OK &&
         curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
}

struct Run {
  double first_answer_ms = 0;
  double idle_rss_mib = 0;
};

Run start_once(const fs::path& data) {
  shell::remove_instance_file(data);
  const auto started = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(LUMEROA_EXE, LUMEROA_EXE, "serve", "--data-dir", data.c_str(), nullptr);
    ::_exit(127);
  }
  Run run;
  for (;;) {
    auto instance = shell::read_instance_file(data);
    if (instance && answers_settings(*instance)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.first_answer_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // recovery and first pass are over
  run.idle_rss_mib = static_cast<double>(resident_kib(pid)) / 1024.0;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return run;
}

}  // namespace

// With a folder argument the database is made there once and kept, so repeated runs (and a
// look at the running program) skip the minute it takes to fill it.
int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  const bool keep = argc > 1;
  const fs::path dir =
      keep ? fs::path(argv[1])
           : fs::temp_directory_path() / fmt::format("lumeroa-startup-{}", ::getpid());
  const fs::path data = dir / "data";
  const bool filled = fs::exists(data / "lumeroa.db");
  fs::create_directories(data);
  if (!filled) {
    auto storage = bench::must(storage::open_database(data / "lumeroa.db"));
    bench::fill_library(*storage);
    fill_tasks(*storage, dir / "downloads");
    // A library used that long has been probed; its made-up paths have no files the prober
    // could read, and marking ten thousand of them missing is not what a start costs.
    auto lock = storage->lock();
    bench::must(lock->exec("UPDATE media SET probed = 1"));
  }
  fmt::print("database: {} media rows, {} tasks, {:.1f} MiB\n", bench::kMediaRows, kTasks,
             static_cast<double>(fs::file_size(data / "lumeroa.db")) / (1 << 20));

  std::vector<Run> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(start_once(data));
  auto column = [&](auto member) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.*member);
    std::sort(values.begin(), values.end());
    return std::pair(values[values.size() / 2], values.back());
  };
  const auto [answer_median, answer_max] = column(&Run::first_answer_ms);
  const auto [rss_median, rss_max] = column(&Run::idle_rss_mib);
  fmt::print("start to first settings_get answer: median {:.1f} ms, max {:.1f} ms\n", answer_median,
             answer_max);
  fmt::print("resident memory when idle:          median {:.1f} MiB, max {:.1f} MiB\n", rss_median,
             rss_max);
  if (!keep) fs::remove_all(dir);
  return 0;
}
