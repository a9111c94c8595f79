// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/format_spec.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"

namespace lumeroa::extractor {

namespace {

// Converts a format choice between its compact JSON text and a FormatSpec, and turns a named
// preset into a selector. Reading text goes through parse_without_duplicates first; the members
// are then checked against character sets, fixed lists or the preset table, and whatever goes
// wrong gives the same kInvalidFormat text. A preset is only checked by name while parsing;
// resolve_preset later builds its selector, once it is known whether FFmpeg is there. Resolved
// specs do not pass through the parser again, so they may hold an audio value of "best", which
// parse_format_spec refuses.
bool selector_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("+-_/[]=<>.*:?").find(c) != std::string_view::npos;
}

// The colon is left out, so the only one an id may hold is that of the prefix which
// is_valid_subtitle_id strips first: "auto:en" passes, "auto:auto:en" does not.
bool subtitle_character(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '_' || c == '.' || c == '@';
}

}  // namespace

std::optional<core::Json> parse_without_duplicates(std::string_view text) {
  // One set of names for each open object, the innermost last, so a name may come back at another
  // level: {"a":{"a":1}} is accepted, {"a":1,"a":2} is not.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  auto callback = [&](int /*depth*/, core::Json::parse_event_t event, core::Json& parsed) {
    switch (event) {
      case core::Json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case core::Json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case core::Json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    // False would make the parser drop the value, not stop, so a duplicate is only noted here and
    // judged after the parse.
    return true;
  };
  try {
    auto json = core::Json::parse(text.begin(), text.end(), callback);
    if (duplicate) return std::nullopt;
    return json;
  } catch (const core::Json::exception&) {
    return std::nullopt;
  }
}

bool is_valid_subtitle_id(std::string_view id) {
  if (id.starts_with(kAutoCaptionPrefix)) id.remove_prefix(kAutoCaptionPrefix.size());
  // The limit of 40 counts what follows the prefix, so an automatic id may have 45 characters in
  // all. The cast is needed because isalnum is undefined for negative values, which a plain char
  // may hold for bytes above 127.
  if (id.empty() || id.size() > 40 || !std::isalnum(static_cast<unsigned char>(id.front()))) {
    return false;
  }
  return std::all_of(id.begin(), id.end(), subtitle_character);
}

bool is_valid_selector(std::string_view selector) {
  if (selector.empty() || selector.size() > kMaxSelectorChars || selector.front() == '-') {
    return false;
  }
  return std::all_of(selector.begin(), selector.end(), selector_character);
}

std::expected<FormatSpec, std::string> parse_format_spec(std::string_view text) {
  const auto invalid = std::unexpected(std::string(kInvalidFormat));
  auto json = parse_without_duplicates(text);
  if (!json || !json->is_object()) return invalid;

  // Both iterators are used further down; they stay valid because the document is only read from
  // here on.
  auto s = json->find("s");
  auto p = json->find("p");
  // A preset stands alone: what it merges or extracts is decided when it is resolved.
  if (p != json->end()) {
    for (const char* other : {"s", "m", "x", "q", "l", "c"}) {
      if (json->contains(other)) return invalid;
    }
    if (!p->is_string() || find_preset(p->get<std::string>()) == nullptr) return invalid;
    return FormatSpec{.preset = p->get<std::string>()};
  }
  FormatSpec spec;
  if (auto l = json->find("l"); l != json->end()) {
    if (!l->is_array() || l->empty() || l->size() > kMaxSubtitleTracks) return invalid;
    for (const auto& id : *l) {
      if (!id.is_string() || !is_valid_subtitle_id(id.get<std::string>())) return invalid;
      // A linear search will do, as the list holds at most kMaxSubtitleTracks ids. "en" and
      // "auto:en" are different tracks and may stand together.
      if (std::find(spec.subtitles.begin(), spec.subtitles.end(), id.get<std::string>()) !=
          spec.subtitles.end()) {
        return invalid;
      }
      spec.subtitles.push_back(id.get<std::string>());
    }
  }
  if (s == json->end()) {
    // Subtitles alone: nothing is downloaded but the tracks, so nothing is merged or converted.
    if (spec.subtitles.empty() || json->contains("m") || json->contains("x") ||
        json->contains("q")) {
      return invalid;
    }
  } else {
    if (!s->is_string()) return invalid;
    spec.selector = s->get<std::string>();
    if (!is_valid_selector(spec.selector)) return invalid;
  }

  // An absent member succeeds and leaves `out` unset; one that is present must be a text from the
  // list. So "q":"320" is accepted, while the number 320 and null are refused.
  auto read_choice = [&](const char* key, std::initializer_list<std::string_view> allowed,
                         std::optional<std::string>& out) {
    auto it = json->find(key);
    if (it == json->end()) return true;
    if (!it->is_string()) return false;
    const auto value = it->get<std::string>();
    for (auto name : allowed) {
      if (value == name) {
        out = value;
        return true;
      }
    }
    return false;
  };
  if (!read_choice("m", {"mp4", "webm", "mkv"}, spec.container)) return invalid;
  if (!read_choice("x", {"mp3", "m4a", "flac", "opus"}, spec.audio)) return invalid;
  // Has to come after "x" is read, since the next check looks at spec.audio: a bit rate with
  // "flac", or with no "x" at all, is refused.
  if (!read_choice("q", {"128", "192", "256", "320"}, spec.bit_rate)) return invalid;
  // A bit rate only means something for a lossy conversion.
  if (spec.bit_rate && spec.audio != "mp3" && spec.audio != "m4a" && spec.audio != "opus") {
    return invalid;
  }
  if (!read_choice("c", {"srt"}, spec.subtitle_format)) return invalid;
  if (spec.subtitle_format && spec.subtitles.empty()) return invalid;
  return spec;
}

