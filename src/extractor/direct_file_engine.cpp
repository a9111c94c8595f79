// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/direct_file_engine.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "downloads/part_files.h"
#include "downloads/progress.h"
#include "extractor/format_spec.h"
#include "extractor/runner.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;
using downloads::DownloadError;
using downloads::DownloadJob;
using downloads::DownloadOutcome;
using downloads::ProgressReport;
using downloads::ProgressSink;

namespace {

// What the user reads when a conversion needs FFmpeg and there is none.
std::string_view target_label(AudioTarget target) {
  switch (target) {
    case AudioTarget::Mp3:
    case AudioTarget::Mp3Cbr320:
      return "MP3";
    case AudioTarget::M4a:
      return "M4A";
    case AudioTarget::Opus:
      return "Opus";
    // The best target has no fixed format, as the plan follows the source's codec, so the message
    // then reads "convert to audio".
    case AudioTarget::Best:
      break;
  }
  return "audio";
}

// The extension of a planned file name in ASCII lower case; empty when it has none that is 1
// to 8 ASCII letters or digits.
std::string extension_of(std::string_view name) {
  // A name that starts with its only dot, such as ".mp3", counts as having no extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  // "name." gives an empty extension, which is treated like a missing one.
  if (ext.empty() || ext.size() > 8) return {};
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // One foreign character rejects the whole extension instead of being dropped: "Clip.MP4" gives
    // "mp4", "clip.m-4" gives nothing. What is returned therefore holds no separator or space and
    // can be put into a path.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return ext;
}

std::string with_extension(std::string_view stem, const std::string& ext) {
  // Without an extension no dot is added, so the source is then called plain "source".
  return ext.empty() ? std::string(stem) : std::string(stem) + "." + ext;
}

// Passes the download's reports on and remembers whether the server could resume.
class RelaySink final : public ProgressSink {
 public:
  explicit RelaySink(ProgressSink& sink) : sink_(sink) {}
  void report(const ProgressReport& report) override {
    // The latest report wins. Until a report arrives the answer stays false.
    supports_resume_ = report.supports_resume;
    sink_.report(report);
  }
  bool supports_resume() const { return supports_resume_; }

 private:
  ProgressSink& sink_;
  bool supports_resume_ = false;
};

// The reports of the processing step: the whole source counts as downloaded, and the part
// processed never goes back (a second run without tags starts from the top again).
class ProcessingReports {
 public:
  ProcessingReports(ProgressSink& sink, std::uint64_t size, bool supports_resume,
                    std::chrono::milliseconds interval)
      : sink_(sink), size_(size), supports_resume_(supports_resume), gate_(interval) {}

  // The gate is asked so that it sees this report's time, but its answer is ignored: the first
  // report goes out whatever it says.
  void start() {
    (void)gate_.pass(std::chrono::steady_clock::now());
    send(0);
  }
  void update(double processed) {
    // The maximum is kept even when the gate holds the report back. If a first run reached 0.6 and
    // a second one starts at 0.1, the reports stay at 0.6 until the second passes it.
    done_ = std::max(done_, processed);
    if (gate_.pass(std::chrono::steady_clock::now())) send(done_);
  }
  // The finished file: as the plain download's last report.
  void finish(std::uint64_t size) {
    // Sent past the gate, so that the end is reported however recent the last update was. The
    // total changes here from the source's size to that of the placed file.
    sink_.report({.total = size,
                  .downloaded = size,
                  .bytes_per_sec = 0,
                  .supports_resume = supports_resume_,
                  .processing = false});
  }

 private:
  void send(double processed) {
    sink_.report({.total = size_,
                  .downloaded = size_,
                  .bytes_per_sec = 0,
                  .supports_resume = supports_resume_,
                  .processing = true,
                  .processed = processed});
  }

