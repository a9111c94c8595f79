// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's manners: --version and --help answer on standard output and succeed; a
// command line the program cannot follow fails with status 2 and the usage on standard error,
// before anything starts.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "serve_fixture.h"
#include "shell/loopback/remote.h"

namespace lumeroa::testing {
namespace {

struct Streams {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class CommandLine : public ServeFixture {
 protected:
  // Runs the program twice through the shell, once keeping only its standard output and once
  // only its standard error, so that each can be checked for what must (not) be on it.
  Streams run(const std::vector<std::string>& args) {
    const auto through_shell = [&](const std::string& redirect) {
      std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect, LUMEROA_EXE};
      argv.insert(argv.end(), args.begin(), args.end());
      return run_child(argv, env_, std::chrono::seconds(20));
    };
    const ChildResult out = through_shell("2>/dev/null");
    const ChildResult err = through_shell("2>&1 >/dev/null");
    EXPECT_FALSE(out.killed || err.killed) << "the program did not end on its own";
    EXPECT_EQ(out.exit_code, err.exit_code);
    return {out.exit_code, out.output, err.output};
  }
  // The program's folders (the one named on the line, and the defaults under the home) stay
  // unmade when it only answers or refuses.
  bool started_nothing() const { return std::filesystem::is_empty(temp_.path()); }
};

TEST_F(CommandLine, VersionAndHelpAnswerOnStandardOutput) {
  const Streams version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("Lumeroa Media ") + LUMEROA_VERSION + "\n");
  EXPECT_EQ(version.err, "");

  const Streams help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: lumeroa ")) << help.out;
  EXPECT_EQ(help.err, "");

  // Wherever they stand, and whatever else the line holds, they answer and start nothing.
  const std::vector<std::vector<std::string>> anywhere = {
      {"serve", "--version"}, {"--data-dir", data_.string(), "--version"}, {"invoke", "--help"}};
  for (const auto& args : anywhere) {
    const Streams answer = run(args);
    EXPECT_EQ(answer.exit_code, 0) << args.back();
    EXPECT_EQ(answer.out, args.back() == "--help" ? help.out : version.out);
    EXPECT_EQ(answer.err, "");
  }
  EXPECT_TRUE(started_nothing()) << "an answer started the application";
}

TEST_F(CommandLine, RefusesWhatItCannotFollowWithTheUsageOnStandardError) {
  const std::string usage = run({"--help"}).out;
  ASSERT_FALSE(usage.empty());
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"-v"}, "unknown command '-v'"},
      {{"--version=2"}, "unknown option '--version'"},
      {{"serve", "--dev-server"}, "unknown option '--dev-server'"},
      {{"fetch", "http://example.invalid/"}, "unknown command 'fetch'"},
      {{"--port", "65536"}, "the port must be a number from 0 to 65535, not '65536'"},
      {{"--data-dir"}, "the option --data-dir needs a value"},
      {{"--port", "0", "--dev-server"},
       "--port belongs to serve; the window's options do not go with it"},
      {{"invoke"}, "wrong number of arguments for invoke"},
      {{"events", "extra"}, "wrong number of arguments for events"},
      // A link is the one argument the window takes, and only a link it can open.
      {{"ftp://example.invalid/a"}, "unknown command 'ftp://example.invalid/a'"},
      {{"serve", "http://example.invalid/a"}, "unknown command 'http://example.invalid/a'"},
      {{"http://example.invalid/a", "http://example.invalid/b"},
       "unknown command 'http://example.invalid/a'"},
      {{"HTTP://me:secret@example.invalid/"},
       "cannot open the link 'HTTP://me:secret@example.invalid/': links containing a user name "
       "or password are not accepted"},
      {{"--port", "0", "https://example.invalid/a"},
       "--port belongs to serve; the window's options do not go with it"},
  };
  for (const auto& c : cases) {
    const Streams refused = run(c.args);
    EXPECT_EQ(refused.exit_code, 2) << c.message;
    EXPECT_EQ(refused.out, "") << c.message;
    EXPECT_EQ(refused.err, "lumeroa: " + c.message + "\n" + usage);
  }
  EXPECT_TRUE(started_nothing()) << "a refused command line started the application";
}

