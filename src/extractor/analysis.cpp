// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/analysis.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/overloaded.h"
#include "core/unicode.h"
#include "extractor/components.h"
#include "extractor/formats.h"
#include "links/naming.h"

namespace lumeroa::extractor {

namespace {

using downloads::DownloadError;
using downloads::HttpResponseHead;

// Turns a link into the JSON answer that describes what can be downloaded from it. A one-byte
// request comes first: if the response headers already describe a media file, the answer is built
// from them alone. Otherwise the extractor is asked, and its formats or playlist become the
// answer. Both paths build their options through the same helpers, so they share one shape.
// Failures become a "no_media" answer with a reason and a code, and the code decides whether a
// sign-in or an update is offered as well.
constexpr std::size_t kCleanChars = 300;
constexpr std::string_view kFfmpegNotice =
    "Install FFmpeg to get more qualities (merged video + audio) and MP3 conversion.";

// A name with one of these extensions vouches for a response whose type is missing or a plain
// octet stream. The entries are lower case, so the extension is lowered before the lookup.
constexpr std::array<std::string_view, 14> kMediaExtensions = {"mp4",  "m4v", "webm", "mkv",  "mov",
                                                               "avi",  "m4a", "mp3",  "flac", "ogg",
                                                               "opus", "wav", "aac",  "oga"};
// A subset of the list above; it marks a file as audio when its type does not say so, such as
// "song.flac" sent as an octet stream.
constexpr std::array<std::string_view, 8> kAudioExtensions = {"mp3", "m4a", "ogg",  "oga",
                                                              "wav", "aac", "flac", "opus"};

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& list) {
  for (std::string_view entry : list) {
    if (entry == value) return true;
  }
  return false;
}

// Only A to Z change, whatever the locale, so the bytes of a UTF-8 sequence pass through
// untouched.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The result points into `text` and must not outlive it; blank text gives an empty view.
std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A whole decimal number, nothing else; too large counts as no number.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A Content-Type value that is not plain visible ASCII says nothing we can trust.
std::optional<std::string> essence_of(std::optional<std::string_view> content_type) {
  if (!content_type) return std::nullopt;
  for (char c : *content_type) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast above matters where char is signed: a byte over 0x7f would otherwise compare as
    // negative.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  // Parameters are dropped and case is folded: "Video/MP4; codecs=avc1" becomes "video/mp4".
  // Without a semicolon the whole value is kept.
  std::string_view type = content_type->substr(0, content_type->find(';'));
  return ascii_lower(trim_ascii(type));
}

// The header's file name wins over the address: `attachment; filename="clip.mp4"` gives clip.mp4.
// Without one, the last path segment is percent-decoded. Either way the result is valid UTF-8,
// which the JSON text needs.
std::string file_name_of(const HttpResponseHead& head, const links::Url& url) {
  if (auto disposition = head.header("Content-Disposition")) {
    std::string_view rest = *disposition;
    while (true) {
      const auto semicolon = rest.find(';');
      const std::string_view part = trim_ascii(rest.substr(0, semicolon));
      if (starts_with(part, "filename=")) {
        std::string_view name = part.substr(9);
        if (!name.empty() && name.front() == '"') name.remove_prefix(1);
        if (!name.empty() && name.back() == '"') name.remove_suffix(1);
        return core::to_valid_utf8(name);
      }
      if (semicolon == std::string_view::npos) break;
      rest = rest.substr(semicolon + 1);
    }
  }
  // A bare host has no segments, and calling back() on an empty list would be undefined.
  const std::string last = url.path_segments.empty() ? std::string() : url.path_segments.back();
  return core::to_valid_utf8(links::percent_decode(last));
}

// After the last dot; a name that only starts with a dot has none.
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Follows the same dot rule as `extension_of`, so the two split a name consistently: "a.tar.gz"
// gives "a.tar" and "gz", while ".mp4" is all stem.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Asked only when the name has no known extension, by which point the type is known to be audio or
// video. A type not in the table, such as video/mp4, gets "mp4".
std::string_view extension_for_type(std::string_view essence) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {"audio/mp4", "m4a"},
      {"audio/ogg", "ogg"},
      {"audio/wav", "wav"},
      {"audio/x-wav", "wav"},
      {"video/webm", "webm"},
      {"audio/mpeg", "mp3"},
      {"audio/flac", "flac"},
      {"video/quicktime", "mov"},
      {"video/x-matroska", "mkv"},
  }};
  for (const auto& [type, extension] : kTypes) {
    if (type == essence) return extension;
  }
  return "mp4";
}