  ProgressSink& sink_;
  std::uint64_t size_;
  bool supports_resume_;
  downloads::ProgressGate gate_;
  double done_ = 0;
};

// The tags of the task and the cover of the source. A cover that cannot be made leaves the
// tags alone and the note.
std::expected<Embedding, DownloadError> embedding_for(const DownloadJob& job,
                                                      const FfmpegTools& tools,
                                                      const fs::path& source,
                                                      const MediaProbe& probe, const fs::path& work,
                                                      const FfmpegRun& run, std::stop_token stop,
                                                      std::optional<std::string>& note) {
  // Artist, date and description stay unset, because the job supplies just a title and its link.
  Embedding embed{.tags = {.title = job.title, .source_url = job.url}};
  auto cover = make_cover(tools, source, probe, work, run, stop);
  if (cover) {
    // This may also be an empty cover: a source with neither video nor picture is a success
    // without a cover and leaves no note.
    embed.cover = std::move(*cover);
  } else if (cover.error().is<DownloadError::Canceled>()) {
    // Cancellation is the one error this function returns, and `download` relies on that when it
    // turns a failure here into `Canceled`.
    return std::unexpected(std::move(cover.error()));
  } else {
    note = std::string(downloads::kTagsNotWritten);
  }
  return embed;
}

}  // namespace

std::expected<std::optional<AudioTarget>, std::string> parse_direct_format(
    const std::optional<std::string>& format_id) {
  const auto refused = std::unexpected(std::string(downloads::kUnknownEngineOrFormat));
  // Success holding an empty optional means "keep the file as it is", which callers must tell
  // apart from the error of a refused format.
  if (!format_id || *format_id == "original") return std::nullopt;
  const auto json = parse_without_duplicates(*format_id);
  if (!json || !json->is_object()) return refused;
  for (const auto& [key, value] : json->items()) {
    // Checking the type of each value here lets the `get<std::string>()` calls below run without a
    // type error. An unknown key refuses the whole format instead of being ignored.
    if ((key != "x" && key != "q") || !value.is_string()) return refused;
  }
  const auto x = json->find("x");
  // An empty object passes the loop above and is refused here.
  if (x == json->end()) return refused;
  const std::string kind = x->get<std::string>();
  if (const auto q = json->find("q"); q != json->end()) {
    // A quality is accepted for MP3 alone, and just as "320": {"x":"m4a","q":"320"} is refused,
    // and so is {"x":"mp3","q":"128"}.
    if (kind != "mp3" || q->get<std::string>() != "320") return refused;
    return AudioTarget::Mp3Cbr320;
  }
  if (kind == "mp3") return AudioTarget::Mp3;
  if (kind == "m4a") return AudioTarget::M4a;
  if (kind == "opus") return AudioTarget::Opus;
  if (kind == "best") return AudioTarget::Best;
  return refused;
}

std::expected<void, std::string> DirectFileEngine::check_format(
    const std::optional<std::string>& format_id) const {
  auto target = parse_direct_format(format_id);
  if (!target) return std::unexpected(std::move(target.error()));
  return {};
}

