// The command line's manners: --version and --help answer on standard output and succeed; a
// command line the program cannot follow fails with status 2 and the usage on standard error,
// before anything starts.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/child_process.h"
#include "serve_fixture.h"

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
  };
  for (const auto& c : cases) {
    const Streams refused = run(c.args);
    EXPECT_EQ(refused.exit_code, 2) << c.message;
    EXPECT_EQ(refused.out, "") << c.message;
    EXPECT_EQ(refused.err, "lumeroa: " + c.message + "\n" + usage);
  }
  EXPECT_TRUE(started_nothing()) << "a refused command line started the application";
}

}  // namespace
}  // namespace lumeroa::testing
