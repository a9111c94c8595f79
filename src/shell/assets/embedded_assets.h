// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeroa::shell {

// The web front-end is compiled into the executable, each file compressed with Brotli; a file
// is decompressed each time it is asked for. Thread-safe: the table is constant.

struct AssetFile {
  std::string_view content_type;  // static storage
  std::string body;
};

// `path` exactly as the file lies in the build ("/index.html", "/assets/…"): no decoding and no
// clean-up happen here, so "/", "/a/../index.html" or "/index.html?x" find nothing. Nothing
// either when there is no such asset.
std::optional<AssetFile> load_embedded_asset(std::string_view path);

// Every embedded path, in byte order.
std::vector<std::string_view> embedded_asset_paths();

}  // namespace lumeroa::shell
