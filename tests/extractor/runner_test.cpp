// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/runner.h"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "extractor/format_spec.h"
#include "fixtures/processes.h"
#include "fixtures/temp_dir.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::DownloadError;
using downloads::DownloadJob;
using downloads::ProgressReport;
using downloads::RateLimiter;
using lumeroa::testing::read_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::write_file;
using Clock = ProgressProtocol::Clock;

// Tests the extractor from its text handling up to whole downloads. Number fields, progress lines,
// line splitting, kept error lines and file names are checked directly, with times passed in so
// that nothing sleeps. After that, YtDlpEngine runs a shell script in place of yt-dlp: a test
// writes the script, calls run with a job, then looks at the recorded arguments, the reports in
// the sink and the files left on disk. The describe overloads turn errors and reports into text,
// so the tables can hold expected results as strings. Engine tests share a fixture folder, and
// cases in one loop must clear what would disturb the next.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Code and message in one text, so that a failure shows both.
std::string describe(const DownloadError& error) {
  return std::string(error.code()) + ": " + error.message();
}

// The suffixes appear just for the unusual state, so a plain "5/10" also asserts that the report
// is not processing and that resuming is supported. Speed is left out and has to be checked
// separately.
std::string describe(const ProgressReport& r) {
  std::ostringstream out;
  out << r.downloaded << "/" << (r.total ? std::to_string(*r.total) : "none")
      << (r.processing ? " processing" : "") << (r.supports_resume ? "" : " no-resume");
  return out.str();
}

std::vector<std::string> describe(const std::vector<ProgressReport>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports) out.push_back(describe(r));
  return out;
}

// A final line end adds no empty element, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b". An empty argument in the recorded list would therefore show up.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Progress protocol.

TEST(ProgressField, ReadsNumbersAsByteCounts) {
  // Numbers are clamped to the range of the type: below zero or too small gives 0, too large gives
  // kMax. Text that is not a number from end to end gives no value, so "12abc" is not read as 12.
  // The values ending in 615 and 616 sit on either side of the limit; a double cannot hold the
  // first exactly and rounds it up to 2^64, which no longer fits the type.
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> bytes;
  } cases[] = {
      {"1048576", 1048576},
      {"52428800.0", 52428800},
      {"1023.99", 1023},  // truncated, not rounded
      {"2.5e3", 2500},
      {"+7", 7},
      {"-5", 0},
      {"-0.5", 0},
      {"-inf", 0},
      {"1e-400", 0},
      {"18446744073709551615", kMax},
      {"18446744073709551616", kMax},
      {"1e30", kMax},
      {"1e400", kMax},
      {"inf", kMax},
      {"NA", std::nullopt},
      {"None", std::nullopt},
      {"", std::nullopt},
      {"nan", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(progress_field(c.text), c.bytes);
  }
}

struct Step {
  std::string line;
  int at_ms = 0;                     // when the line is seen, from the start of the run
  std::vector<std::string> reports;  // as `describe` writes them
};

// One protocol sees the whole sequence, so counts, the processing state and the throttle carry
// over from step to step. The time is computed from at_ms and handed in, which makes a case
// spanning seven seconds run at once and with exact distances.
void play(std::chrono::milliseconds interval, const std::vector<Step>& steps) {
  ProgressProtocol protocol(interval);
  const auto start = Clock::now();
  for (const auto& step : steps) {
    const auto at = start + std::chrono::milliseconds(step.at_ms);
    EXPECT_EQ(describe(protocol.feed_line(step.line, at)), step.reports) << "after " << step.line;
  }
}