// The total of "bytes 0-0/12345"; "*" or anything odd means unknown.
std::optional<std::uint64_t> range_total(std::string_view content_range) {
  const auto slash = content_range.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = trim_ascii(content_range.substr(slash + 1));
  // from_chars takes no plus sign, so one is removed before the number is parsed.
  if (starts_with(total, "+")) total.remove_prefix(1);
  return parse_decimal(total);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// A host as a reader names the site: without a leading "www.".
std::string site_name(const std::string& host) {
  return host.starts_with("www.") && host.size() > 4 ? host.substr(4) : host;
}

// The reason is text to show and the code is for decisions; `analyze_link` may replace both when
// it finds a sign-in form.
core::Json no_media(const DownloadError& error) {
  core::Json answer = core::Json::object();
  answer["status"] = "no_media";
  answer["reason"] = no_media_reason(error);
  answer["code"] = failure_code(error);
  return answer;
}

core::Json ready(core::Json info) {
  core::Json answer = core::Json::object();
  answer["status"] = "ready";
  answer["info"] = std::move(info);
  return answer;
}

// The size goes out twice, as text to show and as a plain number; when it is unknown these are a
// dash and null. `id` is what names the choice later, so it must be unique enough to tell the
// options of one answer apart.
core::Json option_json(const std::string& id, const std::string& quality, const std::string& detail,
                       std::optional<std::uint64_t> size, const std::string& extension,
                       std::optional<std::string_view> tag) {
  core::Json option = core::Json::object();
  option["id"] = id;
  option["quality"] = quality;
  option["detail"] = detail;
  option["size"] = size ? human_size(*size) : std::string("\u2014");
  option["extension"] = extension;
  option["sizeBytes"] = core::json_or_null(size);
  option["tag"] = tag ? core::Json(std::string(*tag)) : core::Json(nullptr);
  return option;
}

core::Json formats_json(core::Json video, core::Json audio,
                        const std::vector<SubtitleTrack>& subtitles) {
  core::Json formats = core::Json::object();
  formats["video"] = std::move(video);
  formats["audio"] = std::move(audio);
  core::Json tracks = core::Json::array();
  // Automatic captions after the site's own subtitles.
  for (const bool automatic : {false, true}) {
    // One full pass per kind keeps the extractor's own order within each group.
    for (const SubtitleTrack& track : subtitles) {
      if (track.automatic != automatic) continue;
      tracks.push_back({{"id", track.id},
                        {"language", track.language},
                        {"name", clean_text(track.name).value_or(track.language)},
                        {"ext", track.ext},
                        {"auto", track.automatic}});
    }
  }
  formats["subtitles"] = std::move(tracks);
  return formats;
}

// The container the original sound of a video file most likely comes in; the finished file
// takes the extension of what it really holds.
std::string_view original_audio_extension(std::string_view video_extension) {
  if (video_extension == "webm") return "opus";
  if (video_extension == "mp4" || video_extension == "m4v" || video_extension == "mov") {
    return "m4a";
  }
  // For the other containers, such as mkv or avi, whose sound may be in nearly any codec; Matroska
  // audio can hold almost all of them.
  return "mka";
}

// What FFmpeg can make of a direct file's sound once it is downloaded. An audio file is not
// offered a conversion to its own format, nor its own track again.
core::Json direct_audio_options(const DirectFile& file) {
  core::Json list = core::Json::array();
  const auto add = [&](const AudioConversion& conversion, std::optional<std::string_view> tag) {
    // An mp3 file is not offered MP3 again. The test is limited to audio files, whose extension
    // names the sound's own format.
    if (file.audio && conversion.extension == file.extension) return;
    // The spec becomes the option's id, so the bit rate is set only where the conversion names
    // one.
    FormatSpec spec{.audio = std::string(conversion.audio)};
    if (conversion.bit_rate) spec.bit_rate = std::string(*conversion.bit_rate);
    list.push_back(option_json(format_spec_id(spec), std::string(conversion.quality),
                               std::string(conversion.detail), std::nullopt,
                               std::string(conversion.extension), tag));
  };
  // An audio file as it is stays the first choice; for a video's sound, the MP3.
  add(kMp3Conversion, file.audio ? std::nullopt : tag_text(OptionTag::Recommended));
  for (const AudioConversion& conversion : kAudioConversions) add(conversion, std::nullopt);
  if (!file.audio) {
    list.push_back(option_json(format_spec_id({.audio = "best"}), "Original audio track",
                               "The sound as the file holds it, not converted", std::nullopt,
                               std::string(original_audio_extension(file.extension)),
                               std::nullopt));
  }
  return list;
}

core::Json direct_answer(const DirectFile& file, const links::Url& url, bool ffmpeg) {
  // The fixed id "original" stands for the file as served; the converted options carry a format
  // spec id instead.
  core::Json option =
      option_json("original", ascii_upper(file.extension) + " \u00b7 original file",
                  file.essence.value_or("Unknown type"), file.size, file.extension, std::nullopt);
  core::Json list = core::Json::array({std::move(option)});
  // Without FFmpeg nothing can be converted, so the original is the only choice.
  core::Json conversions = ffmpeg ? direct_audio_options(file) : core::Json::array();
  core::Json info = core::Json::object();
  info["url"] = url.href();
  info["host"] = url.host;
  info["engine"] = "http";
  info["site"] = site_name(url.host);
  // "holiday.mp4" is titled "holiday"; a stem that is blank after cleaning falls back to the host.
  info["title"] = clean_text(stem_of(file.file_name)).value_or(url.host);
  info["subtitle"] =
      std::string("Direct file \u00b7 ") +
      (file.resumable ? "can resume if interrupted" : "cannot resume if interrupted");
  info["publisher"] = url.host;
  info["duration"] = nullptr;
  info["released"] = nullptr;
  info["license"] = nullptr;
  info["notice"] = nullptr;
  info["thumbnailUrl"] = nullptr;
  info["thumbnail"] = nullptr;
  // The original and its conversions share the audio list for an audio file, with the original
  // first. For a video the original stands alone under video, and its conversions fill the audio
  // list.
  if (file.audio) {
    for (auto& conversion : conversions) list.push_back(std::move(conversion));
    info["formats"] = formats_json(core::Json::array(), std::move(list), {});
  } else {
    info["formats"] = formats_json(std::move(list), std::move(conversions), {});
  }
  return ready(std::move(info));
}

core::Json choices_json(const std::vector<FormatChoice>& choices) {
  core::Json list = core::Json::array();
  for (const FormatChoice& choice : choices) {
    list.push_back(option_json(format_spec_id(choice.spec), choice.quality, choice.detail,
                               choice.size, choice.extension, tag_text(choice.tag)));
  }
  return list;
}

// The picture's address when it is one we would fetch: a link that passes the link check
// (http or https, a host, no credentials), in its normalised form.
std::optional<std::string> thumbnail_link(std::string_view text) {
  auto link = links::validate_link(text);
  if (!link) return std::nullopt;
  return link->href();
}

// Builds the answer for a single item from the extractor's raw description. A live stream, or an
// item with nothing to offer, comes back as an error, which `analyze_link` turns into a "no_media"
// answer.
std::expected<core::Json, DownloadError> extractor_answer(const RawInfo& raw, const links::Url& url,
                                                          bool ffmpeg) {
  if (is_live(raw)) {
    return std::unexpected(DownloadError::Unsupported{"live streams are not supported"});
  }
  const FormatChoices choices = build_format_options(raw, ffmpeg);
  if (choices.video.empty() && choices.audio.empty()) {
    // Protected formats are looked for only once there is nothing to offer, so they explain an
    // empty result but never block an item that also has usable formats.
    const std::vector<RawFormat> formats = format_list(raw);
    for (const RawFormat& format : formats) {
      if (format.drm) {
        return std::unexpected(
            DownloadError::Unsupported{"this media is protected (DRM) and cannot be downloaded"});
      }
    }
    return std::unexpected(DownloadError::Unsupported{"no downloadable format was found"});
  }

  // Makes blank text count as missing, so that the fallbacks below work for both.
  auto cleaned = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    return text ? clean_text(*text) : std::nullopt;
  };
  core::Json info = core::Json::object();
  info["url"] = url.href();
  info["host"] = url.host;
  info["engine"] = "ytdlp";
  info["title"] = cleaned(raw.title).value_or(url.host);
  // The site by its address: the extractor's key is a class name ("Generic",
  // "HTML5MediaEmbed"), not something to show.
  info["site"] = site_name(url.host);
  info["subtitle"] = fmt::format("{} \u00b7 {} video, {} audio formats offered",
                                 site_name(url.host), choices.video.size(), choices.audio.size());
  std::optional<std::string> publisher = cleaned(raw.uploader);
  // The uploader, then the channel, then the host: the first that is not blank is shown.
  if (!publisher) publisher = cleaned(raw.channel);
  info["publisher"] = publisher.value_or(url.host);
  info["duration"] =
      raw.duration ? core::Json(format_duration(*raw.duration)) : core::Json(nullptr);
  // The release date is preferred whenever it is present. Both operands are members of `raw`, so
  // the reference binds to one of them without a copy.
  const std::optional<std::string>& date = raw.release_date ? raw.release_date : raw.upload_date;
  info["released"] = core::json_or_null(date ? format_release_date(*date) : std::nullopt);
  info["license"] = core::json_or_null(cleaned(raw.license));
  // The hint is shown only while FFmpeg is missing, when merged video and MP3 cannot be offered.
  info["notice"] = ffmpeg ? core::Json(nullptr) : core::Json(std::string(kFfmpegNotice));
  info["thumbnailUrl"] =
      core::json_or_null(raw.thumbnail ? thumbnail_link(*raw.thumbnail) : std::nullopt);
  info["thumbnail"] = nullptr;  // the local copy, which the caller fetches
  info["formats"] =
      formats_json(choices_json(choices.video), choices_json(choices.audio), raw.subtitles);
  return ready(std::move(info));
}

