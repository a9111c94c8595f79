// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/runner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "core/unicode.h"
#include "downloads/part_files.h"
#include "extractor/ffmpeg_post.h"
#include "extractor/format_spec.h"
#include "extractor/info.h"
#include "links/naming.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;
using downloads::DownloadError;
using downloads::DownloadJob;
using downloads::DownloadOutcome;
using downloads::ProgressReport;
using downloads::ProgressSink;
using platform::ChildProcess;
using platform::ChildStream;
using platform::OutputEvent;

namespace {

constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMaxBytes - b ? kMaxBytes : a + b;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// The next white-space separated word of `text`, which is advanced past it.
std::string_view next_word(std::string_view& text) {
  text = trim_ascii(text);
  std::size_t end = 0;
  while (end < text.size() && !is_ascii_space(text[end])) ++end;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end);
  return word;
}

// Where the next marker starts at or after `from`, or npos.
std::size_t next_marker(std::string_view line, std::size_t from) {
  return std::min(line.find(kDownloadMarker, from), line.find(kProcessingMarker, from));
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A name splits at its last "."; a name whose only "." is its first character (".hidden") or
// that has none is all stem.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}
std::optional<std::string_view> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Progress protocol.

std::optional<std::uint64_t> progress_field(std::string_view field) {
  if (field.empty() || field == "NA" || field == "None") return std::nullopt;
  // from_chars takes no plus sign; a number may still carry one.
  if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (end != field.data() + field.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large or too close to zero for a double: the exponent's sign tells which, and a
    // number without one is tiny only when its whole part is zero.
    if (field.front() == '-') return 0;
    const auto exponent = field.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos
                          ? field.substr(exponent + 1).starts_with('-')
                          : field.starts_with("0") || field.starts_with(".");
    return tiny ? 0 : kMaxBytes;
  }
  if (error != std::errc() || std::isnan(value)) return std::nullopt;
  if (value <= 0) return 0;
  // 2^64 is exactly representable; everything from there up is beyond the range.
  if (value >= 18446744073709551616.0) return kMaxBytes;
  return static_cast<std::uint64_t>(value);
}

std::vector<ProgressReport> ProgressProtocol::feed_line(std::string_view line,
                                                        Clock::time_point now) {
  std::vector<ProgressReport> reports;
  if (line.size() > kMaxProgressLineBytes) return reports;
  // Text before the first marker is yt-dlp's other output; after a marker that yt-dlp did not
  // end with a line break, the next marker may follow directly.
  for (std::size_t at = next_marker(line, 0); at != std::string_view::npos;) {
    const std::size_t next = next_marker(line, at + kDownloadMarker.size());
    const std::string_view piece = trim_ascii(line.substr(at, next - at));
    const auto report = piece.starts_with(kProcessingMarker)
                            ? on_processing(piece.substr(kProcessingMarker.size()), now)
                            : on_download(piece.substr(kDownloadMarker.size()), now);
    if (report) reports.push_back(*report);
    at = next;
  }
  return reports;
}

std::optional<ProgressReport> ProgressProtocol::on_download(std::string_view fields,
                                                            Clock::time_point now) {
  const auto downloaded = progress_field(next_word(fields));
  if (!downloaded) return std::nullopt;
  auto total = progress_field(next_word(fields));
  const auto estimate = progress_field(next_word(fields));
  if (!total) total = estimate ? estimate : downloaded;

  // A count that goes back is the next file of the same run (the audio after the video).
  if (*downloaded < last_downloaded_) {
    base_ = saturating_add(base_, std::max(last_total_, last_downloaded_));
  }
  last_downloaded_ = *downloaded;
  last_total_ = *total;
  sample_speed(saturating_add(base_, *downloaded), now);

  if (reported_at_ && now - *reported_at_ < interval_) return std::nullopt;
  reported_at_ = now;
  return report(speed_);
}

std::optional<ProgressReport> ProgressProtocol::on_processing(std::string_view fields,
                                                              Clock::time_point now) {
  const std::string_view status = next_word(fields);
  // The name may run straight into yt-dlp's next message ("ExtractAudio[ExtractAudio] …").
  const std::string_view rest = trim_ascii(fields);
  const auto name_end = std::find_if_not(rest.begin(), rest.end(), is_ascii_alnum);
  const std::string_view name = rest.substr(0, static_cast<std::size_t>(name_end - rest.begin()));
  if (status == "started") last_postprocessor_ = name;
  // Converting subtitles and thumbnails happens before the media is downloaded: the download
  // is still to come.
  if (name == "SubtitlesConvertor" || name == "ThumbnailsConvertor") return std::nullopt;
  // Only the switch matters; yt-dlp's later post-processing lines add nothing.
  if (processing_) return std::nullopt;
  processing_ = true;
  reported_at_ = now;
  return report(0);
}

void ProgressProtocol::sample_speed(std::uint64_t bytes, Clock::time_point now) {
  // The first line only sets the starting point: a resumed run starts with the bytes of
  // earlier runs, which were not transferred now.
  if (!sample_at_) {
    sample_at_ = now;
    sample_bytes_ = bytes;
    return;
  }
  const double dt = std::chrono::duration<double>(now - *sample_at_).count();
  if (dt < 0.25) return;
  const double rate = bytes > sample_bytes_ ? static_cast<double>(bytes - sample_bytes_) / dt : 0;
  speed_ = has_speed_ ? speed_ + (rate - speed_) * (1 - std::exp(-dt / 5)) : rate;
  has_speed_ = true;
  sample_at_ = now;
  sample_bytes_ = bytes;
}

ProgressReport ProgressProtocol::report(double speed) const {
  return {.total = saturating_add(base_, std::max(last_total_, last_downloaded_)),
          .downloaded = saturating_add(base_, last_downloaded_),
          .bytes_per_sec = speed,
          .supports_resume = true,
          .processing = processing_};
}

// ---------------------------------------------------------------------------------------------
// Lines of the output streams.

void LineSplitter::feed(std::string_view bytes, const LineFn& on_line) {
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (!skipping_) {
      if (pending_.size() + part.size() <= max_) {
        pending_.append(part);
      } else {
        if (overlong_ == Overlong::Cut) {
          pending_.append(part.substr(0, max_ - pending_.size()));
        } else {
          pending_.clear();
        }
        skipping_ = true;
      }
    }
    if (end == std::string_view::npos) return;
    if (!skipping_ || overlong_ == Overlong::Cut) on_line(pending_);
    pending_.clear();
    skipping_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void LineSplitter::finish(const LineFn& on_line) {
  if (!pending_.empty() && (!skipping_ || overlong_ == Overlong::Cut)) on_line(pending_);
  pending_.clear();
  skipping_ = false;
}

void ErrorTail::feed(std::string_view bytes) {
  splitter_.feed(bytes, [this](std::string_view line) { keep(line); });
}

void ErrorTail::finish() {
  splitter_.finish([this](std::string_view line) { keep(line); });
}

void ErrorTail::keep(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < kMaxErrorLineChars && pos < line.size(); ++taken) {
    core::next_code_point(line, pos);
  }
  lines_.emplace_back(line.substr(0, pos));
  if (lines_.size() > kKeptErrorLines) lines_.pop_front();
}

std::string ErrorTail::text() const {
  std::string joined;
  for (const auto& line : lines_) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return joined;
}

// ---------------------------------------------------------------------------------------------
// The produced file.

bool is_temporary_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  const std::string_view text = lower;
  return text.ends_with(".part") || text.ends_with(".ytdl") || text.ends_with(".temp") ||
         text.ends_with(".tmp") || text.find(".part-frag") != std::string_view::npos;
}

