// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/ffmpeg_post.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode.h"
#include "extractor/runner.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace lumeroa::extractor {

namespace fs = std::filesystem;
using downloads::DownloadError;
using platform::ChildProcess;
using platform::ChildStream;
using platform::OutputEvent;
using Clock = ChildProcess::Clock;

std::string seek_position(std::optional<double> duration) {
  // A tenth of the way in, but at most 30 seconds: 12.345 s gives "1.23", 600 s gives "30.00".
  // With an unknown duration it is "1.00".
  return fmt::format("{:.2f}", duration ? std::min(*duration / 10, 30.0) : 1.0);
}

std::string scale_filter(unsigned size) {
  // The longer side is limited to `size`, and `min` keeps smaller pictures from being enlarged. -2
  // lets ffmpeg work out the other side from the aspect ratio as an even number: 1920x1080 with
  // size 640 becomes 640x360. The inner quotes keep the commas from being read as the start of
  // another filter.
  return fmt::format("scale='if(gt(iw,ih),min({0},iw),-2)':'if(gt(iw,ih),-2,min({0},ih))'", size);
}

namespace {

// ffprobe's answer, then its exit; a cover frame from start to exit. A conversion has no
// limit of its own (long recordings take long): only a stop ends it early.
constexpr std::chrono::seconds kProbeRead{30};
// Counted from the end of the reading, so a slow answer does not use up the time for the exit.
constexpr std::chrono::seconds kProbeExit{5};
// One deadline for reading the errors and waiting for the exit together.
constexpr std::chrono::seconds kCoverLimit{60};
constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
// After ffmpeg's exit, what is still in the pipes is read for at most this long.
constexpr std::chrono::seconds kDrainLimit{2};
constexpr std::size_t kProbeOutputCap = 4 * 1024 * 1024;
// Counted in code points, not bytes.
constexpr std::size_t kMaxErrorChars = 300;

// A missing key, a JSON null and a parent that is not an object all give nullptr. The pointer
// leads into `object`, which must outlive it.
const core::Json* member(const core::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> text_member(const core::Json& object, const char* key) {
  const core::Json* value = member(object, key);
  // A value of another type counts as missing, so odd output from ffprobe does not throw.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> count_member(const core::Json& object, const char* key) {
  const core::Json* value = member(object, key);
  // Negative and fractional numbers count as missing too.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::uint32_t pixels(const core::Json& stream, const char* key) {
  const auto value = count_member(stream, key);
  // 0 stands for an unknown size. Without the range check 4294967297 would be cut to 1.
  return value && *value <= std::numeric_limits<std::uint32_t>::max()
             ? static_cast<std::uint32_t>(*value)
             : 0;
}

bool is_attached_picture(const core::Json& stream) {
  const core::Json* disposition = member(stream, "disposition");
  if (disposition == nullptr) return false;
  const core::Json* attached = member(*disposition, "attached_pic");
  return attached != nullptr && attached->is_number_integer() && attached->get<int>() == 1;
}

// ffprobe writes the duration as text ("12.345000", "N/A" when it does not know it).
std::optional<double> seconds_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  // `from_chars` does not depend on the locale, so the point is read as the decimal sign
  // everywhere.
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // The whole text must be used up, which rejects "12.3x". It also accepts "inf" and "nan", hence
  // the check for a finite value.
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::string_view first_name(std::string_view format_name) {
  // ffprobe lists all names of a demuxer, as in "matroska,webm", which gives "matroska". Without a
  // comma `find` returns npos and the whole name is kept.
  return format_name.substr(0, format_name.find(','));
}

void remove_quietly(const fs::path& path) {
  // A file that does not exist is no error, so callers need not know whether it was made.
  std::error_code ignored;
  fs::remove(path, ignored);
}

fs::path with_suffix(fs::path path, std::string_view suffix) {
  // `+=` appends without a separator: "audio.mp3" and ".tmp" give "audio.mp3.tmp" in the same
  // folder.
  path += suffix;
  return path;
}

// The last line ffmpeg wrote on standard error, trimmed and cut to a readable length.
std::string last_error_line(std::string_view errors) {
  std::string_view last;
  while (!errors.empty()) {
    const auto end = errors.find('\n');
    const std::string_view line = core::trim_white_space(errors.substr(0, end));
    // Blank lines are passed over, so a trailing newline does not hide the message. `last` is a
    // view into the caller's text.
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    errors.remove_prefix(end + 1);
  }
  // The text is made valid first, so that stepping by code points below works and the cut cannot
  // split a character.
  std::string text = core::to_valid_utf8(last);
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < kMaxErrorChars && pos < text.size(); ++taken) {
    core::next_code_point(text, pos);
  }
  text.resize(pos);
  return text;
}

DownloadError failure(std::string_view errors, std::string_view what) {
  // The whole text is searched, because the line about the disk need not be the last one. The type
  // matters to the caller: after `DiskFull` a conversion is not tried again without tags.
  if (errors.find("No space left on device") != std::string_view::npos ||
      errors.find("Disk quota exceeded") != std::string_view::npos) {
    return DownloadError::DiskFull{};
  }
  const std::string line = last_error_line(errors);
  if (line.empty()) return DownloadError::Unsupported{fmt::format("FFmpeg could not {}", what)};
  return DownloadError::Unsupported{fmt::format("FFmpeg could not {}: {}", what, line)};
}

std::vector<std::string> ffmpeg_start(const FfmpegTools& tools) {
  // -y lets ffmpeg replace a file left by an earlier run, as with -nostdin nobody can answer its
  // question. At log level "error" the last line on standard error is a useful message.
  return {tools.ffmpeg.string(), "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
}

std::string thread_count(const FfmpegRun& run) {
  // ffmpeg takes 0 as "choose yourself", which would use more threads than the job allows, so the
  // least is 1.
  return std::to_string(std::max<std::uint32_t>(run.threads, 1));
}

// Runs a short ffmpeg job to its end (a cover picture): only its exit matters.
std::expected<void, DownloadError> run_short(const std::vector<std::string>& argv,
                                             const FfmpegRun& run, std::string_view what,
                                             std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
  auto child = ChildProcess::spawn(argv, {.capture_stdout = false,
                                          .capture_stderr = true,
                                          .below_normal_priority = run.below_normal_priority});
  if (!child) return std::unexpected(DownloadError::from_file_error(child.error()));
  const auto deadline = Clock::now() + kCoverLimit;
  // Standard error is read before the exit is awaited, as ffmpeg could otherwise block on a full
  // pipe and not end.
  const auto output = (*child)->read(0, 64 * 1024, deadline, stop);
  const auto status = (*child)->wait(deadline, stop);
  // Asked before the results are looked at: a stop also ends the read and the wait early and would
  // otherwise be reported as a timeout.
  if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
  if (!status || output.end == platform::ReadEnd::TimedOut) {
    return std::unexpected(
        DownloadError::Unsupported{fmt::format("FFmpeg took too long to {}", what)});
  }
  if (!status->success()) return std::unexpected(failure(output.err, what));
  return {};
}

// Runs ffmpeg writing `temp` (its last argument) with "-progress" on standard output; makes
// `temp` into `output` when it succeeded and removes it otherwise.
std::expected<void, DownloadError> run_writer(const std::vector<std::string>& argv,
                                              const fs::path& temp, const fs::path& output,
                                              std::optional<double> duration,
                                              const ProcessedFn& progress, const FfmpegRun& run,
                                              std::string_view what, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
  auto child = ChildProcess::spawn(argv, {.capture_stdout = true,
                                          .capture_stderr = true,
                                          .below_normal_priority = run.below_normal_priority});
  if (!child) return std::unexpected(DownloadError::from_file_error(child.error()));

  // Standard output arrives in pieces of any size, so lines are put together here. Overlong ones
  // are dropped, which costs no more than a progress step.
  LineSplitter lines(kMaxProgressLineBytes, LineSplitter::Overlong::Drop);
  ErrorTail errors;
  const auto on_line = [&](std::string_view line) {
    // Without a known duration `progress_fraction` gives nothing and the callback is not called.
    // An empty callback is allowed.
    if (const auto done = progress_fraction(line, duration); done && progress) progress(*done);
  };
  const auto feed = [&](const OutputEvent& event, std::string_view bytes) {
    if (event.stream == ChildStream::Err) {
      errors.feed(bytes);
    } else {
      lines.feed(bytes, on_line);
    }
  };
  // Failures after the start go through here, so that no half-written `temp` stays behind. The
  // process is killed before its file is removed.
  const auto give_up = [&](DownloadError error) {
    (*child)->kill();
    remove_quietly(temp);
    return std::unexpected(std::move(error));
  };

  char buffer[kOutputBufferBytes];
  for (bool running = true; running;) {
    // Both pipes are read in one loop, so that neither can fill up and stall ffmpeg.
    const auto event = (*child)->read_some(buffer, kNoDeadline, stop);
    switch (event.kind) {
      case OutputEvent::Kind::Data:
        feed(event, std::string_view(buffer, event.size));
        break;
      // One pipe has closed; the other may still carry data, so the loop goes on.
      case OutputEvent::Kind::StreamEnd:
        break;
      // The process may have exited with data still in the pipes, which is why the drain below
      // follows.
      case OutputEvent::Kind::Exited:
      case OutputEvent::Kind::Complete:
        running = false;
        break;
      case OutputEvent::Kind::Stopped:
        return give_up(DownloadError::Canceled{});
      case OutputEvent::Kind::TimedOut:
      case OutputEvent::Kind::Failed:
        return give_up(DownloadError::Io{"reading FFmpeg's output failed"});
    }
  }
  const auto status = (*child)->wait(kNoDeadline, stop);
  // Whatever is left in the pipes once ffmpeg has been collected.
  const auto drain_until = Clock::now() + kDrainLimit;
  // The time limit matters when something else still holds a pipe open, since its end would then
  // not come. The stop token is not passed, so the rest is read even after a stop.
  for (;;) {
    const auto event = (*child)->read_some(buffer, drain_until);
    if (event.kind == OutputEvent::Kind::Data) {
      feed(event, std::string_view(buffer, event.size));
    } else if (event.kind != OutputEvent::Kind::StreamEnd) {
      break;
    }
  }
  // Delivers a last line that has no line break, such as a final "progress=end".
  lines.finish(on_line);
  errors.finish();

  // The wait has no deadline, so a missing status is taken as a stop.
  if (!status) return give_up(DownloadError::Canceled{});
  if (!status->success()) return give_up(failure(errors.text(), what));
  std::error_code ec;
  // Both names are in one folder, so the rename replaces `output` in a single step and a
  // half-written file does not appear under that name.
  fs::rename(temp, output, ec);
  if (ec) return give_up(DownloadError::from_file_error(ec));
  return {};
}

// How a cover picture goes into a container.
enum class CoverWay { Stream, Attachment, Comment, None };

CoverWay cover_way(Container container) {
  switch (container) {
    case Container::Mp3:
    case Container::Mp4:
    case Container::M4a:
    case Container::Mov:
    case Container::Flac:
      // The picture becomes one more video stream, marked as an attached picture.
      return CoverWay::Stream;
    case Container::Matroska:
      return CoverWay::Attachment;
    case Container::Ogg:
    case Container::Opus:
      // Here the picture travels as a tag in the metadata file, encoded by `flac_picture_comment`.
      return CoverWay::Comment;
    case Container::WebM:  // the WebM muxer silently drops attachments and pictures
      return CoverWay::None;
  }
  return CoverWay::None;
}

// The tag that holds the source link beside the comment, where the container has a usual one.
std::optional<std::string_view> link_key(Container container) {
  switch (container) {
    case Container::Mp3:  // ID3 TXXX:purl
    case Container::Ogg:
    case Container::Opus:
    case Container::Flac:
      return "purl";
    case Container::Matroska:
    case Container::WebM:
      return "URL";
    case Container::Mp4:
    case Container::M4a:
    case Container::Mov:
      return std::nullopt;  // no atom for it
  }
  return std::nullopt;
}

// A text as one value of an ffmetadata file: its special characters escaped, control
// characters other than line breaks and tabs dropped.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    // The cast matters where char is signed: the bytes of UTF-8 text from 0x80 up would be
    // negative, hence below 0x20, and be dropped. Without its '\r' a Windows line break becomes a
    // single '\n'.
    if (c == '\r' || (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')) continue;
    // An unescaped line break would end the value and the rest would be read as a new line of the
    // file. "a=b;c" becomes "a\=b\;c".
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
    out += c;
  }
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // An empty file gives an empty string, not nullopt.
  return bytes;
}

// The tags as an ffmetadata file, which ffmpeg reads as an input of its own: a text of any
// length (a picture comment runs to megabytes) never passes through the command line.
std::expected<std::string, DownloadError> metadata_text(const Embedding& embed,
                                                        Container container) {
  // The keys are views of string literals, including those from `link_key`, so they stay valid.
  std::vector<std::pair<std::string_view, std::string>> tags;
  const MediaTags& t = embed.tags;
  if (!t.title.empty()) tags.emplace_back("title", t.title);
  if (t.artist) tags.emplace_back("artist", *t.artist);
  if (t.date) tags.emplace_back("date", *t.date);
  if (t.description) tags.emplace_back("description", *t.description);
  // The link is written as the comment and, where `link_key` names one, under a second key as
  // well.
  if (!t.source_url.empty()) {
    tags.emplace_back("comment", t.source_url);
    if (const auto key = link_key(container)) tags.emplace_back(*key, t.source_url);
  }
  // Covers that go in as a stream or an attachment are added on the command line by
  // `embed_arguments` instead.
  if (embed.cover && cover_way(container) == CoverWay::Comment) {
    const auto image = read_whole(embed.cover->path);
    if (!image) return std::unexpected(DownloadError::Io{"the cover picture could not be read"});
    tags.emplace_back("METADATA_BLOCK_PICTURE", flac_picture_comment(*embed.cover, *image));
  }
  // ffmpeg recognises the format by this first line, so it must come before the tags.
  std::string text = ";FFMETADATA1\n";
  for (const auto& [key, value] : tags) {
    append_escaped(text, key);
    text += '=';
    // The base64 padding of a picture comment consists of '=' signs, so it needs escaping too.
    append_escaped(text, value);
    text += '\n';
  }
  return text;
}

// What the output gets beside its media streams: the inputs, maps and options for the tags
// and cover.
struct EmbedArguments {
  // Kept apart from `outputs` because ffmpeg applies options to the next file named: every input
  // has to come before the first output option.
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// `streams` is the number of output streams before the cover; the tags are written to
// `metadata_file`.
std::expected<EmbedArguments, DownloadError> embed_arguments(const Embedding& embed,
                                                             Container container,
                                                             std::size_t streams,
                                                             const fs::path& metadata_file) {
  EmbedArguments args;
  // Input 0 is the source. A cover stream takes 1 and moves the metadata file to 2; without one
  // the metadata file is input 1.
  std::size_t next_input = 1;
  // Output streams count from 0, so the number of streams before the cover is the cover's own
  // index: after streams 0 and 1 it is 2.
  const std::string cover_index = std::to_string(streams);
  const CoverWay way = embed.cover ? cover_way(container) : CoverWay::None;
  if (way == CoverWay::Stream) {
    args.inputs.insert(args.inputs.end(), {"-i", embed.cover->path.string()});
    // The codec is set for this one index, so the picture is copied even when the sound beside it
    // is encoded.
    args.outputs.insert(args.outputs.end(),
                        {"-map", std::to_string(next_input++) + ":v:0", "-c:" + cover_index, "copy",
                         "-disposition:" + cover_index, "attached_pic"});
    if (container == Container::Mp3) {
      // The MP3 muxer takes the picture's description from the title and its type from the
      // comment. "Cover (front)" is the name it knows for a front cover.
      args.outputs.insert(args.outputs.end(),
                          {"-metadata:s:" + cover_index, "title=Album cover",
                           "-metadata:s:" + cover_index, "comment=Cover (front)"});
    }
  } else if (way == CoverWay::Attachment) {
    // An attachment is no input, so `next_input` stays 1. It becomes an output stream after the
    // mapped ones, which is how `cover_index` reaches it to set the MIME type the Matroska muxer
    // needs.
    const std::string ext = embed.cover->mime_type == "image/png" ? "png" : "jpg";
    args.outputs.insert(args.outputs.end(),
                        {"-attach", embed.cover->path.string(), "-metadata:s:" + cover_index,
                         "mimetype=" + embed.cover->mime_type, "-metadata:s:" + cover_index,
                         "filename=cover." + ext});
  }

  auto text = metadata_text(embed, container);
  if (!text) return std::unexpected(std::move(text.error()));
  // The file lives just as long as one ffmpeg run, so it is not synced to disk. Mode 0600 keeps it
  // readable by its owner alone.
  auto written =
      platform::write_file_atomically(metadata_file, *text, 0600, platform::Durability::Unsynced);
  if (!written) return std::unexpected(DownloadError::from_file_error(written.error().error));
  args.inputs.insert(args.inputs.end(), {"-f", "ffmetadata", "-i", metadata_file.string()});
  // The source's own global tags first, ours over them.
  args.outputs.insert(args.outputs.end(),
                      {"-map_metadata", "0", "-map_metadata", std::to_string(next_input)});
  return args;
}

// The end of every writing command line: progress on standard output, the muxer, the file.
void finish_arguments(std::vector<std::string>& argv, Container container, const FfmpegRun& run,
                      const fs::path& temp) {
  // ID3v2.3 instead of the muxer's default 2.4, because more players read it.
  if (container == Container::Mp3) argv.insert(argv.end(), {"-id3v2_version", "3"});
  // The muxer has to be named: the file ends in ".tmp", from which ffmpeg could not tell the
  // format. `temp` comes last, so the options before it apply to it.
  argv.insert(argv.end(), {"-threads", thread_count(run), "-progress", "pipe:1", "-nostats", "-f",
                           std::string(muxer_name(container)), temp.string()});
}

// Runs a writing command with the embed arguments (when any), removing the metadata file after.
std::expected<void, DownloadError> write_with(std::vector<std::string> argv,
                                              std::vector<std::string> maps, Container container,
                                              std::size_t streams, const Embedding* embed,
                                              const fs::path& output,
                                              std::optional<double> duration,
                                              const ProcessedFn& progress, const FfmpegRun& run,
                                              std::string_view what, std::stop_token stop) {
  // Next to `output`, so that `run_writer` can rename it without crossing file systems.
  const fs::path temp = with_suffix(output, ".tmp");
  const fs::path metadata_file = with_suffix(output, ".tags");
  if (embed) {
    auto extra = embed_arguments(*embed, container, streams, metadata_file);
    // Nothing has been started yet at this point, so there is no output to clean up.
    if (!extra) return std::unexpected(std::move(extra.error()));
    // `argv` ends with the source input here, so the extra inputs follow it and get the numbers
    // `embed_arguments` counted on. The maps are appended after them.
    argv.insert(argv.end(), extra->inputs.begin(), extra->inputs.end());
    maps.insert(maps.end(), extra->outputs.begin(), extra->outputs.end());
  }
  argv.insert(argv.end(), maps.begin(), maps.end());
  finish_arguments(argv, container, run, temp);
  auto written = run_writer(argv, temp, output, duration, progress, run, what, stop);
  // Removed after a success and after a failure alike, once ffmpeg no longer reads it.
  if (embed) remove_quietly(metadata_file);
  return written;
}

}  // namespace

std::expected<MediaProbe, std::string> parse_media_probe(std::string_view json) {
  auto parsed = core::parse_json(json);
  if (!parsed.value) return std::unexpected(parsed.error);
  const core::Json& answer = *parsed.value;
  if (!answer.is_object()) return std::unexpected(std::string("the answer is not an object"));

  MediaProbe probe;
  if (const core::Json* format = member(answer, "format")) {
    probe.duration = seconds_of(text_member(*format, "duration"));
    probe.format_name = text_member(*format, "format_name").value_or("");
  }
  const core::Json* streams = member(answer, "streams");
  // An answer without streams is still a valid probe, with no sound, video or pictures. What to do
  // then is left to the caller.
  if (streams == nullptr || !streams->is_array()) return probe;
  // Counts every stream, attached pictures included; `write_tags` subtracts those again.
  probe.stream_count = streams->size();
  const core::Json* sized = nullptr;  // the stream whose frame size is told
  for (std::size_t position = 0; position < streams->size(); ++position) {
    const core::Json& stream = (*streams)[position];
    // ffmpeg's -map wants the stream's own index. The position in the list stands in when ffprobe
    // gives none.
    const std::size_t index = count_member(stream, "index").value_or(position);
    const auto type = text_member(stream, "codec_type");
    if (type == "audio" && !probe.audio_codec) {
      // The first audio stream counts, matching "0:a:0" in `convert_audio`. An unnamed codec is
      // stored as an empty text, so the file still counts as having sound.
      probe.audio_codec = text_member(stream, "codec_name").value_or("");
    } else if (type == "video" && is_attached_picture(stream)) {
      if (probe.pictures.empty()) {
        probe.picture_codec = text_member(stream, "codec_name");
        // The picture's size counts until a real video stream is found, which replaces it below.
        // An MP3 with a 600x600 cover thus gives 600 by 600.
        if (sized == nullptr) sized = &stream;
      }
      probe.pictures.push_back(index);
    } else if (type == "video" && !probe.video_stream) {
      probe.video_stream = index;
      sized = &stream;
    } else if (type == "attachment") {
      const core::Json* tags = member(stream, "tags");
      const auto mime = tags != nullptr ? text_member(*tags, "mimetype") : std::nullopt;
      // Other attachments, such as fonts, do not count as a picture.
      if (mime && mime->starts_with("image/")) probe.has_image_attachment = true;
    }
  }
  if (sized != nullptr) {
    probe.width = pixels(*sized, "width");
    probe.height = pixels(*sized, "height");
  }
  return probe;
}

std::expected<MediaProbe, DownloadError> probe_media(const FfmpegTools& tools, const fs::path& file,
                                                     const FfmpegRun& run, std::stop_token stop) {
  if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
  auto child = ChildProcess::spawn({tools.ffprobe.string(), "-v", "error", "-print_format", "json",
                                    "-show_format", "-show_streams", "-i", file.string()},
                                   {.capture_stdout = true,
                                    .capture_stderr = false,
                                    .below_normal_priority = run.below_normal_priority});
  if (!child) return std::unexpected(DownloadError::from_file_error(child.error()));
  const auto output = (*child)->read(kProbeOutputCap, Clock::now() + kProbeRead, stop);
  // The exit gets a fresh deadline, which begins when the reading has ended.
  const auto exit = (*child)->wait(Clock::now() + kProbeExit, stop);
  // Comes first, since a stopped read is incomplete too and would be reported as an unreadable
  // file.
  if (stop.stop_requested()) return std::unexpected(DownloadError::Canceled{});
  // An answer that was not read to its end is refused instead of being parsed in part.
  if (output.end != platform::ReadEnd::Complete || !exit || !exit->success()) {
    return std::unexpected(DownloadError::Unsupported{"FFmpeg could not read the file"});
  }
  auto probe = parse_media_probe(output.out);
  if (!probe) return std::unexpected(DownloadError::Unsupported{"FFmpeg could not read the file"});
  return std::move(*probe);
}

std::string_view muxer_name(Container container) {
  switch (container) {
    case Container::Mp3:
      return "mp3";
    case Container::Mp4:
      return "mp4";
    case Container::M4a:
      // ffmpeg's muxer for M4A files goes by this name.
      return "ipod";
    case Container::Mov:
      return "mov";
    case Container::Matroska:
      return "matroska";
    case Container::WebM:
      return "webm";
    case Container::Ogg:
      return "ogg";
    case Container::Opus:
      return "opus";
    case Container::Flac:
      return "flac";
  }
  return "matroska";
}

std::optional<Container> container_for_copy(const MediaProbe& probe, std::string_view extension) {
  // The content decides the family and the extension just chooses within it: MP3 data named
  // "song.mp4" is still handled as MP3.
  const std::string_view family = first_name(probe.format_name);
  if (family == "mp3") return Container::Mp3;
  if (family == "flac") return Container::Flac;
  if (family == "ogg") return extension == "opus" ? Container::Opus : Container::Ogg;
  // ffprobe names Matroska and WebM alike, so the extension is the one hint. It matters, as a WebM
  // file gets no cover.
  if (family == "matroska") return extension == "webm" ? Container::WebM : Container::Matroska;
  if (family == "mov") {
    if (extension == "m4a") return Container::M4a;
    if (extension == "mov") return Container::Mov;
    // Other extensions of the family, such as "m4v" or none at all, are written as MP4.
    return Container::Mp4;
  }
  return std::nullopt;
}

bool AudioPlan::copies() const {
  // True for exactly "-c:a copy"; a plan that encodes has four arguments.
  return codec_arguments.size() == 2 && codec_arguments[1] == "copy";
}

AudioPlan plan_audio(AudioTarget target, std::string_view source_codec) {
  const std::vector<std::string> copy = {"-c:a", "copy"};
  switch (target) {
    case AudioTarget::Mp3:
      return {Container::Mp3, "mp3",
              source_codec == "mp3" ? copy
                                    : std::vector<std::string>{"-c:a", "libmp3lame", "-q:a", "0"}};
    case AudioTarget::Mp3Cbr320:
      // Encoded even when the source is MP3, since its bit rate need not be 320k.
      return {Container::Mp3, "mp3", {"-c:a", "libmp3lame", "-b:a", "320k"}};
    case AudioTarget::M4a:
      return {
          Container::M4a, "m4a",
          source_codec == "aac" ? copy : std::vector<std::string>{"-c:a", "aac", "-b:a", "256k"}};
    case AudioTarget::Opus:
      return {Container::Opus, "opus",
              source_codec == "opus" ? copy
                                     : std::vector<std::string>{"-c:a", "libopus", "-b:a", "160k"}};
    case AudioTarget::Best:
      break;
  }
  // From here on nothing is encoded; the container is chosen to fit the codec.
  if (source_codec == "aac") return {Container::M4a, "m4a", copy};
  if (source_codec == "mp3") return {Container::Mp3, "mp3", copy};
  if (source_codec == "opus") return {Container::Opus, "opus", copy};
  if (source_codec == "vorbis") return {Container::Ogg, "ogg", copy};
  if (source_codec == "flac") return {Container::Flac, "flac", copy};
  // Matroska takes nearly any codec, so it receives the rest, including a codec whose name is
  // unknown and empty.
  return {Container::Matroska, "mka", copy};
}

std::expected<std::optional<CoverImage>, DownloadError> make_cover(
    const FfmpegTools& tools, const fs::path& source, const MediaProbe& probe,
    const fs::path& folder, const FfmpegRun& run, std::stop_token stop) {
  std::vector<std::string> argv = ffmpeg_start(tools);
  CoverImage cover;
  // A video frame is preferred, even when the file also has an embedded picture.
  if (probe.video_stream) {
    cover = {folder / "cover.jpg", "image/jpeg"};
    // -ss stands before -i, so ffmpeg jumps to the place instead of decoding everything up to it.
    argv.insert(argv.end(),
                {"-threads", thread_count(run), "-ss", seek_position(probe.duration), "-i",
                 source.string(), "-map", "0:" + std::to_string(*probe.video_stream), "-frames:v",
                 "1", "-vf", scale_filter(kCoverMaxPx), "-q:v", "2"});
  } else if (!probe.pictures.empty()) {
    // The source's own picture is kept as it is when it is a JPEG or PNG image.
    const bool png = probe.picture_codec == "png";
    // "mjpeg" is ffmpeg's codec name for JPEG pictures. Another format, such as BMP, is encoded as
    // JPEG, which is why the name and MIME type fall back to it.
    const bool copied = png || probe.picture_codec == "mjpeg";
    cover = {folder / (png ? "cover.png" : "cover.jpg"), png ? "image/png" : "image/jpeg",
             probe.width, probe.height};
    // The first picture is taken because the probe's codec and size describe that one.
    argv.insert(argv.end(), {"-i", source.string(), "-map",
                             "0:" + std::to_string(probe.pictures.front()), "-frames:v", "1"});
    if (copied) {
      argv.insert(argv.end(), {"-c:v", "copy"});
    } else {
      argv.insert(argv.end(), {"-q:v", "2"});
    }
  } else {
    // No picture to be had is a success with an empty value, so the caller adds no note.
    return std::nullopt;
  }
  argv.insert(argv.end(), {"-f", "image2", cover.path.string()});
  // Whatever an earlier run left there must not pass for the new picture.
  remove_quietly(cover.path);
  if (auto made = run_short(argv, run, "cut a cover picture", stop); !made) {
    remove_quietly(cover.path);
    return std::unexpected(std::move(made.error()));
  }
  std::error_code ec;
  // ffmpeg can end successfully without writing a frame, for example when the seek lands behind
  // the last one.
  if (!fs::is_regular_file(cover.path, ec)) {
    return std::unexpected(DownloadError::Unsupported{"FFmpeg made no cover picture"});
  }
  if (probe.video_stream) {
    // The scaled frame's size is known only from the picture itself.
    auto size = probe_media(tools, cover.path, run, stop);
    if (!size) return std::unexpected(std::move(size.error()));
    cover.width = size->width;
    cover.height = size->height;
  }
  return cover;
}

std::string flac_picture_comment(const CoverImage& cover, std::string_view image) {
  std::string block;
  const auto put32 = [&block](std::uint32_t value) {
    // Highest byte first, as the FLAC picture block requires: 640 is written as 00 00 02 80.
    for (int shift = 24; shift >= 0; shift -= 8) {
      block += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  put32(3);  // the front cover
  // Lengths are in bytes and stand before their data, so the order of these fields is fixed.
  put32(static_cast<std::uint32_t>(cover.mime_type.size()));
  block += cover.mime_type;
  put32(0);  // no description
  put32(cover.width);
  put32(cover.height);
  put32(24);  // colour depth in bits per pixel
  put32(0);   // not an indexed-colour picture
  put32(static_cast<std::uint32_t>(image.size()));
  block += image;

  // Base64 turns every 3 bytes, or a rest of them, into 4 characters, and `EVP_EncodeBlock` adds a
  // zero byte, hence the 1. A 42-byte header with a 1000-byte image makes 1042 bytes: 348 groups,
  // 1392 characters and a buffer of 1393.
  std::string encoded(4 * ((block.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(block.data()),
                                     static_cast<int>(block.size()));
  // Cuts off the zero byte. A negative length would become an empty text.
  encoded.resize(static_cast<std::size_t>(std::max(length, 0)));
  return encoded;
}

std::optional<double> progress_fraction(std::string_view line, std::optional<double> duration) {
  // Also keeps the division below from dividing by zero.
  if (!duration || *duration <= 0) return std::nullopt;
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Reported as exactly 1, since the last time written may fall a little short of the duration.
  if (line == "progress=end") return 1.0;
  std::string_view value;
  if (line.starts_with("out_time_us=")) {
    value = line.substr(12);
  } else if (line.starts_with("out_time_ms=")) {
    // Despite its name ffmpeg writes microseconds here too, so both keys are read the same way.
    value = line.substr(12);
  } else {
    return std::nullopt;
  }
  std::int64_t micros = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), micros);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;  // "N/A"
  // "out_time_us=3000000" with a duration of 12 s gives 0.25. The clamp covers negative times at
  // the start and sound that runs past the stated duration.
  const double done = static_cast<double>(micros) / 1e6 / *duration;
  return std::clamp(done, 0.0, 1.0);
}

std::expected<void, DownloadError> convert_audio(const FfmpegTools& tools, const fs::path& source,
                                                 const MediaProbe& probe, const AudioPlan& plan,
                                                 const fs::path& output, const Embedding* embed,
                                                 const ProcessedFn& progress, const FfmpegRun& run,
                                                 std::stop_token stop) {
  if (!probe.audio_codec) {
    return std::unexpected(DownloadError::Unsupported{"this file has no sound to convert"});
  }
  std::vector<std::string> argv = ffmpeg_start(tools);
  argv.insert(argv.end(), {"-threads", thread_count(run), "-i", source.string()});
  // Takes the first audio stream and nothing else, so video and old pictures are left out.
  std::vector<std::string> maps = {"-map", "0:a:0"};
  maps.insert(maps.end(), plan.codec_arguments.begin(), plan.codec_arguments.end());
  // One output stream comes before the cover, so the cover gets index 1.
  return write_with(std::move(argv), std::move(maps), plan.container, 1, embed, output,
                    probe.duration, progress, run, "convert the file", stop);
}

std::expected<void, DownloadError> write_tags(const FfmpegTools& tools, const fs::path& source,
                                              const MediaProbe& probe, Container container,
                                              const fs::path& output, const Embedding& embed,
                                              const ProcessedFn& progress, const FfmpegRun& run,
                                              std::stop_token stop) {
  std::vector<std::string> argv = ffmpeg_start(tools);
  argv.insert(argv.end(), {"-threads", thread_count(run), "-i", source.string()});
  // Everything is mapped first, subtitles and further sound tracks included, and the pictures are
  // then taken out one by one.
  std::vector<std::string> maps = {"-map", "0"};
  // The source's pictures go: the cover takes their place (an Ogg file cannot even hold them
  // as streams).
  for (const std::size_t picture : probe.pictures) {
    // The leading minus removes a stream from the maps made so far, so these must follow "-map 0".
    maps.insert(maps.end(), {"-map", "-0:" + std::to_string(picture)});
  }
  maps.insert(maps.end(), {"-c", "copy"});
  // The streams left before the cover: 3 with 1 picture among them give 2, so the cover becomes
  // stream 2. The minimum keeps the unsigned subtraction from wrapping round.
  const std::size_t streams =
      probe.stream_count - std::min(probe.stream_count, probe.pictures.size());
  // A Matroska file that carries a picture of its own as an attachment keeps it alone.
  Embedding own = embed;
  // Just the cover is dropped, from a copy, as `embed` is the caller's; the tags are still
  // written.
  if (container == Container::Matroska && probe.has_image_attachment) own.cover.reset();
  return write_with(std::move(argv), std::move(maps), container, streams, &own, output,
                    probe.duration, progress, run, "write the tags", stop);
}

}  // namespace lumeroa::extractor