std::expected<DownloadOutcome, DownloadError> DirectFileEngine::download(const DownloadJob& job,
                                                                         ProgressSink& sink,
                                                                         std::stop_token stop) {
  // Two layers: `*target` is the optional conversion and `**target` the conversion itself.
  const auto target = parse_direct_format(job.format_id);
  if (!target) return std::unexpected(DownloadError::Unsupported{target.error()});
  if (!*target && !job.write_tags) return http_.download(job, sink, stop);
  // An empty `find_tools_` counts as FFmpeg not being there, since calling an empty std::function
  // would throw.
  const auto tools = find_tools_ ? find_tools_() : std::nullopt;
  if (!tools) {
    if (*target) {
      return std::unexpected(DownloadError::Unsupported{
          fmt::format("FFmpeg is needed to convert to {}", target_label(**target))});
    }
    // Tags alone are no reason to fail, so without FFmpeg the file comes as a plain download,
    // straight into its own folder and without a note.
    return http_.download(job, sink, stop);
  }

  // Absolute, so that no path on ffmpeg's command line can be read as an option.
  std::error_code ec;
  const fs::path work = downloads::work_folder_for(fs::absolute(job.part_path, ec));
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(DownloadError::from_file_error(ec));

  // The source stays in the working folder until the processed file is in place.
  const std::string ext = extension_of(job.file_name);
  // The name depends on the planned file name alone, so a later run of the same task looks for the
  // same source.
  fs::path source = work / with_extension("source", ext);
  // When the source is already on disk no server is asked, and this value stands in the reports.
  bool supports_resume = true;
  // An error while looking gives false as well and so leads to a download.
  if (!fs::is_regular_file(source, ec)) {
    // Just the folder and the file name change. The part path stays the task's own, so data
    // already received is still found under it.
    DownloadJob fetch = job;
    fetch.dest_dir = work;
    fetch.file_name = source.filename().string();
    RelaySink relay(sink);
    auto fetched = http_.download(fetch, relay, stop);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    // The engine's own answer is used, as the file may have been placed under another name than
    // the one asked for.
    source = fetched->final_path;
    supports_resume = relay.supports_resume();
  }

  const std::uint64_t source_size = fs::file_size(source, ec);
  // On an error `file_size` returns the largest possible number, which must not reach the reports,
  // so 0 is sent instead.
  ProcessingReports reports(sink, ec ? 0 : source_size, supports_resume, job.progress_interval);
  reports.start();
  const FfmpegRun run{.threads = job.ffmpeg_threads,
                      .below_normal_priority = job.below_normal_priority};
  // Holding `reports` by reference is fine because the FFmpeg steps below call this before they
  // return.
  const ProcessedFn progress = [&reports](double done) { reports.update(done); };
  const auto canceled = [] { return std::unexpected(DownloadError::Canceled{}); };

  auto probe = probe_media(*tools, source, run, stop);
  // Other probe failures are kept for later: they end a conversion, but a job that just wants tags
  // goes on with a note.
  if (!probe && probe.error().is<DownloadError::Canceled>()) return canceled();

  std::optional<std::string> note;
  fs::path result = source;
  std::string name = job.file_name;
  if (*target) {
    if (!probe) return std::unexpected(std::move(probe.error()));
    if (!probe->audio_codec) {
      return std::unexpected(DownloadError::Unsupported{"this file has no sound to convert"});
    }
    const AudioPlan plan = plan_audio(**target, *probe->audio_codec);
    const fs::path output = work / ("audio." + plan.extension);
    std::optional<Embedding> embed;
    if (job.write_tags) {
      auto made = embedding_for(job, *tools, source, *probe, work, run, stop, note);
      // `embedding_for` fails on cancellation alone, so no other error is lost here.
      if (!made) return canceled();
      embed = std::move(*made);
    }
    auto converted = convert_audio(*tools, source, *probe, plan, output, embed ? &*embed : nullptr,
                                   progress, run, stop);
    // The tags or the cover may be what ffmpeg could not write; the sound comes first.
    if (!converted && embed && !converted.error().is<DownloadError::Canceled>() &&
        !converted.error().is<DownloadError::DiskFull>()) {
      note = std::string(downloads::kTagsNotWritten);
      // Same plan and same output, with a null embedding. If this run fails too, its own error is
      // the one returned.
      converted = convert_audio(*tools, source, *probe, plan, output, nullptr, progress, run, stop);
    }
    if (!converted) return std::unexpected(std::move(converted.error()));
    result = output;
    name = final_file_name(job.file_name, output.filename().string());
  } else if (!probe) {
    // `result` still points at the source, so the file is placed unprocessed.
    note = std::string(downloads::kTagsNotWritten);
  } else if (const auto container = container_for_copy(*probe, ext)) {
    // Containers without tags (WAV, AVI, MPEG-TS, ...) are placed as they are, without a note.
    auto embed = embedding_for(job, *tools, source, *probe, work, run, stop, note);
    if (!embed) return canceled();
    const fs::path output = work / with_extension("tagged", ext);
    auto tagged =
        write_tags(*tools, source, *probe, *container, output, *embed, progress, run, stop);
    if (tagged) {
      result = output;
    } else if (tagged.error().is<DownloadError::Canceled>()) {
      return canceled();
    } else {
      // The failed output is not used: `result` was not changed and the source is placed as it is.
      note = std::string(downloads::kTagsNotWritten);
    }
  }

  auto placed = platform::place_unique(result, job.dest_dir, name);
  // Returning before the working folder is removed keeps the source, so the next run can start
  // from it.
  if (!placed) return std::unexpected(DownloadError::from_place_error(placed.error()));
  fs::remove_all(work, ec);  // leftovers in the working folder are harmless
  // This call sets `ec` anew, so a failed clean-up just above does not count as an unknown size.
  const std::uint64_t size = fs::file_size(*placed, ec);
  const std::uint64_t final_size = ec ? 0 : size;
  reports.finish(final_size);
  return DownloadOutcome{.final_path = *placed, .size = final_size, .note = std::move(note)};
}

}  // namespace lumeroa::extractor
