// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "links/url.h"

namespace simdjson::dom {
class element;
}

namespace lumeroa::extractor {

// The most entries a listing answers. A longer list is cut there and the answer says so: the
// screens cannot offer more at once, and the listing of a channel with years of uploads would
// otherwise run for a very long time.
inline constexpr std::size_t kMaxPlaylistEntries = 10000;

// One entry of the extractor's flat listing, the members we read. A member of another type than
// expected counts as absent: the entries come from many site readers, and one odd entry must
// not cost the whole list.
struct RawPlaylistEntry {
  std::optional<std::string> type;  // "_type"; absent for a complete description
  std::optional<std::string> url;
  std::optional<std::string> webpage_url;
  std::optional<std::string> title;
  std::optional<double> duration;  // seconds
  // "thumbnail", else the "url" of the last element of "thumbnails" that has a text there.
  std::optional<std::string> thumbnail;
  std::optional<std::string> live_status;
  std::optional<bool> is_live;
};

// A playlist as the extractor lists it.
struct RawPlaylist {
  std::optional<std::string> title;
  std::optional<std::string> uploader;
  std::optional<std::string> channel;
  std::optional<std::string> webpage_url;
  std::optional<std::uint64_t> count;  // "playlist_count": the whole list's length, when known
  // In listing order, at most the cap. An entry that is itself a list with "entries" is
  // replaced by its entries; their own lists are not opened (one level only). Elements that are
  // not objects (yt-dlp leaves null for an entry it could not read) are passed over.
  std::vector<RawPlaylistEntry> entries;
  bool more = false;  // there were entries beyond the cap
};

// Whether the extractor's "_type" describes a list of items rather than one: "playlist", or
// "multi_video" (one recording in parts, each listed like a playlist's entry).
bool is_listing_type(const std::optional<std::string>& type);

// Reads a listing from the extractor's answer: one JSON object. Fails only when the text is not
// one JSON object; the error is the reader's description of the problem.
std::expected<RawPlaylist, std::string> parse_playlist(std::string_view json,
                                                       std::size_t cap = kMaxPlaylistEntries);
// The same from a document simdjson has already read; `root` must be an object.
RawPlaylist read_playlist(const simdjson::dom::element& root, std::size_t cap);

// The answer for a listing, as `analyze_link` gives it:
//   {"status": "playlist", "playlist": {"url", "title", "uploader", "count", "truncated",
//    "entries": [{"index", "url", "title", "duration", "thumbnail", "downloadable",
//    "reason"}]}}
// "url" is the analysed link; "title" the list's title (the host when it has none);
// "uploader" its uploader or channel, else null. "count" is the number of entries when the
// list was read to its end, else the extractor's count of the whole list, else null;
// "truncated" says that entries past the cap were left out.
//
// Each entry: "index" counts from 1 in listing order; "url" is the entry's link in its
// normalised form (as given when it fails the link check; null when there is none); "title"
// falls back to the link; "duration" is in seconds or null; "thumbnail" is the picture's
// address when it passes the link check, else null. "downloadable" is false, with a short
// "reason", for an entry without a link, a live or upcoming stream, or a link that fails the
// link check; otherwise "reason" is null.
core::Json playlist_answer(const RawPlaylist& playlist, const links::Url& url);

// The link of an entry: for a reference ("url", "url_transparent") its "url"; for a complete
// description its page ("webpage_url"), unless that is the list's own page, as when one page
// holds several videos, where the media address ("url") says which one is meant.
std::optional<std::string_view> entry_link(const RawPlaylistEntry& entry,
                                           const RawPlaylist& playlist, std::string_view list_link);

}  // namespace lumeroa::extractor