// Asks for the first byte only, since the headers are what counts. A server with range support
// answers 206 and gives the full size in Content-Range; one without it answers 200 and gives it in
// Content-Length. The result is empty when no headers arrived.
std::optional<HttpResponseHead> probe(const downloads::HttpClient& client, const std::string& url,
                                      std::stop_token stop,
                                      const downloads::RequestContext& request) {
  downloads::HeadOnly handler;
  // A failed transfer is not reported: the extractor is asked next and explains the failure.
  (void)client.get(url, {"Range: bytes=0-0"}, handler, stop, request);
  return handler.head();
}

// The start of an HTML answer, for a look at what the page shows instead of media.
class HtmlStart final : public downloads::HttpHandler {
 public:
  // Caps both the memory held and the data fetched for a page that is only searched for a form.
  static constexpr std::size_t kKept = 512 * 1024;
  bool on_head(const HttpResponseHead& head) override {
    const auto type = essence_of(head.header("Content-Type"));
    // Returning false gives up the transfer, so a large file that is not a page is not downloaded;
    // the body then stays empty and no form is found.
    return type && (*type == "text/html" || *type == "application/xhtml+xml");
  }
  bool on_body(std::string_view chunk) override {
    // Only what still fits is appended: with 500 KiB held, a 16 KiB chunk adds 12 KiB and the
    // transfer stops. The inner minimum keeps the subtraction from wrapping.
    body_.append(chunk.substr(0, kKept - std::min(kKept, body_.size())));
    return body_.size() < kKept;
  }
  const std::string& body() const { return body_; }

