// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/probe.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/unicode.h"
#include "platform/child_process.h"

namespace lumeroa::library {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::ChildProcess;

namespace {

constexpr std::string_view kRelativePath = "relative media path";

// A member of the answer that has the wrong type; caught in parse_probe_output.
struct BadMember : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The member `key` of `object`; nothing when it is absent or null.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) throw BadMember(fmt::format("\"{}\" is not a text", key));
  return value->get<std::string>();
}

std::optional<std::uint32_t> size_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number_unsigned() ||
      value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    throw BadMember(fmt::format("\"{}\" is not an unsigned 32-bit integer", key));
  }
  return static_cast<std::uint32_t>(value->get<std::uint64_t>());
}

const Json* object_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value != nullptr && !value->is_object()) {
    throw BadMember(fmt::format("\"{}\" is not an object", key));
  }
  return value;
}

bool is_cover_picture(const Json& stream) {
  const Json* disposition = object_member(stream, "disposition");
  if (disposition == nullptr) return false;
  const Json* attached = member(*disposition, "attached_pic");
  if (attached == nullptr) return false;
  if (!attached->is_number_integer()) throw BadMember("\"attached_pic\" is not an integer");
  return attached->get<std::int64_t>() == 1;
}

// ffprobe writes the duration as text ("12.345000", or "N/A" when it does not know it).
std::optional<double> duration_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// A tag's name as the lookups below compare it: lower case, without the separators that
// containers spell it with ("ALBUMARTIST", "Album Artist", "album_artist", "WM/AlbumArtist").
std::string tag_key(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if (c != ' ' && c != '_' && c != '-' && c != '/') {
      key += c;
    }
  }
  if (key.starts_with("wm")) key.erase(0, 2);  // Windows Media's own prefix
  return key;
}

// The first of `keys` that one of the tag objects (in order of precedence) holds as a text
// with something in it once cleaned. Tags are only ever texts; anything else is skipped rather
// than failing the whole answer over a name.
std::optional<std::string> tag_value(std::initializer_list<const Json*> sources,
                                     std::initializer_list<std::string_view> keys) {
  for (const std::string_view wanted : keys) {
    for (const Json* tags : sources) {
      if (tags == nullptr || !tags->is_object()) continue;
      for (const auto& [name, value] : tags->items()) {
        if (!value.is_string() || tag_key(name) != wanted) continue;
        if (auto cleaned = clean_tag_text(value.get_ref<const std::string&>())) return cleaned;
      }
    }
  }
  return std::nullopt;
}