std::optional<SubtitleFile> as_subtitle_file(const fs::path& path) {
  static constexpr std::string_view kSubtitleExtensions[] = {
      "vtt", "srt", "ass", "ssa", "ttml", "srv1", "srv2", "srv3", "json3", "lrc", "dfxp", "sbv"};
  const std::string name = path.filename().string();
  constexpr std::string_view kStem = "media.";
  if (!name.starts_with(kStem)) return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot <= kStem.size()) return std::nullopt;
  std::string extension = ascii_lower(std::string_view(name).substr(dot + 1));
  if (std::find(std::begin(kSubtitleExtensions), std::end(kSubtitleExtensions), extension) ==
      std::end(kSubtitleExtensions)) {
    return std::nullopt;
  }
  std::string language = name.substr(kStem.size(), dot - kStem.size());
  if (!is_valid_subtitle_id(language) || language.starts_with(kAutoCaptionPrefix)) {
    return std::nullopt;
  }
  return SubtitleFile{path, std::move(language), std::move(extension)};
}

namespace {

// The regular files of a folder whose names are not temporary; a link does not count.
template <typename Fn>
void for_each_finished_file(const fs::path& folder, Fn&& fn) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    if (is_temporary_name(entry.path().filename().string())) continue;
    std::error_code entry_ec;
    if (!fs::is_regular_file(entry.symlink_status(entry_ec)) || entry_ec) continue;
    fn(entry);
  }
}

}  // namespace

