// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/json.h"
#include "downloads/download_error.h"
#include "downloads/http_client.h"
#include "extractor/info.h"
#include "extractor/tool_locator.h"
#include "links/link_check.h"
#include "links/url.h"

namespace lumeroa::extractor {

// What a link offers, as the screens read it: an object whose first member is "status":
// "ready" with "info", "playlist" with "playlist" (the listing, see `playlist_answer`),
// "no_media" with "reason" (and "updateMayHelp": true when the extractor failed in a way a
// newer one often fixes, "signIn": {"site"} when a signed-in session may let it through: the
// site asked for an account, an age confirmation or a bot check, refused the page with 401 or
// 403, or answered it with a sign-in form), or "needs_components" with "components".
// Fails only for a link that does not pass the link check; every later failure is a
// "no_media" answer with a reason the user can read. A ready "info" carries "thumbnailUrl",
// the page's picture when its address passes the link check (never for a direct file), and
// "thumbnail": null for the caller to replace with a local copy (see PreviewCache).
//
// A direct media file is recognised from the headers of a one-byte request; anything else is
// described by yt-dlp and its formats turned into a short list of options; a playlist is
// listed (at most `limits.playlist_entries` entries), and `progress` hears how many entries
// the listing has found while it runs. A playlist without entries is a "no_media" answer.
// `stop` abandons the probe and kills a running extractor. The probe and the extractor send
// what `context` holds (the site's session, the page the link was found on).
std::expected<core::Json, links::LinkError> analyze_link(
    const downloads::HttpClient& client, const ToolLocator& tools, std::string_view url,
    std::stop_token stop = {}, const ExtractLimits& limits = {},
    const ListingProgress& progress = {}, const RunContext& context = {});

// Whether an HTML page holds a password field: the site answered with its sign-in form.
bool has_sign_in_form(std::string_view html);

// The pieces of the answer, each a rule of its own.

// n B, n KB, n MB (whole numbers) or n.nn GB.
std::string human_size(std::uint64_t bytes);

// At most 300 characters, control characters as spaces, trimmed; nothing when that leaves
// nothing.
std::optional<std::string> clean_text(std::string_view text);

// "m:ss" below an hour, "h:mm:ss" from an hour on; seconds rounded half away from zero.
std::string format_duration(double seconds);

// "30 Feb 2024" from "20240230": eight characters with a month of 1 to 12; the day is shown as
// given.
std::optional<std::string> format_release_date(std::string_view yyyymmdd);

// The sentence a failed description shows the user.
std::string no_media_reason(const downloads::DownloadError& error);

// Whether the headers of the probe describe a media file itself, and which one.
struct DirectFile {
  std::optional<std::string> essence;  // the Content-Type's type/subtype, lower case
  std::string file_name;
  std::string extension;  // known media extension, or one derived from the type
  bool audio = false;
  std::optional<std::uint64_t> size;
  bool resumable = false;
};
std::optional<DirectFile> classify_direct(const downloads::HttpResponseHead& head,
                                          const links::Url& url);

}  // namespace lumeroa::extractor