std::expected<storage::ProbeUpdate, LibraryError> read_answer(const Json& answer) {
  if (!answer.is_object()) throw BadMember("the answer is not an object");
  const Json* video = nullptr;
  const Json* audio = nullptr;
  if (const Json* streams = member(answer, "streams")) {
    if (!streams->is_array()) throw BadMember("\"streams\" is not an array");
    for (const Json& stream : *streams) {
      if (!stream.is_object()) throw BadMember("a stream is not an object");
      const auto type = text_member(stream, "codec_type");
      // Every stream is checked, so a malformed one fails the answer wherever it stands.
      const bool cover = is_cover_picture(stream);
      if (type == "video" && !cover && video == nullptr) video = &stream;
      if (type == "audio" && audio == nullptr) audio = &stream;
      (void)text_member(stream, "codec_name");
      (void)size_member(stream, "width");
      (void)size_member(stream, "height");
    }
  }

  storage::ProbeUpdate update;
  const Json* format_tags = nullptr;
  if (const Json* format = object_member(answer, "format")) {
    update.duration_secs = duration_of(text_member(*format, "duration"));
    if (auto name = text_member(*format, "format_name")) {
      update.container = name->substr(0, name->find(','));
    }
    format_tags = member(*format, "tags");
  }
  // Ogg keeps its comments with each stream (Vorbis, Opus), not with the file; other
  // containers' stream tags name the track ("English", "SoundHandler"), not the work.
  const Json* stream_tags =
      update.container == "ogg" && audio != nullptr ? member(*audio, "tags") : nullptr;
  update.tag_title = tag_value({format_tags, stream_tags}, {"title", "tit2"});
  update.artist = tag_value({format_tags, stream_tags},
                            {"artist", "albumartist", "tpe1", "tpe2", "author", "performer"});
  if (video != nullptr) {
    update.width = size_member(*video, "width");
    update.height = size_member(*video, "height");
    update.video_codec = text_member(*video, "codec_name");
  }
  if (audio != nullptr) update.audio_codec = text_member(*audio, "codec_name");
  update.kind = video != nullptr ? storage::MediaKind::Video : storage::MediaKind::Audio;
  return update;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

std::optional<std::string> clean_tag_text(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = core::next_code_point(text, pos);
    const bool control = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
    core::append_utf8(cleaned, control ? U' ' : cp);
  }
  std::string_view kept = core::trim_white_space(cleaned);
  std::size_t cut = 0;
  for (std::size_t n = 0; n < kMaxTagChars && cut < kept.size(); ++n) {
    core::next_code_point(kept, cut);
  }
  kept = core::trim_white_space(kept.substr(0, cut));
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

std::expected<storage::ProbeUpdate, LibraryError> parse_probe_output(std::string_view json) {
  try {
    return read_answer(Json::parse(json));
  } catch (const Json::exception& error) {
    return std::unexpected(LibraryError::Metadata{error.what()});
  } catch (const BadMember& error) {
    return std::unexpected(LibraryError::Metadata{error.what()});
  }
}

std::expected<storage::ProbeUpdate, LibraryError> probe_file(const extractor::FfmpegTools& tools,
                                                             const fs::path& path,
                                                             const ProbeTimeouts& timeouts,
                                                             std::stop_token stop) {
  if (!path.is_absolute()) {
    return std::unexpected(LibraryError::Metadata{std::string(kRelativePath)});
  }
  auto child = ChildProcess::spawn(
      {tools.ffprobe.string(), "-v", "error", "-print_format", "json", "-show_format",
       "-show_streams", "-i", path.string()},
      {.capture_stdout = true, .capture_stderr = false, .below_normal_priority = true});
  if (!child) return std::unexpected(LibraryError::Metadata{child.error().message()});

  const auto output =
      (*child)->read(kProbeOutputCap, ChildProcess::Clock::now() + timeouts.probe_read, stop);
  // Whatever the read gave, the exit gets its own short grace; wait() then kills the group.
  const auto exit = (*child)->wait(ChildProcess::Clock::now() + timeouts.probe_exit, stop);
  if (output.end == platform::ReadEnd::TimedOut) {
    return std::unexpected(LibraryError::Metadata{"ffprobe timed out"});
  }
  if (stop.stop_requested()) return std::unexpected(LibraryError::Metadata{"ffprobe was stopped"});
  if (output.end != platform::ReadEnd::Complete || !exit || !exit->success()) {
    return std::unexpected(LibraryError::Metadata{"ffprobe could not read the file"});
  }
  return parse_probe_output(output.out);
}

std::expected<void, LibraryError> make_thumbnail(const extractor::FfmpegTools& tools,
                                                 const fs::path& input, const fs::path& output,
                                                 std::optional<double> duration,
                                                 const ProbeLimits& limits,
                                                 const ProbeTimeouts& timeouts,
                                                 std::stop_token stop) {
  if (!input.is_absolute() || !output.is_absolute()) {
    return std::unexpected(LibraryError::Metadata{std::string(kRelativePath)});
  }
  // Whatever is at `output` now must not pass for the new image if ffmpeg writes none.
  remove_quietly(output);
  auto child = ChildProcess::spawn(
      {tools.ffmpeg.string(),
       "-hide_banner",
       "-loglevel",
       "error",
       "-nostdin",
       "-y",
       "-threads",
       std::to_string(std::max(limits.ffmpeg_threads, 1U)),
       "-ss",
       seek_position(duration),
       "-i",
       input.string(),
       "-frames:v",
       "1",
       "-vf",
       scale_filter(limits.thumbnail_px),
       "-q:v",
       "4",
       "-f",
       "image2",
       output.string()},
      {.capture_stdout = false, .capture_stderr = false, .below_normal_priority = true});
  if (!child) return std::unexpected(LibraryError::Thumbnail{child.error().message()});

  const auto exit = (*child)->wait(ChildProcess::Clock::now() + timeouts.thumbnail, stop);
  // A killed or failed run may have left a partial image; it must not pass for a thumbnail.
  if (!exit) {
    remove_quietly(output);
    return std::unexpected(LibraryError::Thumbnail{
        exit.error() == platform::WaitEnd::TimedOut ? "ffmpeg timed out" : "ffmpeg was stopped"});
  }
  std::error_code ec;
  if (!exit->success() || !fs::is_regular_file(output, ec)) {
    remove_quietly(output);
    return std::unexpected(LibraryError::Thumbnail{"no frame could be extracted"});
  }
  // ffmpeg creates it with the umask's mode; a thumbnail shows what the user watches.
  fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write, ec);
  return {};
}

}  // namespace lumeroa::library