std::optional<ProducedFile> find_produced_file(const fs::path& folder) {
  std::optional<ProducedFile> largest;
  for_each_finished_file(folder, [&](const fs::directory_entry& entry) {
    if (as_subtitle_file(entry.path())) return;
    std::error_code ec;
    const std::uint64_t size = entry.file_size(ec);
    if (ec) return;
    if (!largest || size > largest->size) largest = ProducedFile{entry.path(), size};
  });
  return largest;
}

std::vector<SubtitleFile> find_subtitle_files(const fs::path& folder) {
  std::vector<SubtitleFile> found;
  for_each_finished_file(folder, [&](const fs::directory_entry& entry) {
    if (auto subtitle = as_subtitle_file(entry.path())) found.push_back(std::move(*subtitle));
  });
  std::sort(found.begin(), found.end(), [](const SubtitleFile& a, const SubtitleFile& b) {
    return std::tie(a.language, a.extension) < std::tie(b.language, b.extension);
  });
  return found;
}

std::string final_file_name(std::string_view planned, std::string_view produced) {
  if (planned == "." || planned == ".." ||
      planned.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    planned = {};
  }
  const auto extension = extension_of(produced);
  const bool usable = extension && !extension->empty() && extension->size() <= 8 &&
                      std::all_of(extension->begin(), extension->end(), is_ascii_alnum);
  if (!usable) return planned.empty() ? std::string(links::kFallbackStem) : std::string(planned);
  std::string_view stem = stem_of(planned);
  if (stem.empty()) stem = links::kFallbackStem;
  return std::string(stem) + "." + ascii_lower(*extension);
}

// ---------------------------------------------------------------------------------------------
// The engine.

std::vector<std::string> format_arguments(const FormatSpec& spec) {
  std::vector<std::string> argv;
  if (spec.selector.empty()) {
    argv = {"--skip-download"};
  } else {
    argv = {"-f", spec.selector};
  }
  if (spec.container) argv.insert(argv.end(), {"--merge-output-format", *spec.container});
  if (spec.audio) {
    // "0" is the encoder's best variable quality; a number with "K" a constant bit rate.
    argv.insert(argv.end(), {"-x", "--audio-format", *spec.audio, "--audio-quality",
                             spec.bit_rate ? *spec.bit_rate + "K" : "0"});
  }
  if (!spec.subtitles.empty()) {
    bool regular = false;
    bool automatic = false;
    std::string languages;
    for (std::string_view id : spec.subtitles) {
      const bool is_auto = id.starts_with(kAutoCaptionPrefix);
      if (is_auto) id.remove_prefix(kAutoCaptionPrefix.size());
      (is_auto ? automatic : regular) = true;
      if (!languages.empty()) languages += ',';
      // The list is read as patterns: a "." in a language key stands for itself.
      for (const char c : id) {
        if (c == '.') languages += '\\';
        languages += c;
      }
    }
    if (regular) argv.emplace_back("--write-subs");
    if (automatic) argv.emplace_back("--write-auto-subs");
    argv.insert(argv.end(), {"--sub-langs", languages});
    if (spec.subtitle_format) argv.insert(argv.end(), {"--convert-subs", *spec.subtitle_format});
  }
  return argv;
}

