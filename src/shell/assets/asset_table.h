// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The table that the build generates from the front-end's output folder. Only the embedded
// asset loader and the generated source use it.
namespace lumeroa::shell::detail {

struct EmbeddedAsset {
  std::string_view path;          // "/index.html", "/assets/main-1a2b3c.js"
  std::string_view content_type;  // chosen by asset_content_type
  std::size_t size;               // bytes of the original file
  std::size_t offset;             // where its Brotli stream starts in the blob
  std::size_t compressed_size;    // bytes of that stream
};

// Sorted by path (byte order), paths unique.
std::span<const EmbeddedAsset> embedded_asset_table();
// Every Brotli stream, one after the other.
std::span<const unsigned char> embedded_asset_blob();

}  // namespace lumeroa::shell::detail