TEST(ProgressProtocol, TurnsLinesIntoReports) {
  // The line would read as 5/10 if it were parsed; the trailing spaces alone push it over the
  // limit. The short line after it in the table shows that the protocol carries on.
  const std::string overlong = "LMDL 5 10 NA NA NA" + std::string(kMaxProgressLineBytes, ' ');
  // In "video then audio" the count falls from 10000000 to 1000000, which marks a new file. The
  // finished 10000000 becomes a base added to both numbers, giving 11000000/13000000. A missing
  // total is replaced by the count (300/300), and a total that is passed is raised to it (30/30).
  // The throttle measures from the last report sent: after the one at 1000 ms, a line at 1999 ms
  // is held back and one at 2000 ms goes out.
  const struct {
    std::string what;
    std::chrono::milliseconds interval;
    std::vector<Step> steps;
  } cases[] = {
      {"an estimated total", 1000ms, {{"LMDL 1048576 NA 52428800 NA NA", 0, {"1048576/52428800"}}}},
      {"nothing known is no report",
       0ms,
       {{"LMDL NA NA NA NA NA", 0, {}}, {"LMDL", 1, {}}, {"LMDL 300 NA NA NA NA", 2, {"300/300"}}}},
      {"a known total wins over the estimate; the count may pass the total",
       0ms,
       {{"LMDL 10 20 99 NA NA", 0, {"10/20"}}, {"LMDL 30 20 99 NA NA", 1, {"30/30"}}}},
      {"video then audio",
       0ms,
       {{"LMDL 5000000 10000000 NA 1e6 5", 0, {"5000000/10000000"}},
        {"LMDL 10000000 10000000 NA NA 0", 1, {"10000000/10000000"}},
        {"LMDL 1000000 3000000 NA NA NA", 2, {"11000000/13000000"}},
        {"LMDL 3000000 3000000 NA NA NA", 3, {"13000000/13000000"}}}},
      {"the first processing line goes out at once, later ones change nothing",
       1000ms,
       {{"LMDL 500 1000 NA NA NA", 0, {"500/1000"}},
        {"LMPP started", 10, {"500/1000 processing"}},
        {"LMPP finished", 5000, {}},
        {"LMPP started", 6000, {}},
        {"LMDL 600 1000 NA NA NA", 7000, {"600/1000 processing"}}}},
      {"reports are throttled to the interval, the first always goes out",
       1000ms,
       {{"LMDL 1 100 NA NA NA", 0, {"1/100"}},
        {"LMDL 2 100 NA NA NA", 500, {}},
        {"LMDL 3 100 NA NA NA", 999, {}},
        {"LMDL 4 100 NA NA NA", 1000, {"4/100"}},
        {"LMDL 5 100 NA NA NA", 1999, {}},
        {"LMDL 6 100 NA NA NA", 2000, {"6/100"}}}},
      {"the switch to processing also counts as a report for the throttle",
       1000ms,
       {{"LMPP started", 0, {"0/0 processing"}}, {"LMDL 5 10 NA NA NA", 500, {}}}},
      {"glued markers are lines of their own",
       0ms,
       {{"[download] Destination: x", 0, {}},
        {"LMDL 1 10 NA NA NALMDL 2 10 NA NA NA", 1, {"1/10", "2/10"}},
        {"LMDL 3 10 NA NA NALMPP startedLMPP finished", 2, {"3/10", "3/10 processing"}},
        {"LMPP started[ExtractAudio] Destination: media.mp3LMDL 4 10", 3, {"4/10 processing"}}}},
      {"subtitles and thumbnails converted before the download are no processing yet",
       0ms,
       {{"LMPP started SubtitlesConvertor[SubtitlesConvertor] Converting", 0, {}},
        {"LMPP finished SubtitlesConvertorLMPP started ThumbnailsConvertor", 1, {}},
        {"LMDL 5 10 NA NA NA", 2, {"5/10"}},
        {"LMPP started ExtractAudio[ExtractAudio] Destination: media.mp3",
         3,
         {"5/10 processing"}}}},
      {"text before a marker is not read", 0ms, {{"  [info] 7 LMDL 9 10 NA NA NA  ", 0, {"9/10"}}}},
      {"negative and huge numbers",
       0ms,
       {{"LMDL -5 -1 NA NA NA", 0, {"0/0"}},
        {"LMDL 1e30 NA NA NA NA", 1, {"18446744073709551615/18446744073709551615"}},
        // The next file: the base holds the largest count, and sums stay at it.
        {"LMDL 1 2 NA NA NA", 2, {"18446744073709551615/18446744073709551615"}}}},
      {"an overlong line is skipped", 0ms, {{overlong, 0, {}}, {"LMDL 1 2", 1, {"1/2"}}}},
  };
  // In the converter case, SubtitlesConvertor and ThumbnailsConvertor leave the state alone, while
  // ExtractAudio switches it. A bare "LMPP started" without a name switches it as well, as the
  // other cases show. Once switched, later LMPP lines add no report, but LMDL lines still do and
  // carry the processing flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    play(c.interval, c.steps);
  }
}

TEST(ProgressProtocol, SmoothsTheSpeedOverTheWholeRun) {
  // With an interval of zero no report is held back, so speed_at can demand exactly one report for
  // a line.
  ProgressProtocol protocol(0ms);
  const auto start = Clock::now();
  auto speed_at = [&](const std::string& line, int ms) {
    const auto reports = protocol.feed_line(line, start + std::chrono::milliseconds(ms));
    EXPECT_EQ(reports.size(), 1u) << line;
    // The size check above does not end the test, so the empty case needs its own answer. No real
    // speed is negative, so -1 fails the comparison at the call.
    return reports.empty() ? -1.0 : reports.back().bytes_per_sec;
  };
  // A resumed run starts high: the first line only sets the starting point.
  EXPECT_EQ(speed_at("LMDL 5000000 5004000 NA NA NA", 0), 0);
  // The 1000 bytes seen here are not lost. No sample is taken, so the starting point stays at 0 ms
  // and the next line measures 2000 bytes over the full second. Moving the start to 100 ms would
  // give about 1111 instead.
  EXPECT_EQ(speed_at("LMDL 5001000 5004000 NA NA NA", 100), 0) << "under 0.25 s: no sample";
  // The first sample is taken as it is: 2000 bytes in one second.
  EXPECT_DOUBLE_EQ(speed_at("LMDL 5002000 5004000 NA NA NA", 1000), 2000);
  // Then it is smoothed: nothing in a second pulls it down by 1 - e^(-1/5).
  const double second = 2000 * std::exp(-0.2);
  // The count has not moved, so the new sample is 0 and the average falls to 2000 * e^(-0.2),
  // about 1637.5 bytes per second.
  EXPECT_DOUBLE_EQ(speed_at("LMDL 5002000 5004000 NA NA NA", 2000), second);
  // The next sample is again 2000 bytes in one second. The average closes about 18 percent of the
  // gap between 1637.5 and 2000, which gives about 1703.2.
  const double third = second + (2000 - second) * (1 - std::exp(-0.2));
  EXPECT_DOUBLE_EQ(speed_at("LMDL 5004000 5004000 NA NA NA", 3000), third);
  // The next file starts from zero, yet the run goes on growing: 2000 more bytes in a second.
  EXPECT_DOUBLE_EQ(speed_at("LMDL 2000 1000000 NA NA NA", 4000),
                   third + (2000 - third) * (1 - std::exp(-0.2)));
  // The switch to processing reports no speed.
  const auto processing = protocol.feed_line("LMPP started", start + 5s);
  ASSERT_EQ(processing.size(), 1u);
  EXPECT_EQ(processing[0].bytes_per_sec, 0);
}