 private:
  std::string body_;
};

// Fetches the page again without a range, because the probe kept only headers. A failed transfer
// counts as no form unless the part that arrived shows one.
bool sign_in_page(const downloads::HttpClient& client, const std::string& url, std::stop_token stop,
                  const downloads::RequestContext& request) {
  HtmlStart handler;
  (void)client.get(url, {}, handler, stop, request);
  return has_sign_in_form(handler.body());
}

// The failure of a link whose site asked for a sign-in, with the offer to sign in.
core::Json with_sign_in(core::Json answer, const links::Url& url) {
  answer["signIn"] = core::Json{{"site", downloads::cookie_site(url.host)}};
  return answer;
}

}  // namespace

// Units are steps of 1024, rounded to whole numbers below a gigabyte: 1,536 bytes read "2 KB" and
// 1,610,612,736 read "1.50 GB". The unit is chosen before rounding, so 1,048,575 bytes read "1024
// KB".
std::string human_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  const auto whole = [](std::uint64_t n, std::uint64_t unit) {
    return static_cast<std::uint64_t>(std::llround(static_cast<double>(n) / unit));
  };
  if (bytes < kKiB) return fmt::format("{} B", bytes);
  if (bytes < kMiB) return fmt::format("{} KB", whole(bytes, kKiB));
  if (bytes < kGiB) return fmt::format("{} MB", whole(bytes, kMiB));
  return fmt::format("{:.2f} GB", static_cast<double>(bytes) / kGiB);
}