namespace {

using Clock = ChildProcess::Clock;

// A run has no time limit of its own: long videos take long. Only a stop ends it early.
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
// After the exit, what is still in the pipes is read for at most this long; only a process
// outside yt-dlp's group could hold them open longer.
constexpr std::chrono::seconds kDrainLimit{2};

std::string download_template() {
  return "download:" + std::string(kDownloadMarker) +
         " %(progress.downloaded_bytes)s %(progress.total_bytes)s"
         " %(progress.total_bytes_estimate)s %(progress.speed)s %(progress.eta)s";
}

std::string processing_template() {
  return "postprocess:" + std::string(kProcessingMarker) +
         " %(progress.status)s %(progress.postprocessor)s";
}

// yt-dlp expands "$NAME" and "${NAME}" in the folder it is given, and the working folder's
// name comes from the page title. Such a folder is passed as "." instead; the program starts
// in it either way.
std::string folder_argument(const fs::path& work_dir) {
  const std::string text = work_dir.string();
  return text.find('$') == std::string::npos ? text : std::string(".");
}

std::vector<std::string> download_arguments(const fs::path& ytdlp, const ToolLocator& tools,
                                            const DownloadJob& job, const FormatSpec& spec,
                                            const fs::path& work_dir, const RunSession& session,
                                            std::stop_token stop) {
  std::vector<std::string> argv{ytdlp.string()};
  const auto common =
      common_arguments(tools.components_dir() / "cache", ytdlp_knows_plugin_dirs(ytdlp, stop));
  argv.insert(argv.end(), common.begin(), common.end());
  // The format choice comes first, the post-processing options after the output ones.
  const auto format = format_arguments(spec);
  const std::size_t choice = spec.selector.empty() ? 1 : 2;
  argv.insert(argv.end(),
              {"--newline", "--progress", "--progress-template", download_template(),
               "--progress-template", processing_template(), "--continue", "--concurrent-fragments",
               std::to_string(std::max<std::uint32_t>(1, job.connections))});
  argv.insert(argv.end(), format.begin(), format.begin() + choice);
  argv.insert(argv.end(), {"-P", folder_argument(work_dir), "-o", "media.%(ext)s"});
  argv.insert(argv.end(), format.begin() + choice, format.end());
  if (const auto ffmpeg = tools.locate_ffmpeg_folder()) {
    argv.insert(argv.end(), {"--ffmpeg-location", ffmpeg->string(), "--postprocessor-args",
                             "ffmpeg:-threads " +
                                 std::to_string(std::max<std::uint32_t>(1, job.ffmpeg_threads))});
    // Writing tags and the cover takes FFmpeg; subtitles alone have nothing to write into.
    if (job.write_tags && !spec.selector.empty()) {
      argv.insert(argv.end(), {"--embed-metadata", "--embed-thumbnail"});
    }
  }
  // yt-dlp moves the bytes itself, so it gets the cap as a number once, at its start: a change
  // reaches its next run, not this one. Nor does it share the bucket of the direct transfers;
  // a yt-dlp run and direct transfers together can go past the cap.
  if (const std::uint64_t cap = job.rate_limiter ? job.rate_limiter->limit() : 0; cap > 0) {
    argv.insert(argv.end(), {"--limit-rate", std::to_string(cap)});
  }
  argv.insert(argv.end(), session.arguments().begin(), session.arguments().end());
  argv.insert(argv.end(), {"--", job.url});
  return argv;
}

// The two output streams of a run: progress lines go to the sink as they come, the tail of
// standard error is kept for judging a failure.
class RunOutput {
 public:
  RunOutput(const DownloadJob& job, ProgressSink& sink)
      : progress_(job.progress_interval), sink_(sink) {}

  void feed(ChildStream stream, std::string_view bytes) {
    if (stream == ChildStream::Err) {
      errors_.feed(bytes);
    } else {
      lines_.feed(bytes, [this](std::string_view line) { on_line(line); });
    }
  }
  void finish(ChildStream stream) {
    if (stream == ChildStream::Err) {
      errors_.finish();
    } else {
      lines_.finish([this](std::string_view line) { on_line(line); });
    }
  }
  std::string error_text() const { return errors_.text(); }
  const std::string& last_postprocessor() const { return progress_.last_postprocessor(); }

 private:
  void on_line(std::string_view line) {
    for (const auto& report : progress_.feed_line(line, Clock::now())) sink_.report(report);
  }

  ProgressProtocol progress_;
  LineSplitter lines_{kMaxProgressLineBytes, LineSplitter::Overlong::Drop};
  ErrorTail errors_;
  ProgressSink& sink_;
};

enum class OutputEnd { Exited, Stopped, Failed };

// Follows the output until yt-dlp exits. The stop is watched while standard output is open;
// once it has closed yt-dlp is finishing and the run goes on to its end.
OutputEnd follow_output(ChildProcess& child, RunOutput& output, std::stop_token stop) {
  char buffer[kOutputBufferBytes];
  bool out_open = true;
  for (;;) {
    const auto event = child.read_some(buffer, kNoDeadline, out_open ? stop : std::stop_token());
    switch (event.kind) {
      case OutputEvent::Kind::Data:
        output.feed(event.stream, std::string_view(buffer, event.size));
        break;
      case OutputEvent::Kind::StreamEnd:
        output.finish(event.stream);
        if (event.stream == ChildStream::Out) out_open = false;
        break;
      case OutputEvent::Kind::Exited:
      case OutputEvent::Kind::Complete:
        return OutputEnd::Exited;
      case OutputEvent::Kind::Stopped:
        return OutputEnd::Stopped;
      case OutputEvent::Kind::TimedOut:
      case OutputEvent::Kind::Failed:
        return OutputEnd::Failed;
    }
  }
}

// What is left in the pipes once yt-dlp has been collected (and with it its group killed).
void drain_output(ChildProcess& child, RunOutput& output) {
  char buffer[kOutputBufferBytes];
  const auto deadline = Clock::now() + kDrainLimit;
  for (;;) {
    const auto event = child.read_some(buffer, deadline);
    if (event.kind == OutputEvent::Kind::Data) {
      output.feed(event.stream, std::string_view(buffer, event.size));
    } else if (event.kind != OutputEvent::Kind::StreamEnd) {
      break;
    }
  }
  output.finish(ChildStream::Out);
  output.finish(ChildStream::Err);
}

}  // namespace

