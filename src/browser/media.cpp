// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/media.h"

#include <algorithm>
#include <array>

#include "core/wire_names.h"

namespace lumeroa::browser {

namespace {

// Keeps the list of media found on the visited page and turns the window's state into JSON.
// Findings enter through add_detected_media, which recognises a repeated link by its media_key and
// either appends a finding or fills in a missing size. state_json later writes that list out, one
// media_json object per finding. Nothing here takes a lock, so callers sharing a state between
// threads must guard it themselves.
constexpr std::array<core::WireName<MediaKind>, 4> kKindNames{{
    {MediaKind::Video, "video"},
    {MediaKind::Audio, "audio"},
    {MediaKind::Hls, "hls"},
    {MediaKind::Dash, "dash"},
}};

}  // namespace

std::string_view kind_name(MediaKind kind) {
  return core::wire_of(kKindNames, kind);
}

BrowserState fresh_state(bool start_page) {
  BrowserState state;
  state.start_page = start_page;
  return state;
}

core::Json media_json(const DetectedMedia& media) {
  core::Json json = core::Json::object();
  json["kind"] = kind_name(media.kind);
  json["url"] = media.url;
  json["host"] = media.host;
  json["name"] = media.name;
  // An unknown size is written as null, so the member is present either way and differs from a
  // real size of 0.
  json["sizeBytes"] = media.size ? core::Json(*media.size) : core::Json(nullptr);
  json["via"] = media.via == Via::Page ? "page" : "network";
  return json;
}

core::Json state_json(const BrowserState& state) {
  core::Json media = core::Json::array();
  for (const auto& found : state.media) media.push_back(media_json(found));
  core::Json json = core::Json::object();
  json["url"] = state.url;
  json["title"] = state.title;
  json["loading"] = state.loading;
  json["canGoBack"] = state.can_go_back;
  json["canGoForward"] = state.can_go_forward;
  json["startPage"] = state.start_page;
  json["sheet"] = state.sheet;
  json["media"] = std::move(media);
  json["streamPlayer"] = state.stream_player;
  json["loadError"] = state.load_error.empty() ? core::Json(nullptr) : core::Json(state.load_error);
  json["signIn"] = state.sign_in
                       ? core::Json{{"site", state.sign_in->site}, {"url", state.sign_in->url}}
                       : core::Json(nullptr);
  return json;
}

std::string media_key(const links::Url& link) {
  return link.host + link.pathname();
}

namespace {

// The last segment of the serialised path, percent-escapes and all, as the link writes it.
std::string last_segment(const links::Url& link) {
  if (link.path_segments.empty()) return {};
  std::string name = link.path_segments.back();
  // The limit counts bytes, not characters: a 250-byte segment keeps its first 200.
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  return name;
}

}  // namespace

bool add_detected_media(BrowserState& state, const links::Url& link, MediaKind kind,
                        std::optional<std::uint64_t> size, Via via) {
  const std::string key = media_key(link);
  const auto existing = std::find_if(state.media.begin(), state.media.end(),
                                     [&](const auto& found) { return found.key == key; });
  if (existing != state.media.end()) {
    // The first known size wins. A link found without one gains 5000 from a later finding and
    // reports a change; a third finding with 6000 changes nothing.
    if (!size || existing->size) return false;
    existing->size = size;
    return true;
  }
  // Checked after the lookup, so a full list can still gain sizes for links it already holds.
  if (state.media.size() >= kMaxFindings) return false;
  state.media.push_back(DetectedMedia{.kind = kind,
                                      .url = link.href_without_fragment(),
                                      .host = link.host,
                                      .name = last_segment(link),
                                      .size = size,
                                      .via = via,
                                      .key = key});
  return true;
}

}  // namespace lumeroa::browser
