// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser/layout.h"

#include <algorithm>
#include <cmath>

namespace lumeroa::browser {

// Works out the position and visibility of the browser window's three views from its state and
// size, and checks the button size that this placement later reads from state.fab_size. Views left
// unset, as on the start page, stay invisible.
BrowserLayout layout_browser(const BrowserState& state, int width, int height) {
  BrowserLayout layout;
  if (state.start_page) {
    layout.ui = {0, 0, width, height, true};
    return layout;
  }
  const int page_height = std::max(height - kToolbarHeight, 0);
  layout.ui = {0, 0, width, kToolbarHeight, true};
  layout.page = {0, kToolbarHeight, width, page_height, true};
  const bool overlay_visible = !state.media.empty() || state.stream_player || state.sheet;
  if (state.sheet) {
    layout.overlay = {0, kToolbarHeight, width, page_height, overlay_visible};
  } else {
    const FabSize fab = state.fab_size.value_or(FabSize{});
    // In a 1280 × 760 window a 200 × 60 button lands at x 1056, y 676. The limits keep it from
    // starting left of the window or over the toolbar.
    layout.overlay = {std::max(width - fab.width - kOverlayMargin, 0),
                      std::max(height - fab.height - kOverlayMargin, kToolbarHeight), fab.width,
                      fab.height, overlay_visible};
  }
  return layout;
}

std::optional<FabSize> fab_size_from(const core::Json& width, const core::Json& height) {
  const auto pixels = [](const core::Json& value) -> std::optional<int> {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    // Checked before rounding, so 600.5 is refused and 56.2 becomes 57. The range also keeps the
    // cast to int valid.
    if (!std::isfinite(number) || number < 1 || number > 600) return std::nullopt;
    return static_cast<int>(std::ceil(number));
  };
  const auto w = pixels(width);
  const auto h = pixels(height);
  if (!w || !h) return std::nullopt;
  return FabSize{*w, *h};
}

}  // namespace lumeroa::browser
