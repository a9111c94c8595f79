// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/direct_file_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_http_server.h"
#include "fixtures/test_media.h"

namespace lumeroa::extractor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using downloads::DownloadError;
using downloads::DownloadJob;
using downloads::DownloadOutcome;
using downloads::ProgressReport;
using lumeroa::testing::read_file;
using lumeroa::testing::run_tool;
using lumeroa::testing::serve_file;
using lumeroa::testing::TempDir;
using lumeroa::testing::TestHttpServer;
using lumeroa::testing::TestRequest;
using lumeroa::testing::write_file;

// The '=', ';' and '#' are special characters in ffmpeg's metadata file format, so a title that
// reads back unchanged shows they were escaped on the way in.
constexpr std::string_view kTitle = "A tone = 440 Hz; #1";

// Keeps a copy of each report under a lock, so a test can look at the whole run afterwards or
// react to a report while the run is still going.
class RecordingSink final : public downloads::ProgressSink {
 public:
  // Called from report() with the mutex held. The mutex isn't recursive, so a callback that calls
  // report() or reports() on the same sink would deadlock. The field itself is set without the
  // lock, so change it only between runs.
  std::function<void(const ProgressReport&)> on_report;
  void report(const ProgressReport& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    if (on_report) on_report(report);
  }
  // Returns a copy, so the caller can walk the list without holding the lock.
  std::vector<ProgressReport> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressReport> reports_;
};

// What ffprobe says about a file, with the lookups the tests need.
struct Probed {
  core::Json json;

  // The first stream of the type that isn't a cover picture, or null. ffprobe lists an attached
  // cover as a video stream, so without the is_picture check an MP3 with a cover would seem to
  // hold a video. The pointer leads into json and is good only while this object lives.
  const core::Json* stream(std::string_view type) const {
    for (const auto& s : json.at("streams")) {
      if (s.value("codec_type", "") == type && !is_picture(s)) return &s;
    }
    return nullptr;
  }
  // Empty when the file has no audio stream, so a comparison with a codec name fails instead of
  // crashing.
  std::string audio_codec() const {
    const auto* s = stream("audio");
    return s != nullptr ? s->value("codec_name", "") : "";
  }
  // ffprobe writes the duration as a string of seconds, hence the conversion. A missing value
  // counts as 0.
  double duration() const { return std::stod(json.at("format").value("duration", "0")); }
  bool has_cover() const {
    const auto& streams = json.at("streams");
    return std::any_of(streams.begin(), streams.end(), is_picture);
  }
  // A stream without a disposition, or without the attached_pic flag, falls back to 0 and is not a
  // picture.
  static bool is_picture(const core::Json& stream) {
    return stream.value("disposition", core::Json::object()).value("attached_pic", 0) == 1;
  }
  // A tag of the file or of its audio stream (where Ogg keeps them), name case ignored.
  std::optional<std::string> tag(std::string_view name) const {
    // The four-iterator form of std::equal also compares lengths, so "TITLE" matches "title" but a
    // longer key that merely begins with it does not.
    const auto find_in = [&](const core::Json& tags) -> std::optional<std::string> {
      for (const auto& [key, value] : tags.items()) {
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
          return value.get<std::string>();
        }
      }
      return std::nullopt;
    };
    // The file's own tags win; the audio stream is asked only when the name isn't found there.
    if (auto found = find_in(json.at("format").value("tags", core::Json::object()))) return found;
    if (const auto* s = stream("audio")) return find_in(s->value("tags", core::Json::object()));
    return std::nullopt;
  }
};

