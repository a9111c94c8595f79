// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "browser/media.h"
#include "core/json.h"

namespace lumeroa::browser {

// The browser window's fixed geometry, in logical pixels.
inline constexpr int kBrowserWidth = 1280;
inline constexpr int kBrowserHeight = 760;
inline constexpr int kBrowserMinWidth = 800;
inline constexpr int kBrowserMinHeight = 500;
inline constexpr int kToolbarHeight = 88;  // the toolbar page's title bar and tool row
inline constexpr int kOverlayMargin = 24;

struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
  bool operator==(const Placement&) const = default;
};

// Where the three views of the browser window go.
struct BrowserLayout {
  Placement ui;       // the toolbar page; the whole window on the start page
  Placement page;     // the visited page, below the toolbar
  Placement overlay;  // the download button in the corner, or the sheet over the page
  bool operator==(const BrowserLayout&) const = default;
};

// The layout for a window whose inner size is `width` × `height` logical pixels.
BrowserLayout layout_browser(const BrowserState& state, int width, int height);

// The overlay button's reported size: both finite numbers from 1 to 600, rounded up to whole
// pixels; anything else is no size.
std::optional<FabSize> fab_size_from(const core::Json& width, const core::Json& height);

}  // namespace lumeroa::browser