// Makes text from a site fit for one line: at most 300 code points, with control characters turned
// into spaces. The limit counts code points, not bytes, so a multi-byte character is never cut. It
// applies before trimming, so leading blanks use it up too.
std::optional<std::string> clean_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t count = 0; count < kCleanChars && pos < text.size(); ++count) {
    char32_t cp = core::next_code_point(text, pos);
    // Covers line breaks and tabs, DEL and the C1 controls. Each becomes its own space; runs are
    // not merged.
    if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) cp = U' ';
    core::append_utf8(out, cp);
  }
  const std::string_view trimmed = core::trim_white_space(out);
  // Blank text is reported as nothing, which lets callers chain a fallback with value_or.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Rounds before splitting, so 59.6 reads "1:00" and not "0:60"; 3725.4 reads "1:02:05". Negative
// values count as zero.
std::string format_duration(double seconds) {
  // Beyond this no real duration lies; the cap only keeps the conversion defined.
  constexpr double kLongest = 1e12;
  const double rounded = std::round(std::clamp(seconds, 0.0, kLongest));
  // NaN passes through clamp and round unchanged, and converting it to an integer would be
  // undefined.
  const auto s = static_cast<std::uint64_t>(std::isnan(rounded) ? 0 : rounded);
  if (s < 3600) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

// Takes a date as eight digits, year first: "20240305" becomes "5 Mar 2024". Anything of another
// length or with other characters gives nothing.
std::optional<std::string> format_release_date(std::string_view date) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (date.size() != 8) return std::nullopt;
  for (char c : date) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const int month = (date[4] - '0') * 10 + (date[5] - '0');
  // The month indexes the table below, so it has to be within 1 to 12 first.
  if (month < 1 || month > 12) return std::nullopt;
  const int day = (date[6] - '0') * 10 + (date[7] - '0');
  return fmt::format("{} {} {}", day, kMonths[static_cast<std::size_t>(month - 1)],
                     date.substr(0, 4));
}

std::string no_media_reason(const DownloadError& error) {
  // Network and HTTP failures get wording for a reader, an unsupported link passes its own reason
  // on, and the last handler takes the remaining kinds with their own message.
  return std::visit(
      core::Overloaded{
          [](const DownloadError::Network&) {
            return std::string(
                "the website could not be reached \u2014 check the link and your connection");
          },
          [](const DownloadError::Http& http) {
            return fmt::format("the website refused the request (HTTP {})", http.status);
          },
          [](const DownloadError::Unsupported& unsupported) { return unsupported.reason; },
          [&](const auto&) { return error.message(); },
      },
      error.kind());
}

// Decides from the headers and the address alone whether a link is itself a media file; nothing
// means the extractor should be asked. The status only selects where the size is read, so the
// caller has to check for success first.
std::optional<DirectFile> classify_direct(const HttpResponseHead& head, const links::Url& url) {
  DirectFile file;
  file.essence = essence_of(head.header("Content-Type"));
  file.file_name = file_name_of(head, url);
  const std::string ext = ascii_lower(extension_of(file.file_name));
  const bool known = one_of(ext, kMediaExtensions);
  // A view into `file.essence`, which must stay unchanged while this is in use.
  const std::string_view essence = file.essence ? std::string_view(*file.essence) : "";
  const bool media_type = starts_with(essence, "video/") || starts_with(essence, "audio/");
  const bool octet_stream =
      essence == "application/octet-stream" || essence == "binary/octet-stream";
  // An audio or video type is enough by itself. A missing type or an octet stream needs a known
  // extension, and any other type, such as text/html for a page named "clip.mp4", is turned down.
  if (!((!file.essence && known) || media_type || (octet_stream && known))) return std::nullopt;

  // In a partial answer Content-Length counts only the piece sent, one byte here, so the full size
  // has to come from Content-Range. The 206 itself proves that ranges work.
  if (head.status == 206) {
    file.size =
        head.header("Content-Range") ? range_total(*head.header("Content-Range")) : std::nullopt;
    file.resumable = true;
  } else {
    if (auto length = head.header("Content-Length")) file.size = parse_decimal(trim_ascii(*length));
    const auto ranges = head.header("Accept-Ranges");
    file.resumable = ranges && equals_ignoring_case(trim_ascii(*ranges), "bytes");
  }
  // A known extension in the name wins over the type; "clip.bin" sent as video/webm becomes
  // "webm".
  file.extension = known ? ext : std::string(extension_for_type(essence));
  file.audio = starts_with(essence, "audio/") || one_of(file.extension, kAudioExtensions);
  return file;
}