// The tools and the generated media are static and made once for the suite, because running ffmpeg
// is slow. The folder, client, served bytes and sink are new for each test, but are shared by the
// cases a test loops over.
class DirectFileEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto found = lumeroa::testing::system_ffmpeg();
    ASSERT_TRUE(found.has_value()) << "ffmpeg and ffprobe must be installed";
    tools_ = *found;
    media_ = std::make_unique<TempDir>();
    // Arguments for a clip with a test picture and a sine tone of the same length. The sound is
    // AAC on purpose: the m4a and best cases can then copy it, while mp3 and opus have to encode.
    const auto clip = [](int seconds) {
      const std::string d = std::to_string(seconds);
      return std::vector<std::string>{
          "-f",       "lavfi", "-i",   "testsrc=d=" + d + ":s=160x120:r=10",
          "-f",       "lavfi", "-i",   "sine=d=" + d,
          "-c:v",     "mpeg4", "-c:a", "aac",
          "-shortest"};
    };
    lumeroa::testing::make_media(tools_, clip(3), media("clip.mp4"));
    // Eight seconds read at four times the pace take about two seconds, which leaves time to stop
    // the conversion in the middle.
    lumeroa::testing::make_media(tools_, clip(8), media("long.mp4"));
    // Has no audio stream, for the case where there is nothing to convert.
    lumeroa::testing::make_video(tools_, "160x120", media("silent.mp4"));
    // The real ffmpeg reading its input at four times its pace, so that a conversion lasts
    // long enough to report progress and to be stopped half-way.
    slow_ = tools_;
    // With exec the shell is replaced by ffmpeg, so the process that was started is ffmpeg itself
    // and a signal sent to it doesn't stop at the shell. The option comes before the caller's
    // arguments and so applies to the first input.
    slow_.ffmpeg =
        script("slow-ffmpeg", "exec '" + tools_.ffmpeg.string() + "' -readrate 4 \"$@\"\n");
    // The real ffmpeg refusing every run that writes tags.
    no_tags_ = tools_;
    // "$*" joins all arguments into one string, so the pattern matches wherever ffmetadata stands
    // in them. Such a run fails with status 1 before ffmpeg starts; the others go through to the
    // real program.
    no_tags_.ffmpeg = script("no-tags-ffmpeg",
                             "case \"$*\" in *ffmetadata*) echo 'no tags' >&2; "
                             "exit 1;; esac\nexec '" +
                                 tools_.ffmpeg.string() + "' \"$@\"\n");
  }
  static void TearDownTestSuite() { media_.reset(); }

  // Valid only between SetUpTestSuite and TearDownTestSuite, while media_ is set.
  static fs::path media(const std::string& name) { return media_->path() / name; }
  // Mode 0755 makes the script executable, so its path can stand in for the ffmpeg binary.
  static fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = media(name);
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The read timeout makes a stalled transfer fail after five seconds instead of hanging the
  // suite.
  DirectFileEngineTest() : client_(*downloads::HttpClient::create({.read_timeout = 5s})) {}

  // A server of the named media file that counts its requests.
  std::unique_ptr<TestHttpServer> serve(const std::string& name) {
    // The handler reads served_ at each request through this, so a second call to serve() also
    // changes what an earlier server sends. The server must not outlive the fixture.
    served_ = read_file(media(name));
    return std::make_unique<TestHttpServer>(
        [this](const TestRequest& r) { return serve_file(served_, r); });
  }

  // The part path is fixed, so running the same job twice uses the same working folder; the resume
  // test depends on that. An empty format asks for the file as it is.
  DownloadJob job(const TestHttpServer& server, std::optional<std::string> format,
                  bool write_tags = true) {
    return DownloadJob{.url = server.url("/media/clip.mp4"),
                       .part_path = temp_ / "out" / "My clip.mp4.0123456789ab.part",
                       .dest_dir = temp_ / "out",
                       .file_name = "My clip.mp4",
                       .title = std::string(kTitle),
                       .format_id = std::move(format),
                       .progress_interval = 0ms,
                       .write_tags = write_tags};
  }

  // Builds a new engine for each call, so whatever a second run picks up from the first must come
  // from the disk and not from memory. Empty tools stand for a machine without FFmpeg, and the
  // default token never asks for a stop.
  std::expected<DownloadOutcome, DownloadError> run(const DownloadJob& job,
                                                    std::optional<FfmpegTools> tools,
                                                    std::stop_token stop = {}) {
    fs::create_directories(job.dest_dir);
    DirectFileEngine engine(*client_, [tools] { return tools; });
    return engine.download(job, sink_, stop);
  }

  static Probed probe(const fs::path& file) {
    return {core::Json::parse(run_tool({tools_.ffprobe.string(), "-v", "error", "-of", "json",
                                        "-show_format", "-show_streams", file.string()}))};
  }
  // The number of packets in the first audio stream, as the text ffprobe prints. Copying a track
  // keeps this number, so the tests compare it between source and result to check that the sound
  // was copied.
  static std::string audio_packets(const fs::path& file) {
    return run_tool({tools_.ffprobe.string(), "-v", "error", "-count_packets", "-select_streams",
                     "a:0", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                     file.string()});
  }
  // Must follow the engine's own naming, which adds ".d" to the whole part file name: "My
  // clip.mp4.0123456789ab.part.d" here.
  static fs::path work_folder(const DownloadJob& job) {
    return fs::path(job.part_path.string() + ".d");
  }
  // The entries of the download folder other than the working folder.
  static std::vector<std::string> downloads_in(const DownloadJob& job) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(job.dest_dir)) {
      if (entry.path() != work_folder(job)) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static inline FfmpegTools tools_;
  static inline FfmpegTools slow_;
  static inline FfmpegTools no_tags_;
  static inline std::unique_ptr<TempDir> media_;

  TempDir temp_;
  std::unique_ptr<downloads::HttpClient> client_;
  // The body the server sends, and also what the tests compare results with, byte for byte.
  std::string served_;
  // Collects across all runs of a test. A check on one run alone has to note the number of reports
  // before it starts.
  RecordingSink sink_;
};