std::expected<void, std::string> YtDlpEngine::check_format(
    const std::optional<std::string>& format_id) const {
  auto spec = parse_format_spec(format_id.value_or(""));
  if (!spec) return std::unexpected(std::move(spec.error()));
  return {};
}

std::expected<DownloadOutcome, DownloadError> YtDlpEngine::download(const DownloadJob& job,
                                                                    ProgressSink& sink,
                                                                    std::stop_token stop) {
  const auto ytdlp = tools_.locate_ytdlp();
  if (!ytdlp) {
    return std::unexpected(
        DownloadError::Unsupported{"the media extractor (yt-dlp) is not installed"});
  }
  auto spec = parse_format_spec(job.format_id.value_or(""));
  if (!spec) return std::unexpected(DownloadError::Unsupported{spec.error()});
  // A preset is resolved now, not when it was queued: FFmpeg may have come or gone since.
  if (spec->preset) {
    spec = resolve_preset(*spec->preset, tools_.locate_ffmpeg_folder().has_value());
    if (!spec) return std::unexpected(DownloadError::Unsupported{spec.error()});
  }

  // Absolute, since yt-dlp starts inside it and is also given its path.
  std::error_code ec;
  const fs::path work_dir = downloads::work_folder_for(fs::absolute(job.part_path, ec));
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));
  fs::create_directories(work_dir, ec);
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));

  // Lives until the run has ended: then its cookie file goes.
  auto session = RunSession::prepare(
      {.request = job.request, .cookies_from_browser = job.cookies_from_browser});
  if (!session) return std::unexpected(session.error());
  const auto argv = download_arguments(*ytdlp, tools_, job, *spec, work_dir, *session, stop);
  if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
  auto child = ChildProcess::spawn(argv, {.capture_stdout = true,
                                          .capture_stderr = true,
                                          .below_normal_priority = job.below_normal_priority,
                                          .working_dir = work_dir});
  if (!child) return std::unexpected(DownloadError::from_file_error(child.error()));

  RunOutput output(job, sink);
  switch (follow_output(**child, output, stop)) {
    case OutputEnd::Exited:
      break;
    case OutputEnd::Stopped:
      // yt-dlp and everything it started go; its partial files stay for the next run.
      (*child)->kill();
      return std::unexpected(DownloadError::Canceled{});
    case OutputEnd::Failed:
      (*child)->kill();
      return std::unexpected(DownloadError::Io{"reading the extractor's output failed"});
  }
  const auto status = (*child)->wait(kNoDeadline);
  drain_output(**child, output);
  std::optional<std::string> note;
  if (!status || !status->success()) {
    // Writing the tags or the cover is the last step, after the file is complete: its
    // failure (a container that holds no cover, say) leaves a good download, which is kept.
    const std::string& step = output.last_postprocessor();
    const bool tagging = step == "Metadata" || step == "EmbedThumbnail";
    if (!tagging || spec->selector.empty() || !find_produced_file(work_dir)) {
      const std::string errors = output.error_text();
      if (job.cookies_from_browser && job.request.cookies.empty()) {
        if (auto failure = browser_cookies_failure(errors)) {
          return std::unexpected(DownloadError::Unsupported{std::move(*failure)});
        }
      }
      return std::unexpected(map_extractor_error(errors));
    }
    note = std::string(downloads::kTagsNotWritten);
  }
  return finish_run(job, *spec, work_dir, sink, std::move(note), stop);
}