// ---------------------------------------------------------------------------------------------
// Output lines.

TEST(LineSplitter, CutsAtLineEndsAndBoundsLongLines) {
  using Overlong = LineSplitter::Overlong;
  // The limit is 8 and a line of exactly 8 characters still passes. In the last two cases the
  // first line is "123456789abc", spread over three chunks: Drop gives nothing for it, Cut gives
  // "12345678". Both then go on with "ok", so the excess is thrown away just up to the line end.
  // The nine characters at the end have no line end and follow the same rule.
  const struct {
    std::string what;
    Overlong overlong;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"pieces across chunks, last line without end",
       Overlong::Drop,
       {"ab", "c\nde", "f\n\ng", "h"},
       {"abc", "def", "", "gh"}},
      {"exactly at the limit", Overlong::Drop, {"12345678\n"}, {"12345678"}},
      {"dropped whole, also across chunks",
       Overlong::Drop,
       {"1234", "56789", "abc\nok\n123456789"},
       {"ok"}},
      {"cut to the limit",
       Overlong::Cut,
       {"1234", "56789", "abc\nok\n123456789"},
       {"12345678", "ok", "12345678"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LineSplitter splitter(8, c.overlong);
    std::vector<std::string> lines;
    // The characters are copied at once, since a string_view does not own them and the list is
    // read after the callback has returned.
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& chunk : c.chunks) splitter.feed(chunk, collect);
    // Without this call an unfinished last line would not come out: "gh" in the first case arrives
    // in two chunks and has no line end.
    splitter.finish(collect);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(ErrorTail, KeepsTheLastLinesEachCutToItsFirstCharacters) {
  ErrorTail tail;
  // The lines end in "\r\n", while the expected texts below have no "\r": the carriage return must
  // go together with the line end.
  for (int i = 1; i <= 40; ++i) tail.feed("line " + std::to_string(i) + "\r\n");
  std::string long_line;
  for (std::size_t i = 0; i < kMaxErrorLineChars + 10; ++i) long_line += "\xC3\xA9";  // é
  tail.feed(long_line + "\nERROR: last");
  tail.finish();

  const auto lines = lines_of(tail.text());
  ASSERT_EQ(lines.size(), kKeptErrorLines);
  EXPECT_EQ(lines.front(), "line 13");
  EXPECT_EQ(lines[27], "line 40");
  // 4096 characters of two bytes each: the cut falls between characters, not bytes.
  EXPECT_EQ(lines[28], long_line.substr(0, 2 * kMaxErrorLineChars));
  EXPECT_EQ(lines.back(), "ERROR: last");
}

// ---------------------------------------------------------------------------------------------
// The produced file and its name.

TEST(ProducedFile, TemporaryNames) {
  // Letter case is ignored, and a fragment suffix counts with its number or with another ".part"
  // behind it.
  for (const std::string_view name :
       {"media.mp4.part", "media.f137.mp4.PART", "media.ytdl", "media.temp", "x.tmp",
        "media.f137.mp4.part-Frag12", "media.mp4.Part-Frag1.part"}) {
    EXPECT_TRUE(is_temporary_name(name)) << name;
  }
  // The ending of the name decides: ".part" or ".temp" before the real extension is harmless, and
  // "tmp" without a dot is a plain name.
  for (const std::string_view name :
       {"media.mp4", "media.part.mp4", "media.temp.mp4", "media.f137.webm", "media", "tmp"}) {
    EXPECT_FALSE(is_temporary_name(name)) << name;
  }
}

TEST(ProducedFile, FinalNameTakesTheProducedExtension) {
  // A produced extension is taken over in lower case if it has one to eight characters, letters or
  // digits in these cases: "abcdefgh" passes, while "abcdefghi" and "we-bm" leave the planned name
  // alone. It replaces what follows the last dot, so "A.b.c.mp4" becomes "A.b.c.m4a". A leading
  // dot starts no extension, which is why ".webm" gives none and ".hidden" is kept whole. An empty
  // planned name falls back to "download".
  const struct {
    std::string_view planned;
    std::string_view produced;
    std::string final_name;
  } cases[] = {
      {"Clip.mp4", "media.webm", "Clip.webm"},
      {"Clip.mp4", "media.MKV", "Clip.mkv"},
      {"Clip.mp4", "media", "Clip.mp4"},
      {"Clip.mp4", ".webm", "Clip.mp4"},
      {"Clip.mp4", "media.", "Clip.mp4"},
      {"Clip.mp4", "media.abcdefghi", "Clip.mp4"},
      {"Clip.mp4", "media.abcdefgh", "Clip.abcdefgh"},
      {"Clip.mp4", "media.we-bm", "Clip.mp4"},
      {"Clip.mp4", "media.f137.mp4", "Clip.mp4"},
      {"A.b.c.mp4", "media.m4a", "A.b.c.m4a"},
      {"NoExtension", "media.mp3", "NoExtension.mp3"},
      {".hidden", "media.mp3", ".hidden.mp3"},
      {"", "media.mp3", "download.mp3"},
      {"", "media", "download"},
      // Never a path: the file stays in the download folder.
      {"../../etc/x.mp4", "media.webm", "download.webm"},
      {"..", "media", "download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.planned) + " + " + std::string(c.produced));
    EXPECT_EQ(final_file_name(c.planned, c.produced), c.final_name);
  }
}

// ---------------------------------------------------------------------------------------------
// The engine with a fake yt-dlp.

class RecordingSink : public downloads::ProgressSink {
 public:
  // Reports are copied into a plain vector without a lock, so the tests read or clear it only
  // while no run is going on.
  void report(const ProgressReport& report) override { reports.push_back(report); }
  std::vector<ProgressReport> reports;
};

// A fake yt-dlp in a folder of its own, found through PATH like the system's program. It
// answers "--version", writes its arguments to a file, enters the folder it is given with -P
// and runs the test's script there.
class YtDlpEngineTest : public ::testing::Test {
 protected:
  fs::path bin() const { return temp_ / "bin"; }
  fs::path args_file() const { return temp_ / "args"; }
  fs::path dest() const { return temp_ / "Videos"; }
  // This is the part_path from job() with ".d" added. The two must change together, or the checks
  // on the working folder look in the wrong place.
  fs::path work_dir() const { return dest() / "Clip.mp4.0123456789ab.part.d"; }
  // The search path is passed in and names just bin(), so the case without an installed extractor
  // also works on a machine that has yt-dlp.
  ToolLocator tools() const { return ToolLocator(temp_ / "components", {}, bin().string()); }

  void SetUp() override { fs::create_directories(dest()); }

  // The version answer exits before the arguments are written, so a version query neither creates
  // nor overwrites the args file; its presence means that a real run began. The loop picks the
  // word after -P, and a missing folder ends the run with 99. The test's script comes last: its
  // relative paths lie in the working folder, "../" is the download folder, and its exit status is
  // that of the run.
  void fake_ytdlp(const std::string& script) {
    lumeroa::testing::write_script(
        bin() / "yt-dlp",
        "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
        "printf '%s\\n' \"$@\" > '" +
            args_file().string() +
            "'\n"
            "prev=; for a in \"$@\"; do [ \"$prev\" = -P ] && dir=$a; prev=$a; done\n"
            "cd \"$dir\" || exit 99\n" +
            script);
  }
  void fake_ffmpeg() {
    lumeroa::testing::write_script(bin() / "ffmpeg", "exit 0");
    lumeroa::testing::write_script(bin() / "ffprobe", "exit 0");
  }

  // The interval of zero switches off throttling, so the tests that compare report lists do not
  // depend on how fast the script prints. Passing std::nullopt gives a job without a format, which
  // differs from leaving the argument out.
  DownloadJob job(std::optional<std::string> format = R"({"s":"18"})") const {
    return DownloadJob{.url = "https://example.com/watch?v=1",
                       .part_path = dest() / "Clip.mp4.0123456789ab.part",
                       .dest_dir = dest(),
                       .file_name = "Clip.mp4",
                       .format_id = std::move(format),
                       .progress_interval = 0ms};
  }

  std::expected<downloads::DownloadOutcome, DownloadError> run(const DownloadJob& job,
                                                               std::stop_token stop = {}) {
    // Locator and engine are made anew for each run, so tools added or removed between runs are
    // noticed and a resumed download can rely on nothing but the files on disk. The locator is
    // declared first and therefore outlives the engine.
    const ToolLocator locator = tools();
    YtDlpEngine engine(locator);
    return engine.download(job, sink_, stop);
  }

  TempDir temp_;
  RecordingSink sink_;
};

TEST_F(YtDlpEngineTest, RefusesBeforeStartingAnything) {
  const struct {
    std::string what;
    bool installed;
    std::optional<std::string> format;
    std::string expected;
  } cases[] = {
      {"not installed", false, R"({"s":"18"})",
       "unsupported: unsupported source: the media extractor (yt-dlp) is not installed"},
      {"no format", true, std::nullopt, "unsupported: unsupported source: invalid format"},
      {"a selector that would be an option", true, R"({"s":"-o/etc/x"})",
       "unsupported: unsupported source: invalid format"},
      {"a conversion without FFmpeg", true, R"({"p":"audio_mp3"})",
       "unsupported: unsupported source: FFmpeg is needed to convert to MP3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script stays in bin() for the following cases, so the case without an installation has
    // to come first in the table.
    if (c.installed) fake_ytdlp("touch started");
    const auto outcome = run(job(c.format));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(describe(outcome.error()), c.expected);
    // The fake writes this file on a real run, before the test's script. Its absence shows that
    // the refusal came earlier; a mere version query would leave no trace here.
    EXPECT_FALSE(fs::exists(args_file()));
  }
}

TEST_F(YtDlpEngineTest, ATaskMayAskOnlyForAFormatSpecItCanRead) {
  // No fake is installed in this test, so the answer must come from the format text alone and not
  // from a tool being present.
  const ToolLocator locator = tools();
  const YtDlpEngine engine(locator);
  const struct {
    std::optional<std::string> format;
    bool accepted;
  } cases[] = {
      {R"({"s":"137+140","m":"mp4"})", true},
      {R"({"s":"ba","x":"mp3"})", true},
      {std::nullopt, false},  // the extractor always downloads a chosen format
      {"137", false},
      {R"({"s":"-o/etc/x"})", false},  // a selector that would be an option
  };
  for (const auto& c : cases) {
    const auto checked = engine.check_format(c.format);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.format.value_or("(none)");
    // The expectation above does not stop the test, so a wrongly accepted format can get here.
    // Calling error() on a result that holds a value is undefined, hence the second condition.
    if (!c.accepted && !checked) {
      EXPECT_EQ(checked.error(), kInvalidFormat);
    }
  }
}

TEST_F(YtDlpEngineTest, PassesTheOptionsOfTheFormatAndTheLinkLast) {
  // A shell would act on the "&", the ";" and the "$( )". The link has to arrive unchanged as one
  // argument, after the "--" that ends the options.
  const std::string link = "https://example.com/watch?v=1&x=$(touch injected);-f";
  // These options open the command in every case and are compared in this order. The first
  // template must print its five fields in the order the LMDL lines are read: count, total,
  // estimated total, speed, remaining time. The second prints the status before the step's name.
  // Changing a template means changing ProgressProtocol too.
  const std::vector<std::string> start{
      "--ignore-config",
      "--no-playlist",
      "--no-color",
      "--no-mtime",
      "--cache-dir",
      (temp_ / "components" / "cache").string(),
      "--newline",
      "--progress",
      "--progress-template",
      "download:LMDL %(progress.downloaded_bytes)s %(progress.total_bytes)s "
      "%(progress.total_bytes_estimate)s %(progress.speed)s %(progress.eta)s",
      "--progress-template",
      "postprocess:LMPP %(progress.status)s %(progress.postprocessor)s",
      "--continue"};
  // Some values are derived. A "q" of "320" becomes "320K", and without it the quality is "0". The
  // track "auto:pt.BR" adds --write-auto-subs and loses its prefix, and its dot is escaped because
  // yt-dlp reads --sub-langs as patterns. The cap of 1536 * 1024 is passed as 1572864. Tags are
  // asked for in three cases but give the embed options in one: the others have no media or no
  // ffmpeg.
  const struct {
    std::string what;
    std::string format;
    bool ffmpeg;
    std::uint32_t fragments;
    std::uint32_t threads;
    std::optional<std::uint64_t> speed_cap;  // none: the job has no limiter
    std::vector<std::string> rest;
    bool write_tags = false;
  } cases[] = {
      {"tags, subtitles (a regular and an automatic track, converted), a constant bit rate",
       R"({"s":"ba","x":"mp3","q":"320","l":["en","auto:pt.BR"],"c":"srt"})",
       true,
       1,
       1,
       std::nullopt,
       {"--concurrent-fragments",
        "1",
        "-f",
        "ba",
        "-P",
        work_dir().string(),
        "-o",
        "media.%(ext)s",
        "-x",
        "--audio-format",
        "mp3",
        "--audio-quality",
        "320K",
        "--write-subs",
        "--write-auto-subs",
        "--sub-langs",
        "en,pt\\.BR",
        "--convert-subs",
        "srt",
        "--ffmpeg-location",
        bin().string(),
        "--postprocessor-args",
        "ffmpeg:-threads 1",
        "--embed-metadata",
        "--embed-thumbnail",
        "--",
        link},
       true},
      {"subtitles alone: nothing to tag",
       R"({"l":["en"]})",
       true,
       1,
       1,
       std::nullopt,
       {"--concurrent-fragments", "1", "--skip-download", "-P", work_dir().string(), "-o",
        "media.%(ext)s", "--write-subs", "--sub-langs", "en", "--ffmpeg-location", bin().string(),
        "--postprocessor-args", "ffmpeg:-threads 1", "--", link},
       true},
      {"tags asked for without ffmpeg: nothing to write them with",
       R"({"s":"18"})",
       false,
       1,
       1,
       std::nullopt,
       {"--concurrent-fragments", "1", "-f", "18", "-P", work_dir().string(), "-o", "media.%(ext)s",
        "--", link},
       true},
      {"merged, without ffmpeg",
       R"({"s":"137+140","m":"mkv"})",
       false,
       4,
       4,
       std::nullopt,
       {"--concurrent-fragments", "4", "-f", "137+140", "-P", work_dir().string(), "-o",
        "media.%(ext)s", "--merge-output-format", "mkv", "--", link}},
      {"audio extracted with ffmpeg; counts of 0 count as 1; a limiter without a cap",
       R"({"s":"ba","x":"mp3"})",
       true,
       0,
       0,
       0,
       {"--concurrent-fragments", "1", "-f", "ba", "-P", work_dir().string(), "-o", "media.%(ext)s",
        "-x", "--audio-format", "mp3", "--audio-quality", "0", "--ffmpeg-location", bin().string(),
        "--postprocessor-args", "ffmpeg:-threads 1", "--", link}},
      {"speed cap in bytes per second",
       R"({"s":"137+140","m":"mp4"})",
       false,
       1,
       1,
       1536 * 1024,
       {"--concurrent-fragments", "1", "-f", "137+140", "-P", work_dir().string(), "-o",
        "media.%(ext)s", "--merge-output-format", "mp4", "--limit-rate", "1572864", "--", link}},
      {"a preset, resolved at the start",
       R"({"p":"720p"})",
       true,
       1,
       1,
       std::nullopt,
       {"--concurrent-fragments", "1", "-f", "bv*[height<=?720]+ba/b[height<=?720]", "-P",
        work_dir().string(), "-o", "media.%(ext)s", "--ffmpeg-location", bin().string(),
        "--postprocessor-args", "ffmpeg:-threads 1", "--", link}},
      {"both, with ffmpeg",
       R"({"s":"bv*+ba/b","m":"mp4","x":"m4a"})",
       true,
       3,
       2,
       std::nullopt,
       {"--concurrent-fragments",
        "3",
        "-f",
        "bv*+ba/b",
        "-P",
        work_dir().string(),
        "-o",
        "media.%(ext)s",
        "--merge-output-format",
        "mp4",
        "-x",
        "--audio-format",
        "m4a",
        "--audio-quality",
        "0",
        "--ffmpeg-location",
        bin().string(),
        "--postprocessor-args",
        "ffmpeg:-threads 2",
        "--",
        link}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fakes outlive a case, so a leftover ffmpeg would add --ffmpeg-location to the next one.
    // Removing a file that is not there is no error.
    fs::remove(bin() / "ffmpeg");
    fs::remove(bin() / "ffprobe");
    if (c.ffmpeg) fake_ffmpeg();
    // The script leaves both a media file and a subtitle track, so the same output satisfies the
    // cases that want media and the one that wants subtitles alone.
    fake_ytdlp("echo x > media.mp4; echo s > media.en.vtt");
    auto j = job(c.format);
    j.url = link;
    j.write_tags = c.write_tags;
    j.connections = c.fragments;
    j.ffmpeg_threads = c.threads;
    // This asks whether a value is present, not whether it is above zero. A cap of 0 still creates
    // a limiter, and that case expects no --limit-rate.
    if (c.speed_cap) {
      j.rate_limiter = std::make_shared<RateLimiter>();
      j.rate_limiter->set_limit(*c.speed_cap);
    }
    const auto outcome = run(j);
    ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
    auto expected = start;
    expected.insert(expected.end(), c.rest.begin(), c.rest.end());
    EXPECT_EQ(lines_of(read_file(args_file())), expected);
    EXPECT_FALSE(fs::exists(temp_ / "injected"));
  }
}

TEST_F(YtDlpEngineTest, MovesTheLargestFinishedFileUnderThePlannedName) {
  // Each decoy of 9000 bytes is larger than the real file of 3000, so choosing by size before
  // sorting out the temporary names and the link would give the wrong result. In the second case
  // the larger file wins although its name carries a stream number, and its "WEBM" ends up in
  // lower case.
  const struct {
    std::string what;
    std::string script;
    std::string final_name;
    std::uint64_t size;
  } cases[] = {
      {"temporary entries, a folder and a link are passed over",
       "head -c 3000 /dev/zero > media.webm; head -c 9000 /dev/zero > media.f137.mp4.part\n"
       "head -c 9000 /dev/zero > media.f137.mp4.part-Frag3; head -c 9000 /dev/zero > x.TMP\n"
       "head -c 9000 /dev/zero > media.mp4.ytdl; head -c 9000 /dev/zero > media.temp\n"
       "mkdir big.mkv; head -c 9000 /dev/zero > ../outside.mkv; ln -s ../outside.mkv link.mkv",
       "Clip.webm", 3000},
      {"the largest of several",
       "head -c 100 /dev/zero > media.mp4\n"
       "head -c 200 /dev/zero > media.f251.WEBM",
       "Clip.webm", 200},
      {"no extension keeps the planned name", "head -c 10 /dev/zero > media", "Clip.mp4", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first two cases both end as Clip.webm. If the earlier file stayed, the second would be
    // given a number and miss its expected name.
    fs::remove_all(dest());
    fs::create_directories(dest());
    sink_.reports.clear();
    fake_ytdlp(c.script);
    const auto outcome = run(job());
    ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
    EXPECT_EQ(outcome->final_path, dest() / c.final_name);
    EXPECT_EQ(outcome->size, c.size);
    EXPECT_EQ(fs::file_size(dest() / c.final_name), c.size);
    EXPECT_FALSE(fs::exists(work_dir()));
    ASSERT_FALSE(sink_.reports.empty());
    const auto& last = sink_.reports.back();
    // The closing report carries the real size as count and total and no processing flag, although
    // the script printed no progress at all.
    EXPECT_EQ(describe(last), std::to_string(c.size) + "/" + std::to_string(c.size));
    EXPECT_EQ(last.bytes_per_sec, 0);
  }

  // A name that is taken gets a number; the file there stays as it was.
  write_file(dest() / "Clip.mp4", "older");
  fake_ytdlp("echo new > media.mp4");
  const auto outcome = run(job());
  ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
  EXPECT_EQ(outcome->final_path, dest() / "Clip (1).mp4");
  EXPECT_EQ(read_file(dest() / "Clip.mp4"), "older");
  EXPECT_EQ(read_file(dest() / "Clip (1).mp4"), "new\n");
}

TEST_F(YtDlpEngineTest, ReportsProgressAsItComes) {
  // Glued lines as yt-dlp prints them, one overlong line among them, and the last template
  // line without a line end.
  fake_ytdlp(
      "echo '[download] Destination: media.mp4'\n"
      "printf 'LMDL 1048576 NA 52428800 NA NA\\n'\n"
      "printf 'LMDL 999 999 NA NA NA%5000s\\n' ''\n"
      "printf 'LMDL 2097152 4194304 NA NA NA\\n'\n"
      "printf 'LMPP started[Merger] Merging formats\\n'\n"
      "printf 'LMPP finishedLMPP startedLMPP finished'\n"
      "head -c 4194304 /dev/zero > media.mkv");
  const auto outcome = run(job());
  ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
  // The padded line with 999 is missing because it is over the length limit. "LMPP
  // started[Merger]" gives the one processing report, and the glued markers after it add nothing.
  // The last entry matches no printed line: it comes from the size of the finished file, 4194304
  // bytes.
  EXPECT_EQ(describe(sink_.reports),
            (std::vector<std::string>{"1048576/52428800", "2097152/4194304",
                                      "2097152/4194304 processing", "4194304/4194304"}));
  EXPECT_EQ(outcome->final_path, dest() / "Clip.mkv");
}

TEST_F(YtDlpEngineTest, SubtitleTracksFollowTheMediaName) {
  // The media's own name is taken: the tracks follow the name it really got.
  write_file(dest() / "Clip.mp4", "older");
  fake_ytdlp(
      "head -c 500 /dev/zero > media.mp4; echo en > media.en.vtt; echo pt > media.pt-BR.srt\n"
      "echo nope > media.en.vtt.part; echo other > notes.en.vtt");
  auto outcome = run(job(R"({"s":"18","l":["en","auto:pt-BR"]})"));
  ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
  EXPECT_EQ(outcome->final_path, dest() / "Clip (1).mp4");
  // The size is that of the media file alone; the two tracks are not added.
  EXPECT_EQ(outcome->size, 500u);
  EXPECT_EQ(read_file(dest() / "Clip (1).en.vtt"), "en\n");
  EXPECT_EQ(read_file(dest() / "Clip (1).pt-BR.srt"), "pt\n");
  // A track under the planned name would sit beside the older Clip.mp4 and look like its
  // subtitles.
  EXPECT_FALSE(fs::exists(dest() / "Clip.en.vtt"));
  EXPECT_FALSE(fs::exists(work_dir()));

  // Subtitles alone: the first track stands for the download, named after the planned name.
  fs::remove_all(dest());
  fs::create_directories(dest());
  fake_ytdlp("echo de > media.de.vtt; echo en > media.en.vtt");
  auto alone = job(R"({"l":["en","de"]})");
  alone.file_name = "Clip.vtt";
  outcome = run(alone);
  ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
  // The format lists "en" before "de", yet "de" stands for the download, so the order of the
  // request does not decide. The language is put before the extension: Clip.vtt becomes
  // Clip.de.vtt. The size of 3 checked below is that track's "de" and its line end.
  EXPECT_EQ(outcome->final_path, dest() / "Clip.de.vtt");
  EXPECT_EQ(read_file(dest() / "Clip.en.vtt"), "en\n");
  EXPECT_EQ(outcome->size, 3u);

  // None of the chosen tracks came: nothing to hand over, and no media file stands in.
  fake_ytdlp("echo x > media.mp4");
  outcome = run(alone);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(describe(outcome.error()),
            "unsupported: unsupported source: the site offered none of the chosen subtitles");
}

TEST_F(YtDlpEngineTest, AFailedTaggingStepKeepsTheFile) {
  // The scripts all exit with 1, so the outcome depends on two things: which step had started and
  // whether a finished file is there. Embedding the cover or writing metadata comes after the
  // media is complete, so its failure keeps the file. A failed merge leaves separate streams, and
  // media.f137.mp4 must not pass for the result.
  const struct {
    std::string what;
    std::string script;
    bool kept;
  } cases[] = {
      {"the cover could not be embedded",
       "echo x > media.webm; printf 'LMPP started EmbedThumbnail[EmbedThumbnail] x\\n'\n"
       "echo 'ERROR: Postprocessing: Supported filetypes for thumbnail embedding are: mp3' >&2\n"
       "exit 1",
       true},
      {"the metadata could not be written",
       "echo x > media.mp4; printf 'LMPP started Metadata\\n'\n"
       "echo 'ERROR: Postprocessing: Conversion failed!' >&2; exit 1",
       true},
      {"the merge failed: the streams are no download",
       "echo x > media.f137.mp4; printf 'LMPP started Merger\\n'\n"
       "echo 'ERROR: Postprocessing: Conversion failed!' >&2; exit 1",
       false},
      {"tagging started but nothing was produced",
       "printf 'LMPP started Metadata\\n'; echo 'ERROR: Postprocessing: x' >&2; exit 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    fs::create_directories(dest());
    fake_ytdlp(c.script);
    const auto outcome = run(job());
    if (!c.kept) {
      // The merge case produced a stream file: the failure is what the extractor said.
      EXPECT_FALSE(outcome.has_value());
      // The result holds an error here, so the checks below, which read the outcome's value, must
      // be skipped.
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
    // The download counts as a success, and the note is what tells the caller that the tags are
    // missing.
    EXPECT_EQ(outcome->note, std::string(downloads::kTagsNotWritten));
    EXPECT_TRUE(fs::exists(outcome->final_path));
  }
}

TEST_F(YtDlpEngineTest, AFailureIsJudgedFromTheLastErrorLines) {
  // 35 lines are more than the 30 that are kept. Placed before the error, they leave it among the
  // last lines, and it is preferred to the later "WARNING: after". Placed behind it, they push the
  // 404 out, and the message falls back to the last warning.
  std::string many_warnings;
  for (int i = 0; i < 35; ++i) many_warnings += "echo 'WARNING: slow' >&2\n";
  const struct {
    std::string what;
    std::string script;
    std::string expected;
  } cases[] = {
      {"an error among the last lines",
       many_warnings +
           "printf '%5000s\\n' '' >&2\n"
           "echo 'ERROR: unable to download video data: HTTP Error 404: Not Found' >&2\n"
           "echo 'WARNING: after' >&2; exit 1",
       "http: the server answered HTTP 404"},
      {"an error pushed out by 30 later lines",
       "echo 'ERROR: HTTP Error 404: Not Found' >&2\n" + many_warnings + "exit 1",
       "unsupported: unsupported source: WARNING: slow"},
      {"a last error line without a line end", "printf 'ERROR: Private video' >&2; exit 2",
       "unsupported: unsupported source: this media requires an account or is private"},
      {"killed, with files left behind", "echo x > media.mp4; kill -9 $$",
       "unsupported: unsupported source: the extractor failed"},
      {"a success without a file", "head -c 100 /dev/zero > media.f137.mp4.part; exit 0",
       "io: file system error: the extractor finished without producing a file"},
  };
  for (const auto& c : cases) {
    // The killed run prints no error text and gets the general message. Its media.mp4 has a
    // finished name but is not handed over, since the run did not end normally.
    SCOPED_TRACE(c.what);
    fake_ytdlp(c.script);
    const auto outcome = run(job());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(describe(outcome.error()), c.expected);
    // The working folder stays for the next attempt.
    EXPECT_TRUE(fs::is_directory(work_dir()));
    // The killed case leaves a media.mp4 behind. If it stayed, the next case, which expects a
    // success without a file, would find it and report a finished download.
    fs::remove_all(work_dir());
  }
}

TEST_F(YtDlpEngineTest, AStopKillsTheRunAndTheNextRunContinues) {
  // The script writes the two process ids under a temporary name and then renames the file. Once
  // this path exists, both numbers are complete.
  const fs::path pids = temp_ / "pids";
  // The first run leaves a partial file, starts a helper and hangs; the second finishes it.
  fake_ytdlp(
      "if [ -f media.mp4.part ]; then mv media.mp4.part media.mp4; exit 0; fi\n"
      "head -c 500 /dev/zero > media.mp4.part\n"
      "sleep 60 &\n"
      "echo \"$$ $!\" > '" +
      pids.string() + ".tmp'; mv '" + pids.string() + ".tmp' '" + pids.string() +
      "'\n"
      "echo 'LMDL 500 1000 NA NA NA'\n"
      "wait");
  std::stop_source stop;
  // The stop is requested whatever wait_for returns, so a script that does not get that far is
  // still ended. The thread uses pids and stop by reference; both are declared before it and so
  // outlive the join in its destructor.
  std::jthread stopper([&] {
    lumeroa::testing::wait_for([&] { return fs::exists(pids); });
    stop.request_stop();
  });
  const auto paused = run(job(), stop.get_token());
  ASSERT_FALSE(paused.has_value());
  EXPECT_TRUE(paused.error().is<DownloadError::Canceled>()) << describe(paused.error());

  pid_t ytdlp = 0;
  pid_t helper = 0;
  std::istringstream(read_file(pids)) >> ytdlp >> helper;
  ASSERT_GT(ytdlp, 0);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(lumeroa::testing::process_gone(ytdlp));
  // The helper is a child of the killed script, not of this test, so it may vanish a little after
  // run has returned and is polled. The extractor's own process must already be gone by then. The
  // helper would sleep for 60 seconds, so it does not end by itself in time.
  EXPECT_TRUE(lumeroa::testing::wait_for([&] { return lumeroa::testing::process_gone(helper); }));
  // Stopping must leave the partial file alone: the second run finds it in the same folder and
  // takes the first branch of the script.
  EXPECT_EQ(fs::file_size(work_dir() / "media.mp4.part"), 500u);

  const auto resumed = run(job());
  ASSERT_TRUE(resumed.has_value()) << describe(resumed.error());
  EXPECT_EQ(resumed->final_path, dest() / "Clip.mp4");
  EXPECT_EQ(resumed->size, 500u);
  // The script overwrites this file at each start, so these are the arguments of the resumed run.
  const auto args = lines_of(read_file(args_file()));
  EXPECT_NE(std::find(args.begin(), args.end(), "--continue"), args.end());
}

TEST_F(YtDlpEngineTest, AFolderNameIsNeverExpandedByTheExtractor) {
  // The working folder carries the page title, and yt-dlp expands "$NAME" in the folder it is
  // given (with Python's os.path.expandvars); the fake does the same.
  fake_ytdlp(
      "cd \"$(python3 -c 'import os, sys; print(os.path.expandvars(sys.argv[1]))' \"$dir\")\""
      " || exit 98\necho x > media.mp4");
  auto j = job();
  j.file_name = "Price $HOME.mp4";
  // The working folder is derived from part_path, not from file_name, so the title with the "$"
  // has to be in both. The fake enters the folder twice, first by the text as given and then by
  // the expanded text, and exits with 98 if the second fails. What the engine passes must lead to
  // the same folder both ways.
  j.part_path = dest() / "Price $HOME.mp4.0123456789ab.part";
  const auto outcome = run(j);
  ASSERT_TRUE(outcome.has_value()) << describe(outcome.error());
  EXPECT_EQ(outcome->final_path, dest() / "Price $HOME.mp4");
  EXPECT_EQ(read_file(dest() / "Price $HOME.mp4"), "x\n");
}

}  // namespace
}  // namespace lumeroa::extractor