TEST_F(DirectFileEngineTest, ConvertsTheSoundWithTagsAndCover) {
  const struct {
    std::string format;
    std::string codec;
    std::string name;
    // Set only where the format asks for a fixed rate; ffprobe gives it in bits per second, so 320
    // becomes "320000".
    std::optional<std::string> bit_rate;
    bool copied;
  } cases[] = {
      {R"({"x":"mp3"})", "mp3", "My clip.mp3", std::nullopt, false},
      {R"({"x":"mp3","q":"320"})", "mp3", "My clip.mp3", "320000", false},
      {R"({"x":"m4a"})", "aac", "My clip.m4a", std::nullopt, true},
      {R"({"x":"opus"})", "opus", "My clip.opus", std::nullopt, false},
      {R"({"x":"best"})", "aac", "My clip.m4a", std::nullopt, true},
  };
  const Probed source = probe(media("clip.mp4"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Each case gets its own folder, since several end in the same name: both mp3 formats write
    // "My clip.mp3".
    TempDir dir;
    auto server = serve("clip.mp4");
    auto j = job(*server, c.format);
    j.part_path = dir / "out" / j.part_path.filename();
    j.dest_dir = dir / "out";

    const auto outcome = run(j, tools_);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    // The extension follows the chosen sound and replaces that of the source: "My clip.mp4"
    // becomes "My clip.m4a" for best, because the track is AAC.
    EXPECT_EQ(outcome->final_path, j.dest_dir / c.name);
    EXPECT_EQ(outcome->size, fs::file_size(outcome->final_path));
    EXPECT_EQ(outcome->note, std::nullopt);
    EXPECT_FALSE(fs::exists(work_folder(j)));
    EXPECT_FALSE(fs::exists(j.part_path));

    const Probed result = probe(outcome->final_path);
    EXPECT_EQ(result.audio_codec(), c.codec);
    EXPECT_EQ(result.stream("video"), nullptr) << "only the sound and the cover are kept";
    // Encoders pad the sound to whole frames, so the length may differ slightly from the source.
    EXPECT_NEAR(result.duration(), source.duration(), 0.2);
    EXPECT_EQ(result.tag("title"), kTitle);
    EXPECT_EQ(result.tag("comment"), j.url);
    EXPECT_TRUE(result.has_cover());
    if (c.bit_rate) {
      EXPECT_EQ(result.stream("audio")->value("bit_rate", ""), *c.bit_rate);
    }
    if (c.copied) {
      EXPECT_EQ(audio_packets(outcome->final_path), audio_packets(media("clip.mp4")));
    }

    const auto reports = sink_.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const ProgressReport& r) { return r.processing; }));
    // The last report is no longer a processing one and gives the size of the finished file, not
    // the number of bytes fetched.
    EXPECT_FALSE(reports.back().processing);
    EXPECT_EQ(reports.back().downloaded, outcome->size);
  }
}

