// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/playlist.h"

#include <simdjson.h>

#include <algorithm>
#include <cmath>

#include "core/unicode.h"
#include "extractor/analysis.h"
#include "links/link_check.h"

namespace lumeroa::extractor {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

constexpr std::string_view kNoLinkReason = "This entry has no link";
constexpr std::string_view kLiveReason = "Live streams cannot be downloaded";
constexpr std::string_view kUpcomingReason = "This stream has not started yet";
constexpr std::string_view kUnsupportedLinkReason = "This entry's link is not supported";

// A member's value when it has the type asked for; anything else counts as absent.
void take(std::optional<std::string>& slot, element value) {
  std::string_view text;
  if (value.get_string().get(text) == simdjson::SUCCESS) slot = std::string(text);
}
void take(std::optional<double>& slot, element value) {
  double number = 0;
  if (value.get_double().get(number) == simdjson::SUCCESS) slot = number;
}
void take(std::optional<bool>& slot, element value) {
  bool flag = false;
  if (value.get_bool().get(flag) == simdjson::SUCCESS) slot = flag;
}
void take(std::optional<std::uint64_t>& slot, element value) {
  std::uint64_t number = 0;
  if (value.get_uint64().get(number) == simdjson::SUCCESS) slot = number;
}

// The value of `key` in `fields`, when there is one.
std::optional<element> member(object fields, std::string_view key) {
  element value;
  if (fields.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

// The address of the last picture in a "thumbnails" list that has one (best comes last).
std::optional<std::string> last_thumbnail(element list) {
  simdjson::dom::array pictures;
  if (list.get_array().get(pictures) != simdjson::SUCCESS) return std::nullopt;
  std::optional<std::string> last;
  for (const element picture : pictures) {
    object fields;
    if (picture.get_object().get(fields) != simdjson::SUCCESS) continue;
    std::optional<std::string> url;
    if (auto value = member(fields, "url")) take(url, *value);
    if (url) last = std::move(url);
  }
  return last;
}

// The members of an entry are compared once each, in one pass over the object: listings run to
// thousands of entries with a dozen members each.
RawPlaylistEntry read_entry(object fields) {
  RawPlaylistEntry entry;
  element thumbnails;
  bool has_thumbnails = false;
  for (const auto field : fields) {
    const std::string_view key = field.key;
    if (key == "_type") {
      take(entry.type, field.value);
    } else if (key == "url") {
      take(entry.url, field.value);
    } else if (key == "webpage_url") {
      take(entry.webpage_url, field.value);
    } else if (key == "title") {
      take(entry.title, field.value);
    } else if (key == "duration") {
      take(entry.duration, field.value);
    } else if (key == "thumbnail") {
      take(entry.thumbnail, field.value);
    } else if (key == "thumbnails") {
      thumbnails = field.value;
      has_thumbnails = true;
    } else if (key == "live_status") {
      take(entry.live_status, field.value);
    } else if (key == "is_live") {
      take(entry.is_live, field.value);
    }
  }
  if (!entry.thumbnail && has_thumbnails) entry.thumbnail = last_thumbnail(thumbnails);
  return entry;
}

// Gathers the entries of a list, opening nested lists `levels` deep. False once the cap is
// passed: nothing after that is read.
bool gather(simdjson::dom::array list, int levels, std::size_t cap, RawPlaylist& playlist) {
  for (const element item : list) {
    object fields;
    if (item.get_object().get(fields) != simdjson::SUCCESS) continue;
    if (levels > 0) {
      std::optional<std::string> type;
      if (auto value = member(fields, "_type")) take(type, *value);
      const auto nested = is_listing_type(type) ? member(fields, "entries") : std::nullopt;
      simdjson::dom::array inner;
      if (nested && nested->get_array().get(inner) == simdjson::SUCCESS) {
        if (!gather(inner, levels - 1, cap, playlist)) return false;
        continue;
      }
    }
    if (playlist.entries.size() == cap) {
      playlist.more = true;
      return false;
    }
    playlist.entries.push_back(read_entry(fields));
  }
  return true;
}

// The link as it passes the link check, in its normalised form.
std::optional<std::string> checked_link(std::string_view text) {
  auto link = links::validate_link(text);
  if (!link) return std::nullopt;
  return link->href();
}

core::Json entry_json(std::size_t index, const RawPlaylistEntry& entry, const RawPlaylist& playlist,
                      std::string_view list_link) {
  const std::optional<std::string_view> link = entry_link(entry, playlist, list_link);
  const std::optional<std::string> checked = link ? checked_link(*link) : std::nullopt;
  std::optional<std::string_view> reason;
  if (!link) {
    reason = kNoLinkReason;
  } else if (entry.live_status == "is_upcoming") {
    reason = kUpcomingReason;
  } else if (entry.is_live == true || entry.live_status == "is_live") {
    reason = kLiveReason;
  } else if (!checked) {
    reason = kUnsupportedLinkReason;
  }

  core::Json url = nullptr;
  if (checked) {
    url = *checked;
  } else if (link) {
    url = core::to_valid_utf8(*link);
  }
  std::optional<std::string> title = entry.title ? clean_text(*entry.title) : std::nullopt;
  core::Json out = core::Json::object();
  out["index"] = index;
  out["url"] = url;
  out["title"] = title ? core::Json(std::move(*title)) : std::move(url);
  out["duration"] =
      entry.duration && *entry.duration >= 0 ? core::finite_or_null(entry.duration) : nullptr;
  out["thumbnail"] =
      core::json_or_null(entry.thumbnail ? checked_link(*entry.thumbnail) : std::nullopt);
  out["downloadable"] = !reason;
  out["reason"] = reason ? core::Json(std::string(*reason)) : core::Json(nullptr);
  return out;
}

}  // namespace

bool is_listing_type(const std::optional<std::string>& type) {
  return type == "playlist" || type == "multi_video";
}

RawPlaylist read_playlist(const element& root, std::size_t cap) {
  RawPlaylist playlist;
  object fields;
  if (root.get_object().get(fields) != simdjson::SUCCESS) return playlist;
  for (const auto field : fields) {
    const std::string_view key = field.key;
    if (key == "title") {
      take(playlist.title, field.value);
    } else if (key == "uploader") {
      take(playlist.uploader, field.value);
    } else if (key == "channel") {
      take(playlist.channel, field.value);
    } else if (key == "webpage_url") {
      take(playlist.webpage_url, field.value);
    } else if (key == "playlist_count") {
      take(playlist.count, field.value);
    } else if (key == "entries") {
      simdjson::dom::array list;
      // A second "entries" member replaces the first, as it does for every JSON reader.
      playlist.entries.clear();
      playlist.more = false;
      if (field.value.get_array().get(list) == simdjson::SUCCESS) {
        playlist.entries.reserve(std::min(list.size(), cap));
        gather(list, 1, cap, playlist);
      }
    }
  }
  return playlist;
}

std::expected<RawPlaylist, std::string> parse_playlist(std::string_view json, std::size_t cap) {
  simdjson::dom::parser parser;
  element root;
  if (const auto error = parser.parse(simdjson::padded_string(json)).get(root); error) {
    return std::unexpected(std::string(simdjson::error_message(error)));
  }
  if (!root.is_object()) return std::unexpected(std::string("the answer must be a JSON object"));
  return read_playlist(root, cap);
}

std::optional<std::string_view> entry_link(const RawPlaylistEntry& entry,
                                           const RawPlaylist& playlist,
                                           std::string_view list_link) {
  const auto present = [](const std::optional<std::string>& text) {
    return text && !text->empty();
  };
  if (entry.type == "url" || entry.type == "url_transparent") {
    if (present(entry.url)) return *entry.url;
    return std::nullopt;
  }
  if (present(entry.webpage_url) && *entry.webpage_url != list_link &&
      entry.webpage_url != playlist.webpage_url) {
    return *entry.webpage_url;
  }
  if (present(entry.url)) return *entry.url;
  return std::nullopt;
}

core::Json playlist_answer(const RawPlaylist& playlist, const links::Url& url) {
  const std::string link = url.href();
  core::Json entries = core::Json::array();
  entries.get_ref<core::Json::array_t&>().reserve(playlist.entries.size());
  for (std::size_t i = 0; i < playlist.entries.size(); ++i) {
    entries.push_back(entry_json(i + 1, playlist.entries[i], playlist, link));
  }
  const bool truncated = playlist.more;
  std::optional<std::string> uploader =
      playlist.uploader ? clean_text(*playlist.uploader) : std::nullopt;
  if (!uploader && playlist.channel) uploader = clean_text(*playlist.channel);

  core::Json list = core::Json::object();
  list["url"] = link;
  list["title"] = (playlist.title ? clean_text(*playlist.title) : std::nullopt).value_or(url.host);
  list["uploader"] = core::json_or_null(uploader);
  // Read to its end, the list is what was read; cut short, only the extractor can say how long
  // it is.
  list["count"] = truncated ? core::json_or_null(playlist.count) : core::Json(entries.size());
  list["truncated"] = truncated;
  list["entries"] = std::move(entries);

  core::Json answer = core::Json::object();
  answer["status"] = "playlist";
  answer["playlist"] = std::move(list);
  return answer;
}

}  // namespace lumeroa::extractor