std::string format_spec_id(const FormatSpec& spec) {
  core::Json json = core::Json::object();
  // Unset members are left out, not written as null or empty, because parse_format_spec refuses
  // both. A spec with subtitles alone therefore has no "s".
  if (spec.preset) {
    json["p"] = *spec.preset;
  } else if (!spec.selector.empty()) {
    json["s"] = spec.selector;
  }
  if (spec.container) json["m"] = *spec.container;
  if (spec.audio) json["x"] = *spec.audio;
  if (spec.bit_rate) json["q"] = *spec.bit_rate;
  if (!spec.subtitles.empty()) json["l"] = spec.subtitles;
  if (spec.subtitle_format) json["c"] = *spec.subtitle_format;
  return json.dump();
}

// The match is exact, case included. The pointer leads into the constant table, so it stays valid
// for the whole run and is not to be freed.
const Preset* find_preset(std::string_view name) {
  for (const Preset& preset : kPresets) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

std::expected<FormatSpec, std::string> resolve_preset(std::string_view name, bool have_ffmpeg) {
  const Preset* preset = find_preset(name);
  if (preset == nullptr) return std::unexpected(std::string(kInvalidFormat));
  if (!preset->audio) {
    // "<=?" keeps formats whose height is unknown, as a direct media file's is. The merged
    // container is yt-dlp's choice (mp4 when the streams fit it, else mkv or webm): forcing
    // one would mean a remux for no gain, and the finished file keeps whatever extension it
    // gets. Without FFmpeg nothing can be merged, so only complete files are taken.
    const std::string cap =
        preset->max_height ? fmt::format("[height<=?{}]", *preset->max_height) : std::string();
    // For 1080p with FFmpeg this gives "bv*[height<=?1080]+ba/b[height<=?1080]": the best video
    // merged with the best audio, else the best complete file, both under the same cap. Without
    // FFmpeg only "b[height<=?1080]" is left.
    return FormatSpec{.selector = have_ffmpeg ? fmt::format("bv*{0}+ba/b{0}", cap) : "b" + cap};
  }
  // Handled before the general case, which would take the table's "m4a" as a conversion target and
  // so lose the original codec.
  if (name == "audio_best") {
    // Extracting keeps the codec ("best"); without FFmpeg an audio-only stream as it comes.
    if (!have_ffmpeg) return FormatSpec{.selector = "ba"};
    return FormatSpec{.selector = "ba/b", .audio = "best"};
  }
  const std::string_view format = preset->extension;
  if (!have_ffmpeg) {
    return std::unexpected(fmt::format("FFmpeg is needed to convert to {}", preset->label));
  }
  FormatSpec spec{.selector = "ba/b", .audio = std::string(format)};
  // Both MP3 presets have the extension "mp3", so only the name tells them apart.
  if (name == "audio_mp3_320") spec.bit_rate = "320";
  return spec;
}

}  // namespace lumeroa::extractor