TEST_F(DirectFileEngineTest, AStoppedConversionKeepsTheSourceAndTheNextRunStartsFromIt) {
  auto server = serve("long.mp4");
  const auto j = job(*server, R"({"x":"mp3"})");
  std::stop_source stop;
  sink_.on_report = [&](const ProgressReport& r) {
    // Both bounds are strict, so the stop comes neither at the opening 0.0 nor once the conversion
    // is complete. An empty processed compares as not greater than 0.0 and therefore never
    // triggers it.
    if (r.processing && r.processed > 0.0 && r.processed < 1.0) stop.request_stop();
  };
  const auto stopped = run(j, slow_, stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().is<DownloadError::Canceled>()) << stopped.error().message();
  // Nothing is left next to the working folder, neither a part file nor a half-written result.
  EXPECT_TRUE(downloads_in(j).empty());
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(work_folder(j))) {
    kept.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(std::find(kept.begin(), kept.end(), "source.mp4") != kept.end());
  EXPECT_TRUE(std::none_of(kept.begin(), kept.end(), [](const std::string& name) {
    return name.starts_with("audio.");
  })) << "a stopped conversion leaves no output";
  // The kept source is complete, which is what lets the next run go straight to converting.
  EXPECT_EQ(read_file(work_folder(j) / "source.mp4"), served_);

  sink_.on_report = nullptr;
  // The sink still holds the stopped run's reports; this marks where the second run's begin.
  const std::size_t reports_before = sink_.reports().size();
  const auto resumed = run(j, slow_);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
  // The single request is the one from the stopped run.
  EXPECT_EQ(server->request_count(), 1u) << "the source is not downloaded again";
  EXPECT_EQ(probe(resumed->final_path).audio_codec(), "mp3");

  // The processing step reports how far it got, never going back.
  std::vector<double> processed;
  const auto reports = sink_.reports();
  for (std::size_t i = reports_before; i < reports.size(); ++i) {
    if (!reports[i].processing) continue;
    ASSERT_TRUE(reports[i].processed.has_value());
    // While converting, the download figures stay at the full source size and only processed
    // moves.
    EXPECT_EQ(reports[i].downloaded, served_.size());
    EXPECT_EQ(reports[i].total, served_.size());
    processed.push_back(*reports[i].processed);
  }
  ASSERT_FALSE(processed.empty());
  EXPECT_EQ(processed.front(), 0.0);
  // Equal neighbours are allowed; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_TRUE(
      std::any_of(processed.begin(), processed.end(), [](double p) { return p > 0.0 && p < 1.0; }));
}

TEST_F(DirectFileEngineTest, RefusesWhatCannotBeConverted) {
  const struct {
    std::string file;
    std::string format;
    bool have_ffmpeg;
    std::string reason;
    // A silent file has to be fetched before its lack of sound can be seen, hence one request.
    // Missing FFmpeg is known beforehand, so those cases must be refused without contacting the
    // server.
    std::size_t requests;
  } cases[] = {
      {"silent.mp4", R"({"x":"mp3"})", true, "this file has no sound to convert", 1},
      {"clip.mp4", R"({"x":"mp3","q":"320"})", false, "FFmpeg is needed to convert to MP3", 0},
      {"clip.mp4", R"({"x":"opus"})", false, "FFmpeg is needed to convert to Opus", 0},
      {"clip.mp4", R"({"x":"best"})", false, "FFmpeg is needed to convert to audio", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.format);
    TempDir dir;
    auto server = serve(c.file);
    auto j = job(*server, c.format);
    j.part_path = dir / "out" / j.part_path.filename();
    j.dest_dir = dir / "out";
    const auto outcome = run(j, c.have_ffmpeg ? std::optional(tools_) : std::nullopt);
    ASSERT_FALSE(outcome.has_value());
    // Points into outcome, which stays alive to the end of the loop body.
    const auto* unsupported = std::get_if<DownloadError::Unsupported>(&outcome.error().kind());
    ASSERT_NE(unsupported, nullptr) << outcome.error().message();
    EXPECT_EQ(unsupported->reason, c.reason);
    EXPECT_EQ(server->request_count(), c.requests);
    EXPECT_TRUE(downloads_in(j).empty());
  }
}

