// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the desktop shell under an X server of its own: the time from starting `lumeroa`
// to the first frame painted after its page has loaded, and the memory (PSS) of all its
// processes (the program and WebKit's web and network processes) once it idles with the page
// loaded. See bench/README.md.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

// The driving script (see src/shell/desktop/test_driver.h): reports the first frame painted
// after the load, then the idle state a few seconds later, then waits to be stopped.
constexpr const char* kScript = R"js(
const test = window.webkit.messageHandlers.lumeroaTest;
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
await test.postMessage({print: {painted: true}});
await new Promise((done) => setTimeout(done, 3000));
await test.postMessage({print: {idle: true}});
await new Promise(() => {});
)js";

[[noreturn]] void fail(const std::string& message) {
  fmt::print(stderr, "desktop_start_bench: {}\n", message);
  std::exit(1);
}

// Starts `argv` with standard output (and descriptor 3 when `on_fd3`) on a pipe.
pid_t spawn(const std::vector<std::string>& argv, int& read_end, bool on_fd3) {
  int fds[2];
  if (::pipe(fds) != 0) fail("no pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    if (on_fd3) {
      ::dup2(null, 1);
      ::dup2(fds[1], 3);
    } else {
      ::dup2(fds[1], 1);
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  read_end = fds[0];
  return pid;
}

// One line from `fd`, without its line end; empty at the end of the stream.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') return line;
    line.push_back(c);
  }
  return line;
}

// `root` and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2) {
      parent[std::stoi(name)] = ppid;
    }
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

double pss_mib(pid_t pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  }
  return 0;
}

std::string command_name(pid_t pid) {
  std::ifstream comm(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(comm, name);
  return name;
}

struct Run {
  double painted_ms = 0;
  double pss_total_mib = 0;
  std::vector<std::pair<std::string, double>> processes;
};

Run start_once(const fs::path& program, const fs::path& folder) {
  const fs::path data = folder / fmt::format("data-{}", ::getpid());
  int out = -1;
  const auto started = Clock::now();
  const pid_t pid =
      spawn({program.string(), "--data-dir", data.string(), "--download-dir",
             (folder / "downloads").string(), "--test-script", (folder / "start.js").string()},
            out, false);
  Run run;
  for (std::string line = read_line(out);; line = read_line(out)) {
    if (line.empty()) fail("the program ended before its page was idle");
    if (line.find("\"painted\"") != std::string::npos) {
      run.painted_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    } else if (line.find("\"idle\"") != std::string::npos) {
      break;
    }
  }
  for (const pid_t process : process_tree(pid)) {
    const double pss = pss_mib(process);
    run.pss_total_mib += pss;
    run.processes.emplace_back(command_name(process), pss);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out);
  fs::remove_all(data);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // The program of this build unless another is named: the release build is what users run.
  fs::path program = LUMEROA_EXE;
  fs::path folder = fs::temp_directory_path() / "lumeroa-desktop-bench";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg.starts_with("-")) {
      fail("usage: desktop_start_bench [--program LUMEROA] [FOLDER]");
    } else {
      folder = arg;
    }
  }
  fs::remove_all(folder);
  fs::create_directories(folder / "downloads");
  std::ofstream(folder / "start.js") << kScript;

  int announce = -1;
  const pid_t xvfb = spawn(
      {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"},
      announce, true);
  const std::string display = read_line(announce);
  if (display.empty()) fail("Xvfb did not start");
  ::setenv("DISPLAY", (":" + display).c_str(), 1);
  ::setenv("GDK_BACKEND", "x11", 1);
  ::unsetenv("WAYLAND_DISPLAY");

  std::vector<Run> runs;
  for (int i = 0; i < kRuns + 1; ++i) {
    Run run = start_once(program, folder);
    if (i > 0) runs.push_back(std::move(run));  // the first run fills the file caches
  }
  ::kill(xvfb, SIGTERM);
  ::waitpid(xvfb, nullptr, 0);
  ::close(announce);

  std::vector<double> painted;
  for (const auto& run : runs) painted.push_back(run.painted_ms);
  std::sort(painted.begin(), painted.end());
  fmt::print("{}\n", program.string());
  fmt::print(
      "start to first painted frame: median {:.0f} ms, best {:.0f} ms, worst {:.0f} ms "
      "({} runs; goal < 800 ms)\n",
      painted[painted.size() / 2], painted.front(), painted.back(), painted.size());
  const Run& last = runs.back();
  fmt::print("PSS idle with the page loaded: {:.1f} MiB (goal < 250 MB)\n", last.pss_total_mib);
  for (const auto& [name, pss] : last.processes) fmt::print("  {:<24} {:7.1f} MiB\n", name, pss);
  if (std::getenv("LUMEROA_BENCH_KEEP") == nullptr) fs::remove_all(folder);
  return 0;
}