// A start for a window loads the desktop shell before it looks for the display; the options
// that need a window then refuse a display that cannot be reached, as they always have.
TEST_F(CommandLine, WindowOptionsWithAnUnreachableDisplayAreRefusedAfterTheShellLoads) {
  env_.set("DISPLAY", ":31999");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--dev-server", "--data-dir", data_.string()},
                                             {"--test-script", (temp_ / "script.js").string()}}) {
    const Streams refused = run(args);
    EXPECT_EQ(refused.exit_code, 1) << args.front();
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "lumeroa: no display is connected, so no window can be opened\n");
  }
  EXPECT_TRUE(started_nothing()) << "a refused window started the application";
}

// A second start on the data folder of a running instance hands over to it and ends: here
// the instance runs for a web browser (no display), so there is no window to bring forward,
// but the events and the waiting link are the same as for the desktop's.
TEST_F(CommandLine, ASecondStartHandsOverToTheInstanceOfItsDataFolder) {
  auto app = start_app();
  auto events = follow_events();
  const std::string running =
      "Lumeroa Media is already running for a web browser with the data "
      "folder " +
      data_.string() + ".\n";

  const Streams again = run({"--data-dir", data_.string()});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, running);
  EXPECT_EQ(again.err, "");
  // The link is handed over in its checked form.
  const Streams link = run({"--data-dir", data_.string(), "http://127.0.0.1:9/a/../handed.mp4"});
  EXPECT_EQ(link.exit_code, 0);
  EXPECT_EQ(link.out, running);
  EXPECT_EQ(link.err, "");

  const auto saw = [&](const std::string& event) {
    return events->wait_for_line(
        [&](const std::string& line) {
          const auto parsed = core::parse_json(line);
          return parsed.value && parsed.value->value("event", "") == event;
        },
        std::chrono::seconds(10));
  };
  EXPECT_TRUE(saw("app://activate"));
  const auto opened = saw("app://open-link");
  ASSERT_TRUE(opened);
  EXPECT_EQ(core::Json::parse(*opened)["payload"]["url"], "http://127.0.0.1:9/handed.mp4");
  // The page takes the waiting link once.
  EXPECT_EQ(invoke_ok("app_take_link"), "http://127.0.0.1:9/handed.mp4");
  EXPECT_EQ(invoke_ok("app_take_link"), nullptr);
  // What is handed over passes the link check again there.
  EXPECT_EQ(invoke("app_open_link", R"({"url": "ftp://example.invalid/a"})").exit_code, 1);
  EXPECT_EQ(invoke_ok("app_take_link"), nullptr);
}

// Only an instance of ours that answers takes a hand-over; anything else leaves the start to
// go ahead on its own.
TEST_F(CommandLine, AStaleOrForeignInstanceFileTakesNoHandOver) {
  auto app = start_app();
  ASSERT_TRUE(shell::call_running_instance(data_, "app_activate", core::Json::object()));
  const auto live = core::Json::parse(read_file(data_ / "instance.json"));

  // A process that has ended: its pid names nothing.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const struct {
    const char* what;
    core::Json file;
  } cases[] = {
      {"a process that has ended",
       {{"pid", gone}, {"port", live["port"]}, {"token", live["token"]}}},
      {"a port nothing listens on", {{"pid", ::getpid()}, {"port", 9}, {"token", live["token"]}}},
      {"another token", {{"pid", live["pid"]}, {"port", live["port"]}, {"token", "not-this-one"}}},
      {"no instance file", nullptr},
  };
  for (const auto& c : cases) {
    const TempDir other;
    if (!c.file.is_null()) write_file(other / "instance.json", c.file.dump());
    EXPECT_FALSE(shell::call_running_instance(other.path(), "app_activate", core::Json::object()))
        << c.what;
  }
}

}  // namespace
}  // namespace lumeroa::testing