TEST_F(DirectFileEngineTest, AFileAsItIsGetsTagsOrANote) {
  enum class Tools { Real, NoTags, None };
  const struct {
    std::string what;
    Tools tools;
    std::optional<std::string> format;
    bool write_tags;
    // Tells whether the file was rewritten, not whether it has tags: the mp3 made with NoTags
    // counts as tagged because its bytes differ from the source.
    bool tagged;  // else the bytes are exactly the source's
    // Empty skips the probe, where the byte comparison already says everything.
    std::optional<std::string> codec;
    // A note is due only when tags were asked for and FFmpeg failed to write them. Having no
    // FFmpeg at all gives no note.
    bool noted;
  } cases[] = {
      {"tags and cover copied in", Tools::Real, std::nullopt, true, true, "aac", false},
      {"tags refused: the file as it is", Tools::NoTags, "original", true, false, "aac", true},
      {"tags refused: the conversion without them", Tools::NoTags, R"({"x":"mp3"})", true, true,
       "mp3", true},
      {"no tags asked", Tools::Real, "original", false, false, std::nullopt, false},
      {"no FFmpeg", Tools::None, std::nullopt, true, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto server = serve("clip.mp4");
    auto j = job(*server, c.format, c.write_tags);
    j.part_path = dir / "out" / j.part_path.filename();
    j.dest_dir = dir / "out";
    const auto tools = c.tools == Tools::Real     ? std::optional(tools_)
                       : c.tools == Tools::NoTags ? std::optional(no_tags_)
                                                  : std::nullopt;
    const std::size_t reports_before = sink_.reports().size();
    const auto outcome = run(j, tools);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->note,
              c.noted ? std::optional(std::string(downloads::kTagsNotWritten)) : std::nullopt);
    EXPECT_FALSE(fs::exists(work_folder(j)));
    if (!c.tagged) {
      EXPECT_EQ(outcome->final_path, j.dest_dir / "My clip.mp4");
      EXPECT_EQ(read_file(outcome->final_path), served_);
    }
    if (c.codec) {
      const Probed result = probe(outcome->final_path);
      EXPECT_EQ(result.audio_codec(), *c.codec);
      // In the probed cases title and cover go together: both are there, or both are missing and
      // the note says so.
      EXPECT_EQ(result.tag("title").has_value(), !c.noted);
      EXPECT_EQ(result.has_cover(), !c.noted);
      // Holds only for the first case, where tags are added to the original file and the video and
      // the sound must come through unchanged.
      if (c.tagged && *c.codec == "aac") {
        EXPECT_NE(result.stream("video"), nullptr) << "every stream is kept";
        EXPECT_EQ(result.tag("comment"), j.url);
        EXPECT_EQ(audio_packets(outcome->final_path), audio_packets(media("clip.mp4")));
      }
    }
    // Without anything to do, the run is the plain download, which never processes.
    const auto reports = sink_.reports();
    // Starts after the reports of earlier cases, which would otherwise count for this one.
    const bool processed = std::any_of(reports.begin() + reports_before, reports.end(),
                                       [](const ProgressReport& r) { return r.processing; });
    // Processing needs FFmpeg and a reason to use it. "original" without tags gives none even with
    // the real tools, while the mp3 case still counts when its tags are refused.
    EXPECT_EQ(processed, c.tools != Tools::None && (c.write_tags || c.format != "original"));
  }
}

