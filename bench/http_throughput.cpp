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
#include "downloads/http_engine.h"
#include "downloads/manager.h"
#include "downloads/task.h"
#include "storage/task_store.h"

// One executable plays two parts. Without a mode argument, main makes the test file, serves it and
// starts the clients one measurement after another; with --engine or --manager, the same program,
// started again by main, does the work of one client and reports the result through its exit code.
// run_all turns a set of commands into one Measure, and print_row reduces the repeats to a table
// row. The server must exist before the commands are put together, because its port is known only
// once it is bound.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace lumeroa;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kBigSize = 2 * kGiB;
constexpr std::uint64_t kSmallSize = 256ULL << 20;
// Eight times 256 MiB is 2 GiB, the same amount as the single big download.
constexpr int kParallel = 8;
// With an odd number, the middle element of the sorted runs is the true median.
constexpr int kRepeats = 3;

// ---- a sendfile server ----------------------------------------------------------------------

class SendfileServer {
 public:
  // path in the URL -> (file, bytes served from its start)
  explicit SendfileServer(std::map<std::string, std::pair<fs::path, std::uint64_t>> files)
      : files_(std::move(files)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The port stays zero, which lets the kernel choose a free one; getsockname below reads it
    // back for url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket is already listening and the port is known, so a URL can be
    // used as soon as the constructor returns. The thread holds this, so the object must stay
    // where it is.
    acceptor_ = std::thread([this] {
      for (;;) {
        const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // This is how the loop ends: the shutdown in the destructor makes the waiting accept4
        // fail.
        if (client < 0) return;
        // A thread per connection lets parallel downloads be served side by side.
        std::thread([this, client] { serve(client); }).detach();
      }
    });
  }
  // The order matters: shutdown wakes the acceptor, join waits until it has left the socket, and
  // only then is the descriptor closed. Closing it first would not reliably wake accept4, and the
  // number could be reused while the thread still held it.
  ~SendfileServer() {
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
  }
  // The path starts with a slash and has to equal a key of files_.
  std::string url(const std::string& path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

 private:
  // Handles one request and then closes the connection, as its answers announce.
  void serve(int client) {
    std::string head;
    char buffer[4096];
    // The request head may arrive in several pieces, so reading goes on until the blank line that
    // ends it.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return (void)::close(client);
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // In "GET /big.bin HTTP/1.1" the first space is at 3, so the path starts at 4 and runs to the
    // space at 12, giving "/big.bin".
    const auto start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    auto it = files_.find(path);
    if (it == files_.end()) {
      const std::string answer =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, answer.data(), answer.size());
      return (void)::close(client);
    }
    // This size is the number of bytes offered under the path, which may be less than the file
    // holds.
    const auto [file, size] = it->second;
    std::uint64_t from = 0;
    if (auto range = head.find("Range: bytes="); range != std::string::npos) {
      // 13 is the length of "Range: bytes=". The conversion stops at the dash, so "Range:
      // bytes=1048576-" gives 1048576.
      from = std::stoull(head.substr(range + 13));
    }
    // The last position in Content-Range is inclusive. For 268435456 bytes resumed at 1048576, the
    // length is 267386880 and the range 1048576-268435455/268435456.
    const std::string answer =
        from > 0 ? fmt::format(
                       "HTTP/1.1 206 Partial Content\r\nContent-Length: {}\r\nContent-Range: bytes "
                       "{}-{}/{}\r\n"
                       "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n",
                       size - from, from, size - 1, size)
                 : fmt::format(
                       "HTTP/1.1 200 OK\r\nContent-Length: {}\r\nAccept-Ranges: bytes\r\n"
                       "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n",
                       size);
    (void)!::write(client, answer.data(), answer.size());
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    off_t offset = static_cast<off_t>(from);
    // sendfile advances offset itself and may send less than asked. Linux moves at most 2147479552
    // bytes per call, so the 2 GiB file takes at least two rounds.
    while (static_cast<std::uint64_t>(offset) < size) {
      const ssize_t sent =
          ::sendfile(client, in, &offset, size - static_cast<std::uint64_t>(offset));
      // Zero must end the loop as well as an error, or a file shorter than the announced size
      // would keep it spinning.
      if (sent <= 0) break;
    }
    ::close(in);
    ::shutdown(client, SHUT_WR);
    // Waits for the client to close its side. Closing a socket with unread input can reset the
    // connection and lose data that is still on its way.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }

  // Not changed after construction, so the connection threads read it without a lock.
  std::map<std::string, std::pair<fs::path, std::uint64_t>> files_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

// ---- child runs ---------------------------------------------------------------------------

struct Measure {
  // Wall time of the whole batch, not a sum over its children.
  double seconds = 0;
  double cpu = 0;  // user + system of the child processes
  // One child that fails to start or ends badly makes the whole batch count as failed.
  bool ok = true;
};

// Whole seconds and microseconds are added up separately: 1.7 s user and 0.6 s system give 1 +
// 1300000 / 1e6 = 2.3.
double cpu_of(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts all commands at once and waits for all of them.
Measure run_all(const std::vector<std::vector<std::string>>& commands) {
  Measure measure;
  std::vector<pid_t> children;
  // Taken before the first spawn, so the start-up of the processes counts too.
  const auto start = Clock::now();
  for (const auto& command : commands) {
    std::vector<char*> argv;
    // The pointers refer to the strings in commands, which outlive the call. The cast is needed
    // only because the interface takes non-const pointers.
    for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks the name up in PATH unless it contains a slash, and returns an error number instead of
    // setting errno.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      measure.ok = false;
    } else {
      children.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  // Waiting in starting order does not distort the time: a child that ended earlier is collected
  // at once, and the clock is read after the last one.
  for (pid_t pid : children) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    measure.cpu += cpu_of(usage);
    // A child killed by a signal has no exit status, so WIFEXITED has to be asked first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) measure.ok = false;
  }
  measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return measure;
}

class NullSink : public downloads::ProgressSink {
 public:
  void report(const downloads::ProgressReport&) override {}
};

// `http_throughput --engine URL DEST`: one download with the HTTP engine.
int engine_child(const std::string& url, const fs::path& dest) {
  auto client = downloads::HttpClient::create({});
  if (!client) return 1;
  downloads::HttpEngine engine(**client);
  NullSink sink;
  // All three places derive from dest: ".../out/file.bin" gives the part file
  // ".../out/file.bin.part", the folder ".../out" and the name "file.bin".
  const downloads::DownloadJob job{.url = url,
                                   .part_path = dest.string() + ".part",
                                   .dest_dir = dest.parent_path(),
                                   .file_name = dest.filename().string()};
  auto outcome = engine.download(job, sink, {});
  return outcome ? 0 : 1;
}

// `http_throughput --manager DATA_DIR DEST_DIR URL...`: all URLs at once through the manager.
int manager_child(const fs::path& data, const fs::path& dest,
                  const std::vector<std::string>& urls) {
  fs::create_directories(data);
  auto storage = storage::open_database(data / "lumeroa.db");
  auto client = downloads::HttpClient::create({});
  if (!storage || !client) return 1;
  std::vector<std::string> ids;
  {
    // The enclosing block releases the lock before the manager is given the same storage.
    auto lock = (*storage)->lock();
    // main passes the same URL several times, so the index in the file name is what keeps the
    // downloads apart.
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
  // Declared before the manager, which is given a reference to it, so it is destroyed after the
  // manager.
  downloads::EventChannel events;
  std::vector<std::unique_ptr<downloads::Engine>> engines;
  engines.push_back(std::make_unique<downloads::HttpEngine>(**client));
  downloads::DownloadManager manager(
      *storage, std::move(engines),
      policy::derive_limits(policy::ResourceMode::Performance, urls.size(), 2), {}, events);
  manager.schedule();
  for (;;) {
    // The events themselves are dropped; the task states read below decide when the work is done.
    while (events.receive_for(std::chrono::milliseconds(20))) {
    }
    std::size_t done = 0;
    // Taken anew in each pass and released at its end, so it is not held while the loop receives
    // events.
    auto lock = (*storage)->lock();
    for (const auto& id : ids) {
      auto task = storage::get_task(lock.connection(), id);
      if (!task) return 1;
      if (task->state == storage::TaskState::Completed) ++done;
      if (task->state == storage::TaskState::Failed) return 1;
    }
    if (done == ids.size()) return 0;
  }
}

// command -v is built into the shell, hence the call through system(); its status is 0 when the
// tool is found.
bool have(const char* tool) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

// Takes the runs by value because it sorts them. By time, the last one is the slowest and gives
// the "worst" column. 2 GiB in 1.6 s, for example, prints as 2048 / 1.6 = 1280 MiB/s.
void print_row(const std::string& name, std::vector<Measure> runs, double gib) {
  if (runs.empty() ||
      !std::all_of(runs.begin(), runs.end(), [](const Measure& m) { return m.ok; })) {
    fmt::print("{:<34} {:>12}\n", name, "failed");
    return;
  }
  std::sort(runs.begin(), runs.end(),
            [](const Measure& a, const Measure& b) { return a.seconds < b.seconds; });
  const Measure& median = runs[runs.size() / 2];
  // CPU time gets a median of its own, which may come from a different run than the median speed.
  std::vector<double> cpu;
  for (const auto& run : runs) cpu.push_back(run.cpu);
  std::sort(cpu.begin(), cpu.end());
  fmt::print("{:<34} {:>10.0f} {:>10.0f} {:>14.3f}\n", name, gib * 1024 / median.seconds,
             gib * 1024 / runs.back().seconds, cpu[cpu.size() / 2] / gib);
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes return before anything is set up, so a child makes no test file and starts no
  // server.
  if (argc >= 4 && std::string(argv[1]) == "--engine") return engine_child(argv[2], argv[3]);
  if (argc >= 5 && std::string(argv[1]) == "--manager") {
    return manager_child(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }

  // The process id keeps two benchmarks running at the same time out of each other's folder.
  const fs::path base =
      (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
      fmt::format("lumeroa-bench-{}", ::getpid());
  fs::create_directories(base / "out");
  fmt::print("folder {} (files made now)\n", base.string());
  bench::make_file(base / "big.bin", kBigSize);
  // Both paths lead to the same file, and the small one ends after its first 256 MiB, so no second
  // file takes up space.
  SendfileServer server(
      {{"/big.bin", {base / "big.bin", kBigSize}}, {"/small.bin", {base / "big.bin", kSmallSize}}});
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path out = base / "out" / "file.bin";
  // Leaves an empty output folder, so no run meets the files of the one before and old downloads
  // do not pile up in memory when the folder is RAM-backed.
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
  if (have("curl")) tools.push_back({"curl -o", {"curl", "-s", "-o", out.string(), url}});
  if (have("wget")) tools.push_back({"wget", {"wget", "-q", "-O", out.string(), url}});
  if (have("aria2c")) {
    // -x1 holds aria2c to one connection per server. Folder and name are passed separately because
    // its -o is relative to -d.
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
  std::vector<std::string> manager_command = {self, "--manager", (base / "data").string(),
                                              (base / "out").string()};
  for (int i = 0; i < kParallel; ++i) manager_command.push_back(server.url("/small.bin"));
  std::vector<Measure> manager_runs, curl_runs;
  for (int r = 0; r < kRepeats; ++r) {
    clean();
    // The database goes as well, so each manager run starts without the tasks of the previous one.
    fs::remove_all(base / "data");
    manager_runs.push_back(run_all({manager_command}));
    // Manager and curl take turns within each repeat, so a slow change in the machine's load
    // touches both.
    if (have("curl")) {
      clean();
      std::vector<std::vector<std::string>> curls;
      for (int i = 0; i < kParallel; ++i) {
        curls.push_back({"curl", "-s", "-o", (base / "out" / fmt::format("c{}.bin", i)).string(),
                         server.url("/small.bin")});
      }
      curl_runs.push_back(run_all(curls));
    }
  }
  // 8 * 268435456 / 1073741824 = 2.0; the cast keeps the division from being done in whole
  // numbers.
  const double total_gib = kParallel * static_cast<double>(kSmallSize) / kGiB;
  print_row("lumeroa DownloadManager", manager_runs, total_gib);
  if (!curl_runs.empty()) print_row("8 x curl -o", curl_runs, total_gib);
  fs::remove_all(base);
  return 0;
}
