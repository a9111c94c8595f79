// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "browser/media.h"
#include "links/url.h"

namespace lumeroa::browser {

// What a response or a media element's source is, from its content type (empty when there is
// none) and its link. Stream segments (.ts, .m4s) are never media: the manifest is what a
// download needs.
std::optional<MediaKind> classify_media_response(std::string_view content_type,
                                                 const links::Url& link);

// Evaluated in the visited page's top document: the sources of its video and audio elements
// as an array of [kind, source] pairs, at most 50, each source cut at 4096 characters.
extern const std::string_view kDetectionScript;

// Takes the detection script's result (its JSON text) into the state. A result that is not
// an array of two-string arrays is ignored as a whole. Whether the state changed.
bool take_script_result(BrowserState& state, std::string_view json_text);

// A response the page view received, as far as detection needs it.
struct ObservedResponse {
  std::string url;                        // the request's link
  std::optional<std::string> fetch_dest;  // the request's Sec-Fetch-Dest header
  int status = 0;
  std::string content_type;  // empty when absent
  std::optional<std::string> content_length;
  std::optional<std::string> content_range;
};

// The response's size: for 206 the total of its Content-Range, else its Content-Length;
// nothing when that is missing or not a plain unsigned number.
std::optional<std::uint64_t> response_size(const ObservedResponse& response);

// Takes a network response into the state when it shows media. Whether the state changed.
bool observe_response(BrowserState& state, const ObservedResponse& response);

}  // namespace lumeroa::browser