std::expected<bool, DownloadError> YtDlpEngine::add_missing_cover(const DownloadJob& job,
                                                                  const fs::path& work_dir,
                                                                  ProducedFile& produced,
                                                                  std::stop_token stop) const {
  const auto tools = tools_.locate_ffmpeg();
  if (!tools) return true;
  const FfmpegRun run{.threads = std::max<std::uint32_t>(1, job.ffmpeg_threads),
                      .below_normal_priority = job.below_normal_priority};
  auto probe = probe_media(*tools, produced.path, run, stop);
  if (!probe) {
    if (probe.error().is<DownloadError::Canceled>()) return std::unexpected(probe.error());
    return false;
  }
  // yt-dlp embedded the page's picture when it had one; sound alone has no frame to cut.
  if (!probe->has_video() || !probe->pictures.empty() || probe->has_image_attachment) return true;
  const std::string name = produced.path.filename().string();
  const std::string extension = ascii_lower(extension_of(name).value_or(std::string_view()));
  const auto container = container_for_copy(*probe, extension);
  if (!container || *container == Container::WebM) return true;  // WebM holds no picture
  auto cover = make_cover(*tools, produced.path, *probe, work_dir, run, stop);
  if (!cover) {
    if (cover.error().is<DownloadError::Canceled>()) return std::unexpected(cover.error());
    return false;
  }
  if (!*cover) return true;
  const Embedding embed{.tags = {.source_url = job.url}, .cover = std::move(**cover)};
  const fs::path output = work_dir / ("covered." + extension);
  auto written =
      write_tags(*tools, produced.path, *probe, *container, output, embed, {}, run, stop);
  if (!written) {
    if (written.error().is<DownloadError::Canceled>()) return std::unexpected(written.error());
    return false;
  }
  std::error_code ec;
  fs::rename(output, produced.path, ec);
  if (ec) {
    fs::remove(output, ec);
    return false;
  }
  produced.size = fs::file_size(produced.path, ec);
  return true;
}

std::expected<DownloadOutcome, DownloadError> YtDlpEngine::finish_run(
    const DownloadJob& job, const FormatSpec& spec, const fs::path& work_dir, ProgressSink& sink,
    std::optional<std::string> note, std::stop_token stop) {
  const auto subtitles = find_subtitle_files(work_dir);
  std::optional<ProducedFile> produced;
  if (!spec.selector.empty()) {
    produced = find_produced_file(work_dir);
    if (!produced) {
      return std::unexpected(DownloadError::Io{"the extractor finished without producing a file"});
    }
    if (job.write_tags && !note) {
      if (auto covered = add_missing_cover(job, work_dir, *produced, stop); !covered) {
        return std::unexpected(std::move(covered.error()));
      } else if (!*covered) {
        note = std::string(downloads::kTagsNotWritten);
      }
    }
  } else if (subtitles.empty()) {
    return std::unexpected(
        DownloadError::Unsupported{"the site offered none of the chosen subtitles"});
  }

  // The media keeps the planned name (with its real extension); each subtitle track goes
  // beside it as "{name}.{language}.{ext}", after the name the media really got. Subtitles
  // alone are named after the planned name, and the first of them stands for the download.
  std::error_code ec;
  std::optional<fs::path> final_path;
  std::uint64_t size = 0;
  std::string stem = fs::path(final_file_name(job.file_name, "media.vtt")).stem().string();
  if (produced) {
    const std::string name = final_file_name(job.file_name, produced->path.filename().string());
    auto placed = platform::place_unique(produced->path, job.dest_dir, name);
    if (!placed) return std::unexpected(DownloadError::from_place_error(placed.error()));
    final_path = *placed;
    size = produced->size;
    stem = placed->stem().string();
  }
  for (const SubtitleFile& track : subtitles) {
    const std::uint64_t track_size = fs::file_size(track.path, ec);
    auto placed = platform::place_unique(
        track.path, job.dest_dir, fmt::format("{}.{}.{}", stem, track.language, track.extension));
    if (!placed) {
      // The media is in place already: a track that cannot follow it is not worth losing it.
      if (final_path) continue;
      return std::unexpected(DownloadError::from_place_error(placed.error()));
    }
    if (!final_path) {
      final_path = *placed;
      size = ec ? 0 : track_size;
    }
  }
  fs::remove_all(work_dir, ec);  // leftovers in the working folder are harmless

  sink.report({.total = size,
               .downloaded = size,
               .bytes_per_sec = 0,
               .supports_resume = true,
               .processing = false});
  return DownloadOutcome{*final_path, size, std::move(note)};
}

}  // namespace lumeroa::extractor
