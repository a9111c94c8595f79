// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/detection.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/json.h"
#include "core/unicode.h"
#include "links/link_check.h"

namespace lumeroa::browser {

namespace {

// Finds downloadable media in two streams, the detection script's result and the responses the
// page view receives, and merges both into BrowserState through add_detected_media. Either way a
// link must pass links::check_page_link, and classify_media_response names its kind from content
// type and path. The returned flags tell the controller whether the state is worth emitting. The
// text helpers handle ASCII only, so the locale has no influence on matching.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return lower;
}

std::string_view trim_ascii(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

template <std::size_t N>
bool ends_with_any(std::string_view text, const std::array<std::string_view, N>& endings) {
  return std::any_of(endings.begin(), endings.end(),
                     [&](std::string_view ending) { return text.ends_with(ending); });
}

template <std::size_t N>
bool is_any(std::string_view text, const std::array<std::string_view, N>& values) {
  return std::find(values.begin(), values.end(), text) != values.end();
}

// Accepts digits only, after trimming: " 1048576 " gives 1048576, while "", "-1", "12a" and "*"
// give nothing. A number too large for 64 bits makes from_chars report an error and also gives
// nothing, rather than a wrapped value.
std::optional<std::uint64_t> plain_number(std::string_view text) {
  text = trim_ascii(text);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The script has the same limit, but its result comes out of the page's own world, so the count is
// bounded again here.
constexpr std::size_t kMaxScriptPairs = 50;

}  // namespace

std::optional<MediaKind> classify_media_response(std::string_view content_type,
                                                 const links::Url& link) {
  // Parameters and case do not matter: "Video/MP4; codecs=avc1" is compared as "video/mp4".
  // Without a semicolon, find gives npos and the whole text is kept.
  const std::string type = ascii_lower(trim_ascii(content_type.substr(0, content_type.find(';'))));
  const std::string path = ascii_lower(link.pathname());
  // Must come before the "video/" test below, which would take "video/mp2t" for a video of its
  // own.
  if (type == "video/mp2t" || type == "video/iso.segment" || path.ends_with(".ts") ||
      path.ends_with(".m4s")) {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 4> kHlsTypes = {
      "audio/mpegurl", "audio/x-mpegurl", "application/x-mpegurl", "application/vnd.apple.mpegurl"};
  // Tested before the "audio/" prefix, since "audio/mpegurl" is a playlist and not a sound file.
  // The path alone is enough, so a .m3u8 served as text/plain is still Hls.
  if (is_any(type, kHlsTypes) || path.ends_with(".m3u8")) return MediaKind::Hls;
  if (type == "application/dash+xml" || path.ends_with(".mpd")) return MediaKind::Dash;
  if (type.starts_with("video/")) return MediaKind::Video;
  if (type.starts_with("audio/")) return MediaKind::Audio;
  // The file ending is trusted only when the type is missing or generic. At /clip.mp4,
  // "application/octet-stream" goes on to give Video, while "text/html" stops here.
  if (!type.empty() && type != "binary/octet-stream" && type != "application/octet-stream") {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 5> kVideoEndings = {".mp4", ".webm", ".mkv", ".mov",
                                                             ".m4v"};
  constexpr std::array<std::string_view, 6> kAudioEndings = {".mp3", ".m4a",  ".ogg",
                                                             ".oga", ".opus", ".flac"};
  if (ends_with_any(path, kVideoEndings)) return MediaKind::Video;
  if (ends_with_any(path, kAudioEndings)) return MediaKind::Audio;
  return std::nullopt;
}

// Plain DOM reading, nothing the page could notice or intercept beyond the elements'
// getters. Runs in the page's own world: `currentSrc` is what the element really plays.
const std::string_view kDetectionScript = R"JS((() => {
  const found = [];
  for (const element of document.querySelectorAll('video, audio, video source, audio source')) {
    const source = element.currentSrc || element.src;
    if (typeof source !== 'string' || source === '') continue;
    const audio = element.tagName === 'AUDIO' || element.closest('audio') !== null;
    found.push([audio ? 'audio' : 'video', source.slice(0, 4096)]);
    if (found.length >= 50) break;
  }
  return JSON.stringify(found);
})())JS";

bool take_script_result(BrowserState& state, std::string_view json_text) {
  const auto parsed = core::parse_json(json_text);
  if (!parsed.value || !parsed.value->is_array()) return false;
  const core::Json& pairs = *parsed.value;
  const bool well_formed = std::all_of(pairs.begin(), pairs.end(), [](const core::Json& pair) {
    return pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string();
  });
  // Every pair is checked before the state is touched, so the string reads below cannot meet
  // another type and a malformed result leaves nothing half applied.
  if (!well_formed) return false;
  bool changed = false;
  const std::size_t count = std::min(pairs.size(), kMaxScriptPairs);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& element = pairs[i][0].get_ref<const std::string&>();
    const auto& source = pairs[i][1].get_ref<const std::string&>();
    // A blob: address has meaning only inside the page, so there is no link to record, just the
    // fact that such a player exists. Only the first one counts as a change.
    if (source.starts_with("blob:")) {
      changed |= !state.stream_player;
      state.stream_player = true;
      continue;
    }
    const auto link = links::check_page_link(source);
    if (!link) continue;
    const bool audio_element = ascii_lower(element) == "audio";
    // With no content type the path decides first, then the element: an audio element playing
    // /a.mp4 is recorded as Video, one playing /live as Audio.
    const MediaKind kind = classify_media_response("", *link).value_or(
        audio_element ? MediaKind::Audio : MediaKind::Video);
    changed |= add_detected_media(state, *link, kind, std::nullopt, Via::Page);
  }
  return changed;
}

std::optional<std::uint64_t> response_size(const ObservedResponse& response) {
  if (response.status == 206) {
    if (!response.content_range) return std::nullopt;
    const std::string_view range = *response.content_range;
    const auto slash = range.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return plain_number(range.substr(slash + 1));
  }
  if (!response.content_length) return std::nullopt;
  return plain_number(*response.content_length);
}

bool observe_response(BrowserState& state, const ObservedResponse& response) {
  if (response.status < 200 || response.status > 299) return false;
  const auto link = links::check_page_link(response.url);
  if (!link) return false;
  const auto kind = classify_media_response(response.content_type, *link);
  if (!kind) return false;
  // A manifest is a small text that scripts often fetch, so it is recorded before the destination
  // and size tests, and without a size, which would be that of the manifest and not of the media.
  if (*kind == MediaKind::Hls || *kind == MediaKind::Dash) {
    return add_detected_media(state, *link, *kind, std::nullopt, Via::Network);
  }
  const auto size = response_size(response);
  const std::string_view dest = response.fetch_dest ? std::string_view(*response.fetch_dest) : "";
  // The media file itself was opened as a page or frame, so it is kept whatever its size, even
  // when that is unknown.
  if (dest == "document" || dest == "iframe") {
    return add_detected_media(state, *link, *kind, size, Via::Network);
  }
  // A destination that is given must be a media element; "empty", as sent for fetch(), is refused.
  // Without the header the size alone decides.
  if (response.fetch_dest && dest != "video" && dest != "audio") return false;
  // Drops small clips and responses of unknown size. One of exactly kMinNetworkMediaBytes is kept.
  if (!size || *size < kMinNetworkMediaBytes) return false;
  return add_detected_media(state, *link, *kind, size, Via::Network);
}

}  // namespace lumeroa::browser
