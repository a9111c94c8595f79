// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "links/url.h"

namespace lumeroa::browser {

// What a link found on a page is: a media file or a stream manifest.
enum class MediaKind { Video, Audio, Hls, Dash };
// Who found it: the script that reads the page's media elements, or a network response.
enum class Via { Page, Network };

std::string_view kind_name(MediaKind kind);

// One piece of media found on the visited page.
struct DetectedMedia {
  MediaKind kind = MediaKind::Video;
  std::string url;  // serialised, without fragment
  std::string host;
  std::string name;  // the last path segment as written in the link, at most 200 characters
  std::optional<std::uint64_t> size;
  Via via = Via::Page;
  std::string key;  // media_key of the link: two findings with the same key are one

  bool operator==(const DetectedMedia&) const = default;
};

inline constexpr std::size_t kMaxFindings = 50;
inline constexpr std::size_t kMaxNameLength = 200;
// Media files below this size seen on the network are page decoration (previews, sounds),
// unless the file was opened as a document or frame.
inline constexpr std::uint64_t kMinNetworkMediaBytes = 256 * 1024;

// The overlay button's size in logical pixels.
struct FabSize {
  int width = 180;
  int height = 52;
  bool operator==(const FabSize&) const = default;
};

// A sign-in the user was sent to the browser for: the site and the link that asked for it.
struct SignIn {
  std::string site;
  std::string url;
  bool operator==(const SignIn&) const = default;
};

// Everything the browser window shows, shared between the commands and the window's
// notifications (the controller guards it with its mutex).
struct BrowserState {
  std::optional<FabSize> fab_size;  // as reported by the overlay; the default until then
  std::vector<DetectedMedia> media;
  bool stream_player = false;  // a media element plays from a blob: source
  std::string url;
  std::string title;
  bool loading = false;
  bool can_go_back = false;
  bool can_go_forward = false;
  bool start_page = false;
  bool sheet = false;
  // Why the page failed to load ("refused", "insecure", ...), empty while it did not: the page
  // view then shows an error page of ours for `url`.
  std::string load_error;
  // While set, the toolbar shows the sign-in bar ("Sign in, then press Done").
  std::optional<SignIn> sign_in;

  bool operator==(const BrowserState&) const = default;
};

// The state with nothing on it: the start page when a window is created, none once it is gone.
BrowserState fresh_state(bool start_page);

// The state as the toolbar and overlay pages read it (members in a fixed order).
core::Json state_json(const BrowserState& state);
core::Json media_json(const DetectedMedia& media);

// The finding's identity: the link's host and path (scheme, query and fragment do not count).
std::string media_key(const links::Url& link);

// Adds a finding to the page's list, or gives an existing one its size. Whether the state
// changed: a known link gains a size it lacked; a new link is appended unless the list is
// full. The first finding of a link keeps its link, kind and way of discovery.
bool add_detected_media(BrowserState& state, const links::Url& link, MediaKind kind,
                        std::optional<std::uint64_t> size, Via via);

}  // namespace lumeroa::browser
