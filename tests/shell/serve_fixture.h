// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/child_process.h"
#include "fixtures/temp_dir.h"
#include "running_program.h"

namespace lumeroa::testing {

// The application as a user runs it: `lumeroa serve` on a data and a download folder of a
// temporary folder, with a home of its own there too so that nothing reaches the real one, and
// no display so that it never opens a window.
class ServeFixture : public ::testing::Test {
 protected:
  ServeFixture() {
    env_.set("HOME", (temp_ / "home").string())
        .set("XDG_DATA_HOME", (temp_ / "home" / "data").string())
        .set("XDG_CONFIG_HOME", (temp_ / "home" / "config").string())
        .unset("LUMEROA_DATA_DIR")
        // No test reaches the real release site: the daily check for a newer extractor
        // finds nothing listening here.
        .set("LUMEROA_YTDLP_RELEASES", "http://127.0.0.1:9/releases")
        .unset("DISPLAY")
        .unset("WAYLAND_DISPLAY");
  }

  // Starts `lumeroa serve` and waits for its address line. With `with_errors`, what it writes
  // on standard error is among its lines too.
  std::unique_ptr<RunningProgram> start_app(bool with_errors = false) {
    auto app = std::make_unique<RunningProgram>(
        std::vector<std::string>{LUMEROA_EXE, "serve", "--data-dir", data_.string(),
                                 "--download-dir", downloads_.string()},
        env_, with_errors);
    EXPECT_TRUE(app->wait_for_line(
        [](const std::string& line) { return line.find("http://127.0.0.1:") != std::string::npos; },
        std::chrono::seconds(20)))
        << "the application did not start";
    return app;
  }
  // `lumeroa events`, once its stream is open: one JSON line per event.
  std::unique_ptr<RunningProgram> follow_events() {
    auto events = std::make_unique<RunningProgram>(
        std::vector<std::string>{LUMEROA_EXE, "events", "--data-dir", data_.string()}, env_, true);
    // The follower says on standard error when the stream is open.
    EXPECT_TRUE(events->wait_for_line(
        [](const std::string& line) { return line.starts_with("lumeroa: following"); },
        std::chrono::seconds(20)));
    return events;
  }
  // `lumeroa invoke COMMAND` against the running application.
  std::vector<std::string> invoke_argv(const std::string& command) const {
    return {LUMEROA_EXE, "invoke", "--data-dir", data_.string(), command};
  }
  ChildResult invoke(const std::string& command, const std::string& args = "") {
    auto argv = invoke_argv(command);
    if (!args.empty()) argv.push_back(args);
    return run_child(argv, env_);
  }
  // The answer of a command expected to succeed; null (and a failed test) when it did not.
  core::Json invoke_ok(const std::string& command, const std::string& args = "") {
    const auto result = invoke(command, args);
    EXPECT_EQ(result.exit_code, 0) << command << ": " << result.output;
    return result.exit_code == 0 ? core::Json::parse(result.output) : core::Json();
  }

  TempDir temp_;
  std::filesystem::path data_ = temp_ / "data";
  std::filesystem::path downloads_ = temp_ / "downloads";
  ChildEnvironment env_;
};

}  // namespace lumeroa::testing