// A plain text search for a password field, not an HTML parse, so it copes with broken or
// truncated markup.
bool has_sign_in_form(std::string_view html) {
  const std::string lower = ascii_lower(html);
  for (std::size_t at = lower.find("<input"); at != std::string::npos;
       at = lower.find("<input", at + 6)) {
    // A tag without its closing bracket, as where the page was cut at the size cap, is searched to
    // the end of the text.
    const auto end = lower.find('>', at);
    const std::string_view tag =
        std::string_view(lower).substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (std::string_view form : {"type=\"password\"", "type='password'", "type=password"}) {
      if (tag.find(form) != std::string_view::npos) return true;
    }
  }
  return false;
}

// Only a link that fails the link check is returned as an error. Every later outcome, failures
// included, is a JSON answer whose "status" tells them apart.
std::expected<core::Json, links::LinkError> analyze_link(
    const downloads::HttpClient& client, const ToolLocator& tools, std::string_view text,
    std::stop_token stop, const ExtractLimits& limits, const ListingProgress& progress,
    const RunContext& context) {
  auto url = links::validate_link(text);
  if (!url) return std::unexpected(url.error());
  const std::string link = url->href();

  const auto head = probe(client, link, stop, context.request);
  // The headers of an error response describe the error page, not the media, so only a success is
  // classified.
  if (head && head->status >= 200 && head->status <= 299) {
    if (auto file = classify_direct(*head, *url)) {
      return direct_answer(*file, *url, tools.locate_ffmpeg_folder().has_value());
    }
  }
  // Kept for later instead of ending here, because the extractor may still succeed where the plain
  // request was refused.
  const bool refused = head && (head->status == 401 || head->status == 403);

  // Checked only after the direct path, so a plain media file can be offered without yt-dlp
  // installed.
  if (!tools.locate_ytdlp()) {
    core::Json answer = core::Json::object();
    answer["status"] = "needs_components";
    answer["components"] = to_json(status_list(tools));
    return answer;
  }
  auto described = describe_link(tools, link, stop, limits, progress, context);
  if (!described) {
    const DownloadError& error = described.error();
    core::Json answer = no_media(error);
    // A refused probe adds the sign-in offer to whatever failure the extractor reports; the reason
    // and code stay the extractor's own.
    if (failure_code(error) == "sign_in" || refused) return with_sign_in(std::move(answer), *url);
    // A page that shows its sign-in form in place of the media.
    if (failure_code(error) == "unsupported" && !stop.stop_requested() &&
        sign_in_page(client, link, stop, context.request)) {
      answer["reason"] = "this page asks you to sign in first";
      answer["code"] = "sign_in";
      return with_sign_in(std::move(answer), *url);
    }
    // Reached only when no sign-in was offered, so an answer never suggests both.
    if (newer_extractor_may_fix(error)) answer["updateMayHelp"] = true;
    return answer;
  }
  if (const auto& playlist = described->playlist) {
    if (playlist->entries.empty()) {
      return no_media(DownloadError::Unsupported{"this playlist has no entries"});
    }
    return playlist_answer(*playlist, *url);
  }
  auto answer = extractor_answer(described->info, *url, tools.locate_ffmpeg_folder().has_value());
  if (!answer) return no_media(answer.error());
  // The local result carries another error type than this function returns, so the JSON is moved
  // out of it.
  return std::move(*answer);
}

}  // namespace lumeroa::extractor
