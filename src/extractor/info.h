// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "downloads/download_error.h"
#include "extractor/playlist.h"
#include "extractor/run_session.h"
#include "extractor/tool_locator.h"

namespace lumeroa::extractor {

// One element of the extractor's "formats" list: the members we read, null counting as absent.
struct RawFormat {
  std::optional<std::string> format_id;
  std::optional<std::string> ext;
  std::optional<std::string> vcodec;  // "none" for audio-only formats
  std::optional<std::string> acodec;  // "none" for video-only formats
  std::optional<std::uint32_t> height;
  std::optional<double> fps;
  std::optional<double> abr;  // kbit/s
  std::optional<double> tbr;  // kbit/s
  std::optional<std::uint64_t> filesize;
  std::optional<std::uint64_t> filesize_approx;
  // The "has_drm" marker read as protection: true, or a string other than "false".
  bool drm = false;
  std::optional<std::string> protocol;
};

// The top-level object of the extractor's answer; members not read are dropped while parsing.
// One subtitle track a page offers.
struct SubtitleTrack {
  std::string id;        // the language key, or "auto:" and the key for automatic captions
  std::string language;  // the key as the site names it ("en", "pt-BR")
  std::string name;      // the site's name for it, else the key
  std::string ext;       // of the form the extractor would take (the last offered)
  bool automatic = false;
};

// At most this many tracks are listed: automatic captions come in every language a
// translation service knows.
inline constexpr std::size_t kMaxListedSubtitles = 200;

struct RawInfo {
  std::optional<std::string> type;  // "_type"
  std::optional<std::string> title;
  std::optional<std::string> uploader;
  std::optional<std::string> channel;
  std::optional<std::string> upload_date;   // YYYYMMDD
  std::optional<std::string> release_date;  // YYYYMMDD
  std::optional<std::string> license;
  std::optional<std::string> webpage_url;
  std::optional<std::string> extractor_key;
  std::optional<bool> is_live;
  std::optional<std::string> live_status;
  std::optional<double> duration;  // seconds
  // The page's picture: "thumbnail", else the "url" of the last element of "thumbnails" that
  // has a text there (the extractor lists them worst to best).
  std::optional<std::string> thumbnail;
  std::vector<RawFormat> formats;
  // "subtitles", then "automatic_captions", each in the answer's order.
  std::vector<SubtitleTrack> subtitles;
  // The single-file description used when "formats" is missing or empty.
  std::optional<std::string> format_id;
  std::optional<std::string> ext;
  std::optional<std::string> vcodec;
  std::optional<std::string> acodec;
  std::optional<std::uint32_t> height;
  std::optional<std::uint64_t> filesize;
  std::optional<std::uint64_t> filesize_approx;
};

// Reads the extractor's answer: exactly one JSON object, white space around it allowed, every
// member read of its stated type. The error is the reader's description of the problem,
// naming line and column.
std::expected<RawInfo, std::string> parse_raw_info(std::string_view json);

// The formats to choose from: "formats" when non-empty, else one built from the top-level
// description when it has a format_id, else none.
std::vector<RawFormat> format_list(const RawInfo& info);

// A live, just-ended or upcoming stream, which cannot be downloaded as a file.
bool is_live(const RawInfo& info);

// The arguments every extractor run starts with. `knows_plugin_dirs` is false for a yt-dlp
// too old to know "--no-plugin-dirs" (see `ytdlp_knows_plugin_dirs`), which then leaves it out.
std::vector<std::string> common_arguments(const std::filesystem::path& cache_dir,
                                          bool knows_plugin_dirs = true);

// Whether the yt-dlp at `executable` knows "--no-plugin-dirs", from its "--version" answer;
// asked once per executable as `program_version` asks. An answer that is not a release date
// counts as no, and so does a run that fails. Thread-safe.
bool ytdlp_knows_plugin_dirs(const std::filesystem::path& executable, std::stop_token stop = {});

// The error a failed extractor run reports, judged from its error output.
downloads::DownloadError map_extractor_error(std::string_view error_output);

// Whether a failed description is of the kind a newer extractor often fixes (sites change and
// yt-dlp follows them): an unsupported link or an extractor error, but not protected media,
// a missing sign-in, or the network.
bool newer_extractor_may_fix(const downloads::DownloadError& error);

// The stable code of a failed description, for the screens to choose their sentence and action:
// "not_found" (HTTP 404, 410), "unreachable" (no connection), "timed_out", "server_error" (HTTP
// 5xx), "unsupported" (the extractor does not know the page), "sign_in" (an account, a region
// or HTTP 401/403/451), "drm", or "other".
std::string_view failure_code(const downloads::DownloadError& error);

struct ExtractLimits {
  std::chrono::milliseconds time_limit{90000};
  std::size_t output_cap = 32 * 1024 * 1024;  // an answer larger than this is refused
  std::size_t error_cap = 64 * 1024;
  std::size_t playlist_entries = kMaxPlaylistEntries;  // the most entries a listing reads
};

// The time a run may take once it shows that it is listing a playlist: ten times a single
// description's, since a long list is read page by page (sites page their lists by 50 to 200
// entries, so 10,000 entries take 50 to 200 requests), but at most ten minutes, past which the
// one waiting is better served by a shorter list than by a longer wait. The run starts with
// the single description's limit, so a link that hangs is not waited on for longer.
std::chrono::milliseconds listing_time_limit(const ExtractLimits& limits);

// What a description run found: one item, or a playlist, which is then also listed.
struct Description {
  RawInfo info;
  std::optional<RawPlaylist> playlist;  // when `info.type` is a listing type
};

// Reads the answer as `parse_raw_info` does; when it describes a list, the listing is read
// from the same document (at most `playlist_entries` entries, see `read_playlist`).
std::expected<Description, std::string> parse_description(
    std::string_view json, std::size_t playlist_entries = kMaxPlaylistEntries);

// Told the number of entries a running listing has found so far: once as soon as the run
// shows that it lists a playlist, then at most every 500 ms while more come in (and every
// second while none come), and once at its end with the final count when that was not told
// yet.
using ListingProgress = std::function<void(std::size_t entries)>;

// The arguments of a description run after the common ones, up to the link. A playlist is
// listed flat (its entries are not each described) with at most `entries` + 1 entries, one more
// than is kept so that a longer list is recognised, each announced by a line of its own
// ("LMPL" and the entry's number) before the answer.
std::vector<std::string> description_arguments(std::size_t entries);

// Runs yt-dlp for a description of `link` (a normalised link). A link to a single item is
// described as it is; a playlist's entries are listed without being described each (see
// `description_arguments`). The run is killed with everything it started when `stop` fires or
// the time limit passes. `context` is the session and page the run sends (see `RunSession`).
std::expected<Description, downloads::DownloadError> describe_link(
    const ToolLocator& tools, const std::string& link, std::stop_token stop = {},
    const ExtractLimits& limits = {}, const ListingProgress& progress = {},
    const RunContext& context = {});

// The item of `describe_link`'s answer.
std::expected<RawInfo, downloads::DownloadError> extract_info(const ToolLocator& tools,
                                                              const std::string& link,
                                                              std::stop_token stop = {},
                                                              const ExtractLimits& limits = {});

}  // namespace lumeroa::extractor