TEST(DirectFileFormat, OnlyTheOfferedChoicesPass) {
  // Keys may come in either order, but a repeated key, an extra key, a number in place of a
  // string, text after the object or a quality on anything but mp3 is refused.
  const struct {
    std::optional<std::string> id;
    std::optional<AudioTarget> target;  // nothing: the file as it is
    bool accepted;
  } cases[] = {
      {std::nullopt, std::nullopt, true},
      {"original", std::nullopt, true},
      {R"({"x":"mp3"})", AudioTarget::Mp3, true},
      {R"({"x":"mp3","q":"320"})", AudioTarget::Mp3Cbr320, true},
      {R"({"q":"320","x":"mp3"})", AudioTarget::Mp3Cbr320, true},
      {R"({"x":"m4a"})", AudioTarget::M4a, true},
      {R"({"x":"opus"})", AudioTarget::Opus, true},
      {R"({"x":"best"})", AudioTarget::Best, true},
      {R"({"x":"flac"})", {}, false},
      {R"({"x":"m4a","q":"320"})", {}, false},
      {R"({"x":"mp3","q":"128"})", {}, false},
      {R"({"x":"mp3","q":320})", {}, false},
      {R"({"x":"mp3","s":"best"})", {}, false},
      {R"({"x":"mp3","x":"opus"})", {}, false},
      {R"({"q":"320"})", {}, false},
      {R"({"x":["mp3"]})", {}, false},
      {R"({"x":"mp3"} x)", {}, false},
      {R"(["mp3"])", {}, false},
      {"mp3", {}, false},
      {"", {}, false},
  };
  const auto client = downloads::HttpClient::create({});
  ASSERT_TRUE(client.has_value());
  // This engine has no FFmpeg, yet the conversion formats must still pass. check_format judges
  // only the text of the choice; the missing tool is reported when the download runs.
  const DirectFileEngine engine(**client, [] { return std::optional<FfmpegTools>(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("(none)"));
    const auto parsed = parse_direct_format(c.id);
    // Stops here on a mismatch, so parsed is not dereferenced below when it holds an error.
    ASSERT_EQ(parsed.has_value(), c.accepted);
    const auto checked = engine.check_format(c.id);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (c.accepted) {
      // Two layers: the outer value says the format was accepted, and an empty target inside it
      // means the file as it is.
      EXPECT_EQ(*parsed, c.target);
    } else {
      EXPECT_EQ(checked.error(), downloads::kUnknownEngineOrFormat);
    }
  }
}

TEST(AudioPlan, CopiesWhatIsAlreadyRightAndPicksTheContainerByCodec) {
  // An mp3 track is copied for Mp3 but encoded again for Mp3Cbr320, since the codec name says
  // nothing about its bit rate. Best copies in each case and lets the codec choose the container,
  // with Matroska taking the PCM track.
  const struct {
    AudioTarget target;
    std::string codec;
    std::string extension;
    // The name ffmpeg knows the format by, which can differ from the extension: m4a files are
    // written by the muxer called "ipod".
    std::string muxer;
    std::string encoder;  // "copy" when the track is copied
  } cases[] = {
      {AudioTarget::Mp3, "aac", "mp3", "mp3", "libmp3lame"},
      {AudioTarget::Mp3, "mp3", "mp3", "mp3", "copy"},
      {AudioTarget::Mp3Cbr320, "mp3", "mp3", "mp3", "libmp3lame"},
      {AudioTarget::M4a, "aac", "m4a", "ipod", "copy"},
      {AudioTarget::M4a, "opus", "m4a", "ipod", "aac"},
      {AudioTarget::Opus, "opus", "opus", "opus", "copy"},
      {AudioTarget::Opus, "vorbis", "opus", "opus", "libopus"},
      {AudioTarget::Best, "aac", "m4a", "ipod", "copy"},
      {AudioTarget::Best, "mp3", "mp3", "mp3", "copy"},
      {AudioTarget::Best, "opus", "opus", "opus", "copy"},
      {AudioTarget::Best, "vorbis", "ogg", "ogg", "copy"},
      {AudioTarget::Best, "flac", "flac", "flac", "copy"},
      {AudioTarget::Best, "pcm_s16le", "mka", "matroska", "copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codec + " to " + c.extension);
    const AudioPlan plan = plan_audio(c.target, c.codec);
    EXPECT_EQ(plan.extension, c.extension);
    EXPECT_EQ(muxer_name(plan.container), c.muxer);
    // Guards the two index reads that follow.
    ASSERT_GE(plan.codec_arguments.size(), 2u);
    EXPECT_EQ(plan.codec_arguments[0], "-c:a");
    EXPECT_EQ(plan.codec_arguments[1], c.encoder);
    // copies() has to agree with the arguments, so that a plan never claims a copy while naming an
    // encoder.
    EXPECT_EQ(plan.copies(), c.encoder == "copy");
  }
}

}  // namespace
}  // namespace lumeroa::extractor
